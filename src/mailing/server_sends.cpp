/*
 * Keeps a count of messages per server and hour in one table. A run first calls loadServerSends,
 * which makes sure of the table, trims it and reads what is left; countServerSend then adds to it
 * message by message.
 */
#include "mailing/server_sends.h"

#include <QString>

#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {
void ensureTable(SqliteDb& db) {
    // A file that lost the table gets it back rather than failing the run.
    if (!db.tableExists(kServerSendsTable)) createTable(db, serverSendsTableDefinition());
}
}  // namespace

std::vector<ServerSendCount> loadServerSends(SqliteDb& db, int64_t nowMs) {
    ensureTable(db);
    const QString table = SqliteDb::quoteIdentifier(kServerSendsTable);
    // Hours are whole hours since the epoch, so the cut moves once an hour, not with each call.
    const qint64 oldest = nowMs / SendLimits::kHourMs - SendLimits::kDayHours;
    db.prepare(QStringLiteral("DELETE FROM %1 WHERE Hour < ?").arg(table)).bind(1, oldest).run();
    std::vector<ServerSendCount> out;
    Statement query(db, QStringLiteral("SELECT Server, Hour, Sent FROM %1 WHERE Hour >= ?").arg(table));
    query.bind(1, oldest);
    while (query.step())
        out.push_back({query.text(0).toStdString(), query.int64(1), static_cast<int32_t>(query.int64(2))});
    return out;
}

// The run's start made sure of the table (loadServerSends).
void countServerSend(SqliteDb& db, const std::string& server, int64_t hour) {
    const QString table = SqliteDb::quoteIdentifier(kServerSendsTable);
    const QString key = QString::fromStdString(server);
    // Holds both statements together: without it a failure between them could leave a row with a
    // count of 0.
    Savepoint savepoint(db);
    // Relies on Server and Hour being unique together. The first message of an hour adds a row at
    // 0 and the update makes it 1; later ones skip the insert.
    db.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (Server, Hour, Sent) VALUES (?, ?, 0)").arg(table))
        .bind(1, key)
        .bind(2, static_cast<qint64>(hour))
        .run();
    db.prepare(QStringLiteral("UPDATE %1 SET Sent = Sent + 1 WHERE Server = ? AND Hour = ?").arg(table))
        .bind(1, key)
        .bind(2, static_cast<qint64>(hour))
        .run();
    savepoint.release();
}

}  // namespace tarnwick
