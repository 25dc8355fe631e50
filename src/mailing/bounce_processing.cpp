#include "mailing/bounce_processing.h"

#include "base/translation.h"
#include "contacts/bounce_marks.h"
#include "contacts/sqlite_db.h"
#include "mailing/bounce_reader.h"
#include "mailing/mailing_steps.h"
#include "transport/result_codes.h"

namespace tarnwick {

QString bounceSummaryText(const BounceSummary& s) {
    if (!s.error.isEmpty()) return s.error;
    QString text = translate("Писем в ящике: %1, возвратов: %2, отписок: %3, отмечено контактов: %4, "
                             "оставлено в ящике: %5")
                       .arg(s.messages)
                       .arg(s.bounces)
                       .arg(s.unsubscribes)
                       .arg(s.marked)
                       .arg(s.left);
    if (s.cancelled) text = translate("Обработка возвратов прервана.") + QLatin1Char(' ') + text;
    return text;
}

void BounceProcessor::cancel() {
    cancel_ = true;
    pop_.abort();
}

// Order of a visit: logon (STLS or TLS as set), LIST and UIDL, then for each
// message RETR, read, mark, DELE when handled; QUIT makes the deletions
// final (RFC 1939: a connection that breaks before QUIT deletes nothing, so
// a cancelled visit is marked but loses no message).
BounceSummary BounceProcessor::process(SqliteDb& db, const BounceMailboxSettings& mailbox,
                                       const QString& unsubscribeMailbox, const Progress& progress) {
    BounceSummary summary;
    if (cancel_) {
        summary.cancelled = true;
        return summary;
    }
    if (mailbox.host.trimmed().isEmpty()) {
        summary.error = translate("Не задан почтовый ящик для возвратов.");
        return summary;
    }
    // A POP3 login without a password is refused by every server: said
    // before connecting, as for an outgoing server without one.
    if (mailbox.login.trimmed().isEmpty() || mailbox.password.isEmpty()) {
        summary.error = mailbox.login.trimmed().isEmpty()
                            ? translate("Для ящика возвратов %1 не задано имя пользователя.").arg(mailbox.host.trimmed())
                            : translate("Для ящика возвратов %1 (пользователь %2) не задан пароль: сохраните его в "
                                        "программе.")
                                  .arg(mailbox.host.trimmed(), mailbox.login.trimmed());
        return summary;
    }
    pop_.host = mailbox.host.trimmed().toStdString();
    pop_.port = static_cast<uint16_t>(mailbox.port);
    pop_.useSSL = mailbox.useSSL;
    pop_.useStartTLS = mailbox.useTLS;
    pop_.userName = mailbox.login.toStdString();
    pop_.password = mailbox.password.toStdString();
    pop_.timeout = timeoutMs;

    // A step cut by cancel() fails as well: that is a stop, not an error. No
    // QUIT either way, so the server deletes nothing; the marks made stay.
    auto failed = [&](int code) {
        if (cancel_) {
            summary.cancelled = true;
            summary.deleted = 0;
            pop_.close();
            return summary;
        }
        summary.error = translate("Не удалось прочитать ящик возвратов") + QStringLiteral(": ") +
                        resultCodeText(code);
        if (!pop_.lastReply.empty()) summary.error += QStringLiteral(" (") + QString::fromStdString(pop_.lastReply) + ')';
        pop_.close();
        return summary;
    };
    if (const int rc = pop_.logon(); rc != rcOk) return failed(rc);
    std::vector<Pop3Session::MessageInfo> messages;
    if (const int rc = pop_.listMessages(messages); rc != rcOk) return failed(rc);
    summary.messages = static_cast<int>(messages.size());
    const int total = summary.messages;
    if (progress) progress(0, total);

    const QStringList tables = groupTables(db);
    int done = 0;
    for (const Pop3Session::MessageInfo& info : messages) {
        if (cancel_) break;
        ++done;
        if (info.size < 0 || static_cast<size_t>(info.size) > kMaxMessageBytes) {
            ++summary.left;
            if (progress) progress(done, total);
            continue;
        }
        std::string raw;
        const int rc = pop_.retrieve(info.number, raw, kMaxMessageBytes + 64 * 1024);
        // The connection is gone: what was marked stays marked, nothing was
        // deleted, the next visit sees the rest again.
        if (rc != rcOk) return failed(rc);
        const ReturnedMail mail = readReturnedMail(raw, unsubscribeMailbox);
        if (mail.kind == ReturnedMail::Kind::Other) {
            ++summary.left;
        } else {
            for (const BounceNotice& notice : mail.notices) summary.marked += applyBounceNotice(db, notice, tables);
            if (mail.kind == ReturnedMail::Kind::Unsubscribe) ++summary.unsubscribes;
            else ++summary.bounces;
            if (pop_.deleteMessage(info.number) == rcOk) ++summary.deleted;
        }
        if (progress) progress(done, total);
    }
    if (cancel_) return failed(rcAborted);
    if (pop_.logout() != rcOk) summary.deleted = 0;
    return summary;
}

}  // namespace tarnwick
