// The pieces of a mailing that the run, the test message and the
// verification share: preparing the pool, the extra header lines, the row
// updates of the start sequence, the resume check and the texts of the
// countdown.
#pragma once
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <string>
#include <vector>

#include "compose/personalize.h"
#include "contacts/sql_condition.h"
#include "mailing/message_state.h"

namespace tarnwick {

class MessageEditor;
class SendingPool;
class SmtpSession;
class SqliteDb;
struct SmtpServerRecord;

// The record the pool gets for a server of the list.
SmtpServerRecord serverRecord(const ServerSettings& server);

// Configures the pool's servers and sender. For a mailing: every server of
// the list, then direct delivery; for the test message only the server at
// `selectedServer` (-1: none), and the sender's DKIM signature. Throws
// AppError "Почтовый сервер не задан." / "Адрес отправителя не задан."
// (translated), or the DKIM key's or the unsubscribe address's error, so a
// bad setting stops the run before any message instead of at every contact.
void prepareSendingPool(SendingPool& pool, const SettingsState& settings, bool forMailing, bool isHtml,
                        int selectedServer = -1);

// Reply-To, X-Mailer (the session's client name), Precedence and the
// List-Unsubscribe lines as the settings say; the markers of an https
// unsubscribe address are filled with `row`'s values of `columns`.
void addExtraHeaders(SmtpSession& message, const SettingsState& settings, const ColumnList& columns,
                     const ContactValues& row);

// Text as the message's body lines: in windows-1251 when every character
// fits that code page, otherwise in UTF-8, so that no character is ever lost.
// `charset` gets the code that says which (2 or 6); a text alternative made
// from an HTML body follows it.
std::vector<std::string> bodyLines(const QString& text, uint8_t& charset);

// Empty when every file can be read and is within the size limit of an
// attachment; otherwise the operator text that names the first one that
// cannot go out.
QString unreadableAttachmentText(const QStringList& paths);

// A contact row read by ID, as Personalize reads it.
class RowValues : public ContactValues {
public:
    explicit RowValues(const QHash<QString, QVariant>& row) : row_(row) {}
    bool pastEnd() const override { return row_.isEmpty(); }
    bool hasField(const QString& field) const override;
    QString fieldText(const QString& field) const override;
    QString text(const QString& field) const { return fieldText(field); }
    QVariant value(const QString& field) const;

private:
    const QHash<QString, QVariant>& row_;
};

// ToSend of the rows `condition` shows becomes `pending` (in one transaction).
void markPending(SqliteDb& db, const QString& table, const SqlCondition& condition, bool pending);
// SentDate, SentTime and SendError cleared, Sent 0, for every row of the table.
void clearSendStatus(SqliteDb& db, const QString& table);

struct InterruptedMailing {
    bool hasPending = false;  // some row is marked ToSend
    bool interrupted = false; // ... and some other row is not
};
// A group being mailed by another copy is never offered for resuming.
InterruptedMailing findInterruptedMailing(SqliteDb& db, const QString& table);
// IDs of the rows marked ToSend, in ID order: what a resumed run mails.
std::vector<qint64> pendingRowIds(SqliteDb& db, const QString& table);

// The locale's long time text (hours, minutes, seconds) without a time zone.
QString longTimeText(const QTime& time);
// "Рассылка запланирована на <date> [<time>]".
QString scheduledLine(const QDateTime& start);
// "До начала рассылки осталось [<n> суток, ]<time>" for the time left.
QString countdownText(qint64 remainingMs);

}  // namespace tarnwick
