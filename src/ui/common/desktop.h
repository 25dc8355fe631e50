// Opening files, folders and web or mail addresses with the desktop's default
// program. Tests replace the desktop with a hook that records the requests.
#pragma once

#include <QUrl>

#include <functional>

namespace tarnwick {

// Asks the desktop to open url; returns what the desktop answered.
bool openWithDesktop(const QUrl& url);

// Returns the previous hook; an empty function restores the desktop.
using DesktopOpener = std::function<bool(const QUrl&)>;
DesktopOpener setDesktopOpener(DesktopOpener opener);

}  // namespace tarnwick
