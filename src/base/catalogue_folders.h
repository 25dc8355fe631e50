// Where the message catalogues are looked for: a program in its build folder
// first, then the installed ones, so `make run` and an installed program both
// find their own.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// In order: "Languages" beside the executable when it is there (the build
// folder), "locale" in each data folder (~/.local/share, /usr/local/share,
// /usr/share), "../share/locale" from the executable, then "Languages".
QStringList catalogueFolders();

// The first of them holding <language>/LC_MESSAGES/tarnwick.mo, else "Languages"
// beside the executable.
QString findCatalogueDir(const QString& language);

}  // namespace tarnwick
