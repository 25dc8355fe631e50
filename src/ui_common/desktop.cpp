/*
 * Hands a URL to a process-wide replaceable opener, or to QDesktopServices when none is set; the
 * setter returns the previous opener so it can be restored.
 */
#include "ui_common/desktop.h"

#include <QDesktopServices>

namespace tarnwick {

namespace {

DesktopOpener& Opener() {
    static DesktopOpener opener;
    return opener;
}

}  // namespace

bool OpenWithDesktop(const QUrl& url) {
    if (Opener()) return Opener()(url);
    return QDesktopServices::openUrl(url);
}

DesktopOpener SetDesktopOpener(DesktopOpener opener) {
    DesktopOpener previous = std::move(Opener());
    Opener() = std::move(opener);
    return previous;
}

}  // namespace tarnwick
