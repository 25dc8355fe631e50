#include "mailing/bounce_processing.h"

#include "base/translation.h"
#include <QSet>

#include "contacts/bounce_marks.h"
#include "contacts/return_tokens.h"
#include "contacts/sqlite_db.h"
#include "mailing/bounce_reader.h"
#include "mailing/mailing_steps.h"
#include "transport/result_codes.h"

namespace tarnwick {

QString bounceSummaryText(const BounceSummary& s) {
    if (!s.error.isEmpty()) return s.error;
    QString text = translate("Писем в ящике: %1, возвратов: %2, отписок: %3, жалоб: %4, отмечено контактов: %5, "
                             "оставлено в ящике: %6, из них не подтверждено: %7")
                       .arg(s.messages)
                       .arg(s.bounces)
                       .arg(s.unsubscribes)
                       .arg(s.complaints)
                       .arg(s.marked)
                       .arg(s.left)
                       .arg(s.unconfirmed);
    if (s.tooLarge > 0) text += QStringLiteral(", ") + translate("слишком больших: %1").arg(s.tooLarge);
    if (s.unread > 0) text += QStringLiteral(", ") + translate("не прочитано (в следующий раз): %1").arg(s.unread);
    if (s.cancelled) text = translate("Обработка возвратов прервана.") + QLatin1Char(' ') + text;
    return text;
}

void BounceProcessor::cancel() {
    cancel_ = true;
    pop_.abort();
}

namespace {

// The address of the row a token names, when that row is in a group's table.
QString tokenAddress(SqliteDb& db, const QStringList& tables, const TokenTarget& target) {
    if (!tables.contains(target.table)) return {};
    return db.scalar(QStringLiteral("SELECT Email FROM %1 WHERE ID = ?").arg(SqliteDb::quoteIdentifier(target.table)),
                     {target.row})
        .toString()
        .trimmed();
}

// The notices a message proves: one per valid token (a message of ours went
// to one contact), shaped by what the report says of that address (or of its
// first failed recipient: a forwarding may have changed the address).
std::vector<BounceNotice> provenNotices(SqliteDb& db, const QStringList& tables, const ReturnTokens& tokens,
                                        const ReturnedMail& mail, const QDate& day, QSet<QString>& seen,
                                        bool& proven) {
    std::vector<BounceNotice> notices;
    proven = false;
    for (const QString& token : mail.tokens) {
        const std::optional<TokenTarget> target = tokens.check(token);
        if (!target) continue;
        const QString address = tokenAddress(db, tables, *target);
        if (address.isEmpty()) continue;
        proven = true;
        // One notice per token and visit: a report sent twice counts once.
        if (seen.contains(token)) continue;
        seen.insert(token);
        BounceNotice notice;
        if (mail.kind == ReturnedMail::Kind::Unsubscribe) {
            notice.kind = BounceNotice::Kind::Unsubscribe;
            notice.reason = QStringLiteral("unsubscribe");  // notr
        } else {
            notice = mail.notices.front();
            for (const BounceNotice& n : mail.notices)
                if (n.email.compare(address, Qt::CaseInsensitive) == 0) notice = n;
        }
        notice.email = address;
        notice.date = day;
        notices.push_back(notice);
    }
    return notices;
}

}  // namespace

struct BounceProcessor::Visit {
    QStringList tables;
    ReturnTokens tokens;
    QSet<QString> seenTokens;
    QSet<std::string> leftUids;  // looked at in an earlier visit and left
    int leftWithoutUid = 0;      // the same, counted, for a server without UIDL
    bool more = false;           // the list had more than this visit read
    int deletedThisVisit = 0;
    int done = 0;
};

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
    pop_.allowPlainPassword = mailbox.allowPlainPassword;
    pop_.userName = mailbox.login.toStdString();
    pop_.password = mailbox.password.toStdString();
    pop_.timeout = timeoutMs;
    pop_.listLimit = listLimit;

    Visit state;
    state.tables = groupTables(db);
    ensureAddressIndex(db, state.tables);
    state.tokens = ReturnTokens::forDatabase(db);
    for (int n = 0; n < kMaxVisits; ++n) {
        state.more = false;
        state.deletedThisVisit = 0;
        if (!visit(db, mailbox, unsubscribeMailbox, progress, state, summary)) return summary;
        // Another visit only when this one made room: else it would read the same.
        if (!state.more || state.deletedThisVisit == 0) break;
    }
    return summary;
}

bool BounceProcessor::visit(SqliteDb& db, const BounceMailboxSettings&, const QString& unsubscribeMailbox,
                            const Progress& progress, Visit& state, BounceSummary& summary) {
    // A step cut by cancel() fails as well: that is a stop, not an error. No
    // QUIT either way, so the server deletes nothing of this visit; the marks made stay.
    auto failed = [&](int code) {
        summary.deleted -= state.deletedThisVisit;
        if (cancel_) {
            summary.cancelled = true;
            pop_.close();
            return false;
        }
        summary.error = translate("Не удалось прочитать ящик возвратов") + QStringLiteral(": ") +
                        resultCodeText(code);
        if (!pop_.lastReply.empty()) summary.error += QStringLiteral(" (") + QString::fromStdString(pop_.lastReply) + ')';
        pop_.close();
        return false;
    };
    if (const ResultCode rc = pop_.logon(); rc != rcOk) return failed(rc);
    std::vector<Pop3Session::MessageInfo> messages;
    if (const ResultCode rc = pop_.listMessages(messages); rc != rcOk) return failed(rc);
    const bool firstVisit = state.done == 0 && state.leftUids.isEmpty() && state.leftWithoutUid == 0;
    if (firstVisit) summary.messages = static_cast<int>(pop_.listedTotal);
    state.more = pop_.listTruncated;
    const int total = summary.messages;
    if (progress) progress(state.done, total);
    const QDate today = visitDate.isValid() ? visitDate : QDate::currentDate();

    int leftNoUid = 0;
    for (const Pop3Session::MessageInfo& info : messages) {
        if (cancel_) break;
        // Left by an earlier visit: looked at once is enough.
        if (info.uid.empty() ? leftNoUid++ < state.leftWithoutUid : state.leftUids.contains(info.uid)) {
            continue;
        }
        ++state.done;
        auto leave = [&](int& counter) {
            ++counter;
            ++summary.left;
            if (!info.uid.empty()) state.leftUids.insert(info.uid);
            else ++state.leftWithoutUid;
        };
        int ignored = 0;
        if (info.size < 0 || static_cast<size_t>(info.size) > kMaxMessageBytes) {
            leave(summary.tooLarge);
            if (progress) progress(state.done, total);
            continue;
        }
        std::string raw;
        const ResultCode rc = pop_.retrieve(info.number, raw, kMaxMessageBytes + 64 * 1024);
        if (rc == rcFileTooLarge) {
            // Read to its end and dropped: the conversation goes on.
            leave(summary.tooLarge);
            if (progress) progress(state.done, total);
            continue;
        }
        // The connection is gone: what was marked stays marked, nothing was
        // deleted, the next visit sees the rest again.
        if (rc != rcOk) return failed(rc);
        const ReturnedMail mail = readReturnedMail(raw, unsubscribeMailbox);
        if (mail.kind == ReturnedMail::Kind::Other) {
            leave(ignored);
        } else {
            // The day the mailbox got it, never the report's own Date:, and
            // never later than the visit.
            const QDate day = mail.received.isValid() && mail.received <= today ? mail.received : today;
            bool proven = false;
            const std::vector<BounceNotice> notices =
                provenNotices(db, state.tables, state.tokens, mail, day, state.seenTokens, proven);
            if (!proven) {
                // Proves nothing: neither marked nor deleted, but counted.
                leave(summary.unconfirmed);
            } else {
                for (const BounceNotice& notice : notices) summary.marked += applyBounceNotice(db, notice, state.tables);
                switch (mail.kind) {
                case ReturnedMail::Kind::Unsubscribe: ++summary.unsubscribes; break;
                case ReturnedMail::Kind::Complaint: ++summary.complaints; break;
                default: ++summary.bounces; break;
                }
                if (pop_.deleteMessage(info.number) == rcOk) {
                    ++summary.deleted;
                    ++state.deletedThisVisit;
                }
            }
        }
        if (progress) progress(state.done, total);
    }
    if (cancel_) return failed(rcAborted);
    if (pop_.logout() != rcOk) {
        summary.deleted -= state.deletedThisVisit;
        state.deletedThisVisit = 0;
    }
    const int listed = static_cast<int>(messages.size());
    summary.unread = state.more ? static_cast<int>(pop_.listedTotal) - listed : 0;
    return true;
}

}  // namespace tarnwick
