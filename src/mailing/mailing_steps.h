// The pieces of a mailing that the run, the test message and the
// verification share: preparing the pool, the extra header lines, the row
// updates of the start sequence, the resume check and the texts of the
// countdown.
#pragma once
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <string>
#include <vector>

#include "compose/personalize.h"
#include "contacts/send_state.h"
#include "contacts/sql_condition.h"
#include "settings/settings_state.h"
#include "transport/message_format.h"
#include "transport/send_limits.h"

namespace tarnwick {

class SendingPool;
class SmtpSession;
class SqliteDb;
struct SmtpServer;
struct SmtpServerRecord;

// A server of the list as the engine takes it: the one place where the
// settings' fields are copied to the engine's.
SmtpServer engineServer(const ServerSettings& server);
// The operator's text of a result code, in the window's language; empty for
// a code without one.
QString resultCodeText(int code);
// One line for each server of the list whose login would cross the network
// without TLS and that the operator has not allowed to (the engine then
// refuses its login): the run says so at its start and names the server.
QStringList plainPasswordWarnings(const SettingsState& settings);
// The settings' pace per recipient domain as the pool takes it.
PaceSettings enginePace(const PaceState& pace);
// The record the pool gets for a server of the list (relay, the pool's sender),
// named by the server's display name.
SmtpServerRecord serverRecord(const ServerSettings& server);
// The name of direct delivery in a run's history.
inline constexpr const char* kDirectDeliveryServerName = "MX";

// Configures the pool's servers and sender. For a mailing: every server of
// the list, then direct delivery; for the test message only the server at
// `selectedServer` (-1: none), and the sender's DKIM signature. Throws
// AppError "Почтовый сервер не задан." / "Адрес отправителя не задан."
// (translated), or the DKIM key's or the unsubscribe address's error, so a
// bad setting stops the run before any message instead of at every contact.
void prepareSendingPool(SendingPool& pool, const SettingsState& settings, bool forMailing, bool isHtml,
                        int selectedServer = -1);

// The password box's answer for one server: `given` false is "Отмена".
struct ServerPasswordAnswer {
    bool given = false;
    QString password;
    bool remember = false;  // kept in the settings until the program closes
};
using ServerPasswordPrompt = std::function<ServerPasswordAnswer(const ServerSettings& server)>;

// Asks for the password of every server the run would use (every server of
// the list for a mailing, the selected one for the test message) that has a
// login and no password: such a server refuses every message, and the
// recipients would be blamed for it. A remembered password goes into
// `settings`, every given one into `forRun`, the copy the run's pool is
// prepared from. False when the operator cancelled one: nothing may start.
bool askMissingPasswords(SettingsState& settings, SettingsState& forRun, bool forMailing, int selectedServer,
                         const ServerPasswordPrompt& ask);

// Reply-To, X-Mailer (the session's client name), Precedence and the
// List-Unsubscribe lines as the settings say; the markers of an https
// unsubscribe address are filled with `row`'s values of `columns`.
// With a token the unsubscribe lines carry it (unsubscribeHeaderLines).
void addExtraHeaders(SmtpSession& message, const SettingsState& settings, const ColumnList& columns,
                     const ContactValues& row, const QString& token = {});

// Text as the message's body lines: in windows-1251 when every character
// fits that code page, otherwise in UTF-8, so that no character is ever lost.
// `charset` says which (Charset::Windows1251 or Charset::Utf8); a text
// alternative made from an HTML body follows it.
std::vector<std::string> bodyLines(const QString& text, Charset& charset);

// Empty when every file can be read and is within the size limit of an
// attachment, and the folder of every per-contact entry can be read;
// otherwise the operator text that names the first one that cannot go out.
QString unreadableAttachmentText(const QStringList& paths);

// A contact row read by ID, as personalize() reads it.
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

struct InterruptedMailing {
    bool hasPending = false;  // some row is marked ToSend
    bool interrupted = false; // the same: pending rows are a run to go on with
    qint64 inDoubt = 0;       // pending rows whose message may already have arrived
    QStringList inDoubtAddresses;  // their addresses, in ID order
    std::vector<InDoubtContact> inDoubtContacts;  // the same rows, in ID order
};
// A group being mailed by another copy is never offered for resuming.
InterruptedMailing findInterruptedMailing(SqliteDb& db, const QString& table);

// What a mailing or a test message would send when its texts are empty:
// a subject and a body without text (trimmed, tags ignored), or a body alone.
enum class EmptyMessage { No, Body, SubjectAndBody };
EmptyMessage findEmptyMessage(const QString& subject, const QString& body, bool isHtml);
// The question asked before such a message is sent.
QString emptyMessageQuestion(EmptyMessage kind);

// The run's last status line: "Рассылка закончена." or, for a stopped run,
// that it was stopped, with what it sent, what failed and what waits for a
// resume (of `total` rows).
QString runEndLine(bool stopped, qint64 sent, qint64 failed, qint64 total);

// The locale's long time text (hours, minutes, seconds) without a time zone.
QString longTimeText(const QTime& time);
// "Рассылка запланирована на <date> [<time>]".
QString scheduledLine(const QDateTime& start);
// "До начала рассылки осталось [<n> суток, ]<time>" for the time left.
QString countdownText(qint64 remainingMs);

}  // namespace tarnwick
