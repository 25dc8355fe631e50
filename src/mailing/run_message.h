// The message a mailing started with, kept in the database beside the
// contacts it goes to: a resume, also after a crash, sends what the stopped
// run was sending, whatever the editor holds by then. Also the summary of a
// group's last mailing, for the question before mailing a finished group anew.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

class SqliteDb;
struct MessageState;

struct RunMessage {
    QString subject;
    bool isHtml = true;
    QString body;  // HTML when isHtml, the plain text otherwise
    QStringList attachments;
    bool operator==(const RunMessage&) const = default;
};

// The message of the Message step as the settings keep it.
RunMessage runMessageOf(const MessageState& message);

// Replaces the message kept for `table` (committed before it returns).
void saveRunMessage(SqliteDb& db, const QString& table, const RunMessage& message);
std::optional<RunMessage> loadRunMessage(SqliteDb& db, const QString& table);

// What the rows of a group tell about its last mailing.
struct LastMailing {
    bool finished = false;  // some row has an outcome and none is pending
    QString when;           // the latest outcome's date and time, as stored
    qint64 sent = 0;
    qint64 notSent = 0;
};
// `noPending`: the caller has just found no pending row, and the table is
// not read for one again (a million rows are a pass over the table each).
LastMailing lastMailing(SqliteDb& db, const QString& table, bool noPending = false);

}  // namespace tarnwick
