#include "app/run_notices.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "base/translation.h"
#include "mailing/mailing_run.h"
#include "ui/mailing/mailing_page.h"
#include "mailing/verification_run.h"

namespace tarnwick {

namespace {

// Built on first use and empty at first, which selects D-Bus.
NoticeSender& installedSender() {
    static NoticeSender sender;
    return sender;
}

void sendOverDBus(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.tarnwick.Tarnwick"));
    // The types and order must match the signature of Notify, susssasa{sv}i, hence the explicit
    // quint32 and qint32. The 0 replaces no earlier notification, and -1 leaves the display time
    // to the server.
    call << translate("Тарнвик") << quint32(0) << QStringLiteral("org.tarnwick.Tarnwick") << summary << body
         << QStringList() << hints << qint32(-1);
    // Not waited for: a missing server must not hold up the window.
    bus.send(call);
}

void tell(QWidget* window, const QString& summary, const QString& body) {
    sendDesktopNotice(summary, body);
    // Without a duration the alert lasts until the window is activated.
    if (window != nullptr) QApplication::alert(window);
}

}  // namespace

void sendDesktopNotice(const QString& summary, const QString& body) {
    if (installedSender()) {
        installedSender()(summary, body);
        return;
    }
    sendOverDBus(summary, body);
}

NoticeSender setNoticeSender(NoticeSender sender) {
    // Moved out first so that the caller can put it back later; the moved-from function has no
    // defined content until the next line assigns it.
    NoticeSender previous = std::move(installedSender());
    installedSender() = std::move(sender);
    return previous;
}

void noticeMailingEnd(QWidget* window, qint64 sent, qint64 failed, qint64 elapsedMs) {
    if (elapsedMs < kNoticeAfterMs) return;
    tell(window, translate("Рассылка закончена"),
         translate("Отправлено: %L1, не отправлено: %L2").arg(sent).arg(failed));
}

void noticeVerificationEnd(QWidget* window, qint64 checked, qint64 invalid, qint64 elapsedMs) {
    if (elapsedMs < kNoticeAfterMs) return;
    tell(window, translate("Проверка адресов выполнена"),
         translate("Проверено адресов: %L1, неправильных: %L2").arg(checked).arg(invalid));
}

void announceLongRuns(MailingPage& page, QWidget& window) {
    // The window is also the context object, so the connection ends with it and the captured
    // reference is never used afterwards.
    QObject::connect(&page.run(), &MailingRun::sendingEnded, &window,
                     [&window](qint64 sent, qint64 failed, qint64 elapsedMs) {
                         noticeMailingEnd(&window, sent, failed, elapsedMs);
                     });
    QObject::connect(&page.verification(), &VerificationRun::checkingEnded, &window,
                     [&window](qint64 checked, qint64 invalid, qint64 elapsedMs) {
                         noticeVerificationEnd(&window, checked, invalid, elapsedMs);
                     });
}

}  // namespace tarnwick
