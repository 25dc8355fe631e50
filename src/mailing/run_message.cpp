/*
 * Stores the message of a group's mailing in the database so that a later resume can load it, and
 * tells from the group's rows how its last mailing went. Saving and loading both create the table
 * first, so either may be called on an older file. There is one message per group table, and
 * saving again replaces it.
 */
#include "mailing/run_message.h"

#include "contacts/send_state.h"
#include "contacts/sqlite_db.h"
#include "settings/settings_state.h"

namespace tarnwick {

namespace {
// Made on first use: older files lack it, and only mailings need it.
void ensureTable(SqliteDb& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS MailingMessages (TableName TEXT PRIMARY KEY, "
                           "Subject TEXT, IsHtml INTEGER, Body TEXT, Attachments TEXT)"));
}
}  // namespace

void saveRunMessage(SqliteDb& db, const QString& table, const RunMessage& message) {
    ensureTable(db);
    Transaction transaction(db);
    Statement insert = db.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO MailingMessages (TableName, Subject, IsHtml, Body, Attachments) VALUES (?, ?, ?, ?, ?)"));
    insert.bind(1, table).bind(2, message.subject).bind(3, qint64(message.isHtml ? 1 : 0)).bind(4, message.body);
    // The paths are stored in one column, one to a line, and loadRunMessage() splits them at the
    // same character.
    insert.bind(5, message.attachments.join(QLatin1Char('\n')));
    insert.run();
    transaction.commit();
}

std::optional<RunMessage> loadRunMessage(SqliteDb& db, const QString& table) {
    ensureTable(db);
    Statement query = db.prepare(
        QStringLiteral("SELECT Subject, IsHtml, Body, Attachments FROM MailingMessages WHERE TableName = ?"));
    query.bind(1, table);
    if (!query.step()) return std::nullopt;
    RunMessage message;
    message.subject = query.text(0);
    message.isHtml = query.int64(1) != 0;
    message.body = query.text(2);
    const QString files = query.text(3);
    // Splitting an empty text would give a list with one empty path, so a message without
    // attachments keeps its empty list.
    if (!files.isEmpty()) message.attachments = files.split(QLatin1Char('\n'));
    return message;
}

RunMessage runMessageOf(const MessageState& message) {
    return {message.subject, message.isHtml, message.body, message.attachments};
}

LastMailing lastMailing(SqliteDb& db, const QString& table, bool noPending) {
    LastMailing last;
    const QString from = QStringLiteral(" FROM ") + SqliteDb::quoteIdentifier(table);
    // Pending rows mean the mailing isn't finished, and the default result says so. A caller that
    // already knows there are none passes noPending to save this query.
    if (!noPending && SendState(db, table).hasPending()) return last;
    Statement query = db.prepare(QStringLiteral("SELECT max(SentDate || ' ' || ifnull(SentTime, '')), "
                                                "sum(Sent = 1), sum(Sent IS NULL OR Sent <> 1)") +
                                 from + QStringLiteral(" WHERE SentDate IS NOT NULL"));
    // An aggregate query gives a row even when no contact matches; the null maximum is what shows
    // that nobody has been mailed.
    if (!query.step() || query.isNull(0)) return last;
    last.finished = true;
    last.when = query.text(0).trimmed();
    last.sent = query.int64(1);
    last.notSent = query.int64(2);
    return last;
}

}  // namespace tarnwick
