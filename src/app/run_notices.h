// Telling the operator that a long mailing or verification has ended: a
// desktop notification (org.freedesktop.Notifications over the session bus)
// and a request for attention from the window. Runs shorter than a minute
// end while the operator is still looking and tell nothing extra.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tarnwick {

class MailingPage;

inline constexpr qint64 kNoticeAfterMs = 60 * 1000;

// Sends a notification; without a session bus or a notification server,
// nothing happens. Tests replace the sender; an empty one restores D-Bus.
void sendDesktopNotice(const QString& summary, const QString& body);
using NoticeSender = std::function<void(const QString& summary, const QString& body)>;
NoticeSender setNoticeSender(NoticeSender sender);

// The notices of the two runs of the Mailing step; `window` asks for attention.
void announceLongRuns(MailingPage& page, QWidget& window);

// What the ends of the runs tell (empty when the run was short).
void noticeMailingEnd(QWidget* window, qint64 sent, qint64 failed, qint64 elapsedMs);
void noticeVerificationEnd(QWidget* window, qint64 checked, qint64 invalid, qint64 elapsedMs);

}  // namespace tarnwick
