// The pictures of the formatting toolbar's buttons, drawn so that they do not
// depend on the fonts or icon themes of the desktop.
#pragma once

#include <QIcon>
#include <QString>

namespace tarnwick {

// The icon for a command of the formatting toolbar by its command name
// ("EditCutCmd", "FormatBoldCmd", ...); a null icon for an unknown name.
QIcon toolbarIcon(const QString& command);

}  // namespace tarnwick
