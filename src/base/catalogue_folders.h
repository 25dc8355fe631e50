// Where the message catalogues are looked for: installed first, then in the
// build folder, so an installed program and `make run` both find theirs.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// In order: "locale" in each data folder (~/.local/share, /usr/local/share,
// /usr/share), "../share/locale" from the executable, then "Languages"
// beside it (the build folder).
QStringList catalogueFolders();

// The first of them holding <language>/LC_MESSAGES/tarnwick.mo, else the last.
QString findCatalogueDir(const QString& language);

}  // namespace tarnwick
