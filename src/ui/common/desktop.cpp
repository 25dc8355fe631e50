/*
 * Sends each request to open an address to one process-wide hook if set, else to Qt's desktop
 * services.
 */
#include "ui/common/desktop.h"

#include <QDesktopServices>

namespace tarnwick {

namespace {

DesktopOpener& installedOpener() {
    static DesktopOpener opener;
    return opener;
}

}  // namespace

bool openWithDesktop(const QUrl& url) {
    if (installedOpener()) return installedOpener()(url);
    return QDesktopServices::openUrl(url);
}

DesktopOpener setDesktopOpener(DesktopOpener opener) {
    // A moved-from std::function has an unspecified value, so the slot is assigned anew at once.
    DesktopOpener previous = std::move(installedOpener());
    installedOpener() = std::move(opener);
    return previous;
}

}  // namespace tarnwick
