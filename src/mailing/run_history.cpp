/*
 * Keeps a mailing's history in two tables and reads it back for lists, reports and charts. The
 * recorder follows the signals of a run: the start settles and prunes older runs and inserts the
 * run's row, each outcome is counted and queued in memory, and a timer or a full queue writes the
 * queue together with the current counts. The end writes the last queue and the final state. The
 * functions that read go by run IDs, which grow with time, and the recorder's slots turn database
 * errors into a warning.
 */
#include "mailing/run_history.h"

#include <vector>

#include <QStringList>
#include <algorithm>
#include <QtGlobal>

#include "contacts/bounce_marks.h"
#include "contacts/schema.h"
#include "contacts/send_state.h"
#include "contacts/sqlite_db.h"
#include "mailing/mailing_clock.h"
#include "mailing/mailing_run.h"
#include "mailing/mailing_steps.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {

// Stamps are written and parsed with this one format; a change would make the times already stored
// unreadable to runOutcomes().
const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Outcomes wait in memory at most this long or this many before they are
// written in one transaction: a few commits a second instead of one per contact.
constexpr int kFlushMs = 500;
constexpr int kFlushCount = 256;
// Runs of a group whose per-contact outcomes are kept.
constexpr int kRunsKept = 10;

QString Q(const QString& name) { return SqliteDb::quoteIdentifier(name); }

QString groupNameOf(SqliteDb& db, const QString& table) {
    return db.scalar(QStringLiteral("SELECT GroupName FROM %1 WHERE TableName = ?").arg(Q(kTablesTable)), {table})
        .toString();
}

}  // namespace

// The map is sorted by code, so the same counts give the same text: 3 failures of 421 and 12 of
// 550 become "421=3;550=12". An empty map gives an empty text.
QString failuresByCodeText(const QMap<int, qint64>& byCode) {
    QStringList parts;
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it)
        parts << QString::number(it.key()) + QLatin1Char('=') + QString::number(it.value());
    return parts.join(QLatin1Char(';'));
}

QMap<int, qint64> parseFailuresByCode(const QString& text) {
    QMap<int, qint64> out;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bool codeOk = false;
        bool countOk = false;
        const int code = part.section(QLatin1Char('='), 0, 0).toInt(&codeOk);
        const qint64 count = part.section(QLatin1Char('='), 1, 1).toLongLong(&countOk);
        // A part without two valid numbers is skipped, and a repeated code adds up:
        // "550=2;x=1;550=3" gives 5 for 550.
        if (codeOk && countOk) out[code] += count;
    }
    return out;
}

void ensureRunHistoryTables(SqliteDb& db) {
    for (const auto& def : {mailingRunsTableDefinition(), runOutcomesTableDefinition()})
        if (!db.tableExists(def.name)) createTable(db, def);
}

// Updates only the two counts and the state. The end time, the counts by code and the servers stay
// as the last flush left them, so the counts by code can add up to less than the failures.
int settleCutOffRuns(SqliteDb& db, const QString& table) {
    if (!db.tableExists(kMailingRunsTable)) return 0;
    std::vector<std::pair<qint64, QString>> cutOff;
    {
        // The runs are collected first and the query is closed at the end of this block, so the
        // table isn't updated while it is still being read. State 0 is RunState::Running.
        Statement runs(db, QStringLiteral("SELECT ID, StartedAt FROM %1 WHERE TableName = ? AND State = 0")
                               .arg(Q(kMailingRunsTable)));
        runs.bind(1, table);
        while (runs.step()) cutOff.emplace_back(runs.int64(0), runs.text(1));
    }
    if (cutOff.empty()) return 0;
    // One savepoint spans all the runs, and it is released only after the last update.
    Savepoint tx(db);
    // A row's outcome carries the time it was written: those of a run are the
    // ones since its start (a later run of the group starts only after this).
    SendState rows(db, table);
    Statement update(db, QStringLiteral("UPDATE %1 SET Sent = ?, Failed = ?, State = ? WHERE ID = ?").arg(Q(kMailingRunsTable)));
    for (const auto& [id, startedAt] : cutOff) {
        const auto [sent, failed] = rows.outcomesSince(startedAt);
        update.bind(1, sent).bind(2, failed).bind(3, static_cast<int>(RunState::Stopped)).bind(4, id);
        update.run();
        update.reset();
    }
    tx.release();
    return static_cast<int>(cutOff.size());
}

std::vector<RunRecord> recentRuns(SqliteDb& db, const QString& table, int limit) {
    std::vector<RunRecord> out;
    if (!db.tableExists(kMailingRunsTable)) return out;
    // The column order here fixes the indexes read below, so a new column belongs at the end or
    // every index after it has to move.
    Statement query(db, QStringLiteral("SELECT ID, GroupName, StartedAt, EndedAt, Origin, Resumed, Total, Sent, "
                                       "Failed, ByCode, Servers, State FROM %1 WHERE TableName = ? "
                                       "ORDER BY ID DESC LIMIT ?")
                            .arg(Q(kMailingRunsTable)));
    query.bind(1, table).bind(2, limit);
    while (query.step()) {
        RunRecord r;
        r.id = query.int64(0);
        r.groupName = query.text(1);
        r.startedAt = query.text(2);
        r.endedAt = query.text(3);
        r.origin = query.int64(4) == 1 ? RunOrigin::Command : RunOrigin::Window;
        r.resumed = query.int64(5) != 0;
        r.total = query.int64(6);
        r.sent = query.int64(7);
        r.failed = query.int64(8);
        r.failedByCode = parseFailuresByCode(query.text(9));
        r.servers = query.text(10);
        const qint64 state = query.int64(11);
        // A stored state other than 1 or 2 reads as running, just as an origin other than 1 reads
        // as the window.
        r.state = state == 1 ? RunState::Finished : state == 2 ? RunState::Stopped : RunState::Running;
        out.push_back(r);
    }
    return out;
}

std::vector<DeliveryReportLine> lastRunReport(SqliteDb& db, const QString& table) {
    std::vector<DeliveryReportLine> out;
    if (!db.tableExists(kMailingRunsTable) || !db.tableExists(kRunOutcomesTable)) return out;
    // The last run that mailed the group afresh, and every resume after it.
    const QVariant first = db.scalar(
        QStringLiteral("SELECT max(ID) FROM %1 WHERE TableName = ? AND Resumed = 0").arg(Q(kMailingRunsTable)), {table});
    // With a fresh run 7 and its resumes 8 and 9, the report starts from 7. Without a fresh run it
    // starts from 0 and so takes in every run of the table.
    const qint64 from = first.isNull() ? 0 : first.toLongLong();
    // The inner query picks the highest outcome ID for each contact. A contact that failed in run
    // 7 and was delivered in run 9 therefore appears once, as delivered.
    Statement query(db, QStringLiteral("SELECT Email, Name, Sent, ResultCode, Reply, Tries, At FROM %1 WHERE ID IN "
                                       "(SELECT max(o.ID) FROM %1 o JOIN %2 r ON r.ID = o.RunID "
                                       "WHERE r.TableName = ? AND r.ID >= ? GROUP BY o.ContactID) "
                                       "ORDER BY ContactID")
                            .arg(Q(kRunOutcomesTable), Q(kMailingRunsTable)));
    query.bind(1, table).bind(2, from);
    while (query.step()) {
        DeliveryReportLine line;
        line.email = query.text(0);
        line.name = query.text(1);
        line.sent = query.int64(2) != 0;
        line.resultCode = static_cast<int>(query.int64(3));
        line.resultText = resultCodeText(line.resultCode);
        line.reply = query.text(4);
        line.tries = static_cast<int>(query.int64(5));
        line.at = query.text(6);
        out.push_back(line);
    }
    // The contacts the mailing left out for a bounce or an unsubscribe
    // request, so that the report accounts for the whole group.
    if (!out.empty() && db.columnNames(table).contains(kColBounceMark, Qt::CaseInsensitive)) {
        // A contact mailed by the run and marked afterwards is in it already.
        Statement marked(db, QStringLiteral("SELECT Email, Field0, BounceMark, BounceStatus, BounceReason, BounceDate "
                                            "FROM %1 WHERE NOT (%2) AND ID NOT IN (SELECT o.ContactID FROM %3 o "
                                            "JOIN %4 r ON r.ID = o.RunID WHERE r.TableName = ? AND r.ID >= ?) "
                                            "ORDER BY ID")
                                 .arg(Q(table), unmarkedCondition(), Q(kRunOutcomesTable), Q(kMailingRunsTable)));
        marked.bind(1, table).bind(2, from);
        while (marked.step()) {
            DeliveryReportLine line;
            line.email = marked.text(0);
            line.name = marked.text(1);
            line.skipped = true;
            line.resultText = bounceMarkText(static_cast<int>(marked.int64(2)), marked.text(3));
            line.reply = marked.text(4);
            line.at = marked.text(5);
            out.push_back(line);
        }
    }
    return out;
}

std::vector<RunOutcomePoint> runOutcomes(SqliteDb& db, qint64 runId) {
    std::vector<RunOutcomePoint> out;
    if (!db.tableExists(kMailingRunsTable) || !db.tableExists(kRunOutcomesTable)) return out;
    const QDateTime start = QDateTime::fromString(
        db.scalar(QStringLiteral("SELECT StartedAt FROM %1 WHERE ID = ?").arg(Q(kMailingRunsTable)), {runId}).toString(),
        kStampFormat);
    Statement query(db, QStringLiteral("SELECT At, Sent, ResultCode FROM %1 WHERE RunID = ? ORDER BY ID")
                            .arg(Q(kRunOutcomesTable)));
    query.bind(1, runId);
    while (query.step()) {
        RunOutcomePoint point;
        const QDateTime at = QDateTime::fromString(query.text(0), kStampFormat);
        // A clock set back during the run would give a negative offset, which becomes 0, as does a
        // stamp that can't be parsed. Stamps hold whole seconds, so several points can share one
        // offset.
        point.seconds = start.isValid() && at.isValid() ? qMax<qint64>(0, start.secsTo(at)) : 0;
        point.sent = query.int64(1) != 0;
        point.resultCode = static_cast<int>(query.int64(2));
        out.push_back(point);
    }
    return out;
}

// Keeps references to the run, the database and the clock, so all three must outlive the
// recorder's use of them. The timer is only configured here; started() sets it going. outcome() is
// connected without guarded() because its one database step, the flush, is guarded inside it.
RunHistoryRecorder::RunHistoryRecorder(MailingRun& run, SqliteDb& db, const Clock& clock, RunOrigin origin,
                                       QObject* parent)
    : QObject(parent), run_(run), db_(db), clock_(clock), origin_(origin) {
    flushTimer_.setInterval(kFlushMs);
    connect(&flushTimer_, &QTimer::timeout, this, [this] { guarded([this] { flush(); }); });
    connect(&run_, &MailingRun::sendingStarted, this, [this] { guarded([this] { started(); }); });
    connect(&run_, &MailingRun::outcomeCounted, this, &RunHistoryRecorder::outcome);
    connect(&run_, &MailingRun::sendingEnded, this, [this] { guarded([this] { ended(); }); });
}

RunHistoryRecorder::~RunHistoryRecorder() = default;

void RunHistoryRecorder::guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        // The outcomes are in the contacts' rows all the same.
        qWarning("The mailing's history could not be written: %s", error.what());
        // With recording off, outcome(), flush() and ended() return at once until the next
        // started(). The run's row then still says running, and settleCutOffRuns() corrects it
        // when the group is next mailed.
        recording_ = false;
        pending_.clear();
        flushTimer_.stop();
    }
}

void RunHistoryRecorder::started() {
    // Recording is off until the new row exists, so an exception on the way leaves no outcomes
    // being collected for the previous run's ID.
    recording_ = false;
    pending_.clear();
    sent_ = 0;
    failed_ = 0;
    byCode_.clear();
    table_ = run_.tableName();
    ensureRunHistoryTables(db_);
    // The run holds the group's lock: an earlier run still marked running was cut off.
    settleCutOffRuns(db_, table_);
    pruneOutcomes();
    // A configured server that never carried a message (one that could not
    // connect, one without threads) is not among the servers used.
    configured_.clear();
    carried_.clear();
    for (const ServerSettings& server : run_.runSettings().servers) configured_ << server.displayName;
    if (run_.runSettings().directDelivery) configured_ << QString::fromLatin1(kDirectDeliveryServerName);
    Statement insert(db_, QStringLiteral("INSERT INTO %1 (TableName, GroupName, StartedAt, Origin, Resumed, Total, "
                                         "Sent, Failed, ByCode, Servers, State) VALUES (?, ?, ?, ?, ?, ?, 0, 0, '', ?, 0)")
                              .arg(Q(kMailingRunsTable)));
    insert.bind(1, table_)
        .bind(2, groupNameOf(db_, table_))
        .bind(3, clock_.now().toString(kStampFormat))
        .bind(4, static_cast<int>(origin_))
        .bind(5, run_.resumed() ? 1 : 0)
        .bind(6, run_.rowCount())
        .bind(7, QString());
    insert.run();
    // Read right after the insert, since another insert on this connection would change it. The
    // outcomes and later updates use this ID.
    runId_ = db_.lastInsertRowId();
    recording_ = true;
    flushTimer_.start();
    emit recorded(runId_);
}

void RunHistoryRecorder::pruneOutcomes() {
    // The outcomes of the runs the step lists and of the last run with its
    // resumes stay; older ones go, or every run would add a row per contact
    // for good.
    const QVariant fresh = db_.scalar(
        QStringLiteral("SELECT max(ID) FROM %1 WHERE TableName = ? AND Resumed = 0").arg(Q(kMailingRunsTable)), {table_});
    // The new run has no row yet, so the ninth newest existing run is looked up, and the new one
    // makes ten. With runs 1 to 12 in the table, offset 8 finds run 4, and runs 4 to 12 keep their
    // outcomes.
    const QVariant listed = db_.scalar(QStringLiteral("SELECT ID FROM %1 WHERE TableName = ? ORDER BY ID DESC LIMIT 1 "
                                                      "OFFSET %2")
                                           .arg(Q(kMailingRunsTable))
                                           .arg(kRunsKept - 2),
                                       {table_});
    // Nothing is deleted while the table has fewer than nine runs, or no fresh run at all.
    if (fresh.isNull() || listed.isNull()) return;
    // The older of the two limits wins. If run 2 was the last fresh one and 3 to 12 are its
    // resumes, everything from 2 on stays, although the list alone would allow deleting up to 3.
    // Only outcomes are deleted; the rows of the runs remain.
    const qint64 keepFrom = std::min(fresh.toLongLong(), listed.toLongLong());
    Statement prune(db_, QStringLiteral("DELETE FROM %1 WHERE RunID IN (SELECT ID FROM %2 WHERE TableName = ? AND ID < ?)")
                             .arg(Q(kRunOutcomesTable), Q(kMailingRunsTable)));
    prune.bind(1, table_).bind(2, keepFrom);
    prune.run();
}

void RunHistoryRecorder::outcome(qint64 contactId, bool sent, int resultCode, const QString& reply, int tries,
                                 const QString& server) {
    if (!recording_) return;
    // A server that only had failures is not added, so it doesn't show among the servers used.
    if (sent) carried_.insert(server);
    ++(sent ? sent_ : failed_);
    if (!sent) ++byCode_[resultCode];
    // The time is taken now and not at the flush, so outcomes written in one batch keep their own
    // times.
    pending_.append({contactId, sent, resultCode, reply, tries, outcomeTimes_.at(clock_.nowMs())});
    if (pending_.size() >= kFlushCount) guarded([this] { flush(); });
}

void RunHistoryRecorder::flush() {
    if (!recording_) return;
    if (!pending_.isEmpty()) {
        // The names are read before the savepoint: the run writes its rows on
        // a connection of its own meanwhile, and a transaction that read
        // first could not write after one of its commits (WAL snapshot).
        struct Named {
            QString email;
            QString name;
        };
        std::vector<Named> named;
        named.reserve(static_cast<size_t>(pending_.size()));
        {
            Savepoint reading(db_);  // one read snapshot for them all
            Statement contact(db_, QStringLiteral("SELECT Email, Field0 FROM %1 WHERE ID = ?").arg(Q(table_)));
            for (const Pending& p : pending_) {
                contact.bind(1, p.contactId);
                Named n;
                // A contact whose row is gone still gets an entry, with empty email and name. The
                // entries must stay in step with the queue, because the insert loop below pairs
                // them by index.
                if (contact.step()) {
                    n.email = contact.text(0);
                    n.name = contact.text(1);
                }
                // A statement has to be reset before new values can be bound to it; the insert
                // below does the same after each row.
                contact.reset();
                named.push_back(std::move(n));
            }
            reading.release();
        }
        Savepoint tx(db_);
        Statement insert(db_, QStringLiteral("INSERT INTO %1 (RunID, ContactID, Email, Name, Sent, ResultCode, Reply, "
                                             "Tries, At) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                  .arg(Q(kRunOutcomesTable)));
        for (qsizetype i = 0; i < pending_.size(); ++i) {
            const Pending& p = pending_.at(i);
            insert.bind(1, runId_)
                .bind(2, p.contactId)
                .bind(3, named[static_cast<size_t>(i)].email)
                .bind(4, named[static_cast<size_t>(i)].name)
                .bind(5, p.sent ? 1 : 0)
                .bind(6, p.resultCode)
                .bind(7, p.reply)
                .bind(8, p.tries)
                .bind(9, p.at.toString(kStampFormat));
            insert.run();
            insert.reset();
        }
        pending_.clear();
        tx.release();
    }
    // Runs even when nothing was queued, so each timer tick updates the row and emits recorded().
    // It follows the release above, so the outcomes are written before the counts that include
    // them.
    writeRun(RunState::Running);
}

QString RunHistoryRecorder::carriedText() const {
    QStringList used;
    // Going through the configured list keeps its order and names two servers with the same
    // display name once. With "A, B, A" configured and only A having delivered, the text is "A".
    for (const QString& name : configured_)
        if (carried_.contains(name) && !used.contains(name)) used << name;
    return used.join(QStringLiteral(", "));
}

void RunHistoryRecorder::writeRun(RunState state) {
    Statement update(db_, QStringLiteral("UPDATE %1 SET Sent = ?, Failed = ?, ByCode = ?, State = ?, EndedAt = ?, "
                                         "Servers = ? WHERE ID = ?")
                              .arg(Q(kMailingRunsTable)));
    update.bind(1, sent_)
        .bind(2, failed_)
        .bind(3, failuresByCodeText(byCode_))
        .bind(4, static_cast<int>(state))
        .bind(5, state == RunState::Running ? QVariant() : QVariant(clock_.now().toString(kStampFormat)))
        .bind(6, carriedText())
        .bind(7, runId_);
    update.run();
    emit recorded(runId_);
}

void RunHistoryRecorder::ended() {
    if (!recording_) return;
    // The flush needs recording_ still on and writes the state as running, so the final state has
    // to be written after it and the flag cleared last.
    flush();
    flushTimer_.stop();
    writeRun(run_.stopRequested() ? RunState::Stopped : RunState::Finished);
    recording_ = false;
}

}  // namespace tarnwick
