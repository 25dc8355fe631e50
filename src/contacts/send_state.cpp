/*
 * Tracks how far a mailing has got in the contact rows themselves, so a run that was cut off can
 * be resumed from the table alone. Rows are first made pending and listed for the run; each
 * message then moves its row to "in doubt" and on to an outcome, through three prepared statements
 * shared by the writing methods. After an interruption the rows left in doubt are listed and
 * settled before the pending IDs are read again. Changes to many rows run in a transaction, while
 * the writes for one message open none and so commit at once, unless the caller holds a
 * transaction open.
 */
#include "contacts/send_state.h"

#include "contacts/bounce_marks.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

// A table name cannot be a bound parameter, so the quoted form goes into the SQL text; the plain
// name is kept for table() and markedCount().
SendState::SendState(SqliteDb& db, const QString& table)
    : db_(db), table_(table), quoted_(SqliteDb::quoteIdentifier(table)) {}

// Defined here because the header only forward-declares Statement, and unique_ptr needs the
// complete type to delete it.
SendState::~SendState() = default;

namespace {
// IDs per statement of a change to a whole table.
constexpr qint64 kIdsPerStatement = 20000;
}  // namespace

// Opens no transaction itself: the caller must hold one, or a failure halfway would leave the
// earlier ranges changed.
void SendState::updateInRanges(const QString& update, const QString& where, const QVariantList& params) {
    // The engine gathers the row IDs a statement changes before it changes
    // them, and inside a transaction it keeps a copy of every page the
    // statement changes (in memory: the temporary store of an encrypted
    // database), until the statement ends: 25 bytes a row and more. One
    // statement per range of IDs keeps that to the range's, and the
    // transaction keeps the change whole.
    const QVariant low = db_.scalar(QStringLiteral("SELECT min(ID) FROM ") + quoted_);
    const QVariant high = db_.scalar(QStringLiteral("SELECT max(ID) FROM ") + quoted_);
    // min and max are NULL on an empty table, which leaves nothing to update.
    if (low.isNull() || high.isNull()) return;
    // The range comes last, after every parameter of `update` and `where`.
    QString sql = QStringLiteral("UPDATE ") + quoted_ + QStringLiteral(" SET ") + update + QStringLiteral(" WHERE ");
    // The parentheses keep an OR inside `where` from reaching past the ID range.
    if (!where.isEmpty()) sql += QLatin1Char('(') + where + QStringLiteral(") AND ");
    sql += QStringLiteral("ID >= ? AND ID < ?");
    Statement statement = db_.prepare(sql);
    // The ranges are half-open, so no ID is taken twice. IDs 1 to 45000 give three statements,
    // starting at 1, 20001 and 40001; gaps in the IDs only make a statement match fewer rows.
    for (qint64 from = low.toLongLong(); from <= high.toLongLong(); from += kIdsPerStatement) {
        QVariantList bound = params;
        bound << QVariant(from) << QVariant(from + kIdsPerStatement);
        // run() clears the bindings, so the whole list is bound again for each range.
        statement.bindAll(bound);
        statement.run();
        statement.reset();
    }
}

void SendState::markPending(const SqlCondition& condition, bool pending) {
    // Rows that already hold the value are skipped and not rewritten. NULL needs its own test,
    // since NULL <> ? is not true in SQL.
    QString where = QStringLiteral("(ToSend IS NULL OR ToSend <> ?)");
    // A contact whose mail bounced or who asked to leave is not mailed again.
    if (pending) where += QStringLiteral(" AND ") + unmarkedCondition();
    if (!condition.isEmpty()) where += QStringLiteral(" AND (") + condition.where + QLatin1Char(')');
    // The first value fills the SET and the second the comparison in `where`; the parameters of
    // the condition follow, in the order their placeholders appear in the statement.
    QVariantList params{QVariant(qint64(pending ? 1 : 0)), QVariant(qint64(pending ? 1 : 0))};
    params += condition.params;
    Transaction transaction(db_);
    updateInRanges(QStringLiteral("ToSend = ?"), where, params);
    // Rows that were pending before they got their mark were skipped above, so they are taken out
    // here, across the whole table and not just within `condition`.
    if (pending)
        db_.exec(QStringLiteral("UPDATE ") + quoted_ + QStringLiteral(" SET ToSend = 0 WHERE ToSend = 1 AND NOT (") +
                 unmarkedCondition() + QLatin1Char(')'));
    transaction.commit();
}

void SendState::clearStatus() {
    Transaction transaction(db_);
    // ToSend is left alone, so a pending row stays pending. A row in doubt loses that state and
    // its MessageId as well.
    updateInRanges(QStringLiteral("SentDate = NULL, SentTime = NULL, Sent = 0, SendError = NULL, MessageId = NULL"),
                   QString(), {});
    transaction.commit();
}

bool SendState::hasPending() {
    // The selected 0 only shows that a row exists: scalar() returns an invalid QVariant when there
    // is none. Bounce marks are not looked at here, unlike in pendingIds().
    return db_.scalar(QStringLiteral("SELECT 0 FROM ") + quoted_ + QStringLiteral(" WHERE ToSend = 1 LIMIT 1")).isValid();
}

RowIds SendState::pendingIds() {
    RowIds ids;
    // Marks are tested again because one may have been set after the row became pending. Sent is
    // not tested, so a row still in doubt is listed too until it is settled.
    Statement query = db_.prepare(QStringLiteral("SELECT ID FROM ") + quoted_ + QStringLiteral(" WHERE ToSend = 1 AND ") +
                                  unmarkedCondition() + QStringLiteral(" ORDER BY ID"));
    while (query.step()) ids.append(query.int64(0));
    return ids;
}

std::vector<InDoubtContact> SendState::inDoubtContacts() {
    std::vector<InDoubtContact> contacts;
    // A row whose outcome was written as in doubt with ToSend cleared is not listed; both settle
    // methods use the same test.
    Statement inDoubt = db_.prepare(QStringLiteral("SELECT ID, Email, Field0 FROM ") + quoted_ +
                                    QStringLiteral(" WHERE ToSend = 1 AND Sent = ? ORDER BY ID"));
    inDoubt.bindAll({QVariant(kSentInDoubt)});
    while (inDoubt.step()) contacts.push_back({inDoubt.value(0).toLongLong(), inDoubt.text(1), inDoubt.text(2)});
    return contacts;
}

qint64 SendState::markedCount(const SqlCondition& condition) {
    // Qualified because the member of the same name hides the free function.
    return tarnwick::markedCount(db_, table_, condition.where, condition.params);
}

qint64 SendState::settleInDoubt(InDoubtChoice choice) {
    const bool counted = choice == InDoubtChoice::CountAsSent;
    Transaction transaction(db_);
    Statement update = db_.prepare(QStringLiteral("UPDATE ") + quoted_ +
                                   QStringLiteral(" SET Sent = ?, SendError = NULL, ToSend = ? "
                                                  "WHERE ToSend = 1 AND Sent = ?"));
    // CountAsSent binds 1, 0, -1 and SendAgain binds 0, 1, -1. Neither touches MessageId.
    update.bindAll({QVariant(qint64(counted ? 1 : 0)), QVariant(qint64(counted ? 0 : 1)), QVariant(kSentInDoubt)});
    update.run();
    const qint64 settled = db_.changes();
    transaction.commit();
    return settled;
}

qint64 SendState::settleInDoubt(const QSet<qint64>& sendAgain) {
    Transaction transaction(db_);
    // Sent again keeps its MessageId: the new copy carries the same one.
    Statement again = db_.prepare(QStringLiteral("UPDATE ") + quoted_ +
                                  QStringLiteral(" SET Sent = 0, SendError = NULL WHERE ID = ? AND ToSend = 1 AND Sent = ?"));
    qint64 settled = 0;
    for (const qint64 id : sendAgain) {
        again.bindAll({QVariant(id), QVariant(kSentInDoubt)});
        again.run();
        // An ID that is not in doubt changes no row and adds 0.
        settled += db_.changes();
        again.reset();
    }
    Statement counted = db_.prepare(QStringLiteral("UPDATE ") + quoted_ +
                                    QStringLiteral(" SET Sent = 1, SendError = NULL, ToSend = 0 "
                                                   "WHERE ToSend = 1 AND Sent = ?"));
    counted.bindAll({QVariant(kSentInDoubt)});
    counted.run();
    settled += db_.changes();
    transaction.commit();
    return settled;
}

SendState::Counts SendState::outcomesSince(const QString& since) {
    // A row's outcome carries the time it was written.
    Statement counts(db_, QStringLiteral("SELECT coalesce(sum(Sent = 1), 0), coalesce(sum(Sent = 0 AND ToSend = 0), 0) "
                                         "FROM %1 WHERE SentDate IS NOT NULL AND "
                                         "SentDate || ' ' || coalesce(SentTime, '00:00:00') >= ?")
                              .arg(quoted_));
    counts.bind(1, since);
    Counts result;
    if (counts.step()) {
        result.sent = counts.int64(0);
        result.failed = counts.int64(1);
    }
    return result;
}

void SendState::prepareWrites() {
    if (outcomeUpdate_) return;
    // With clearPending false the CASE keeps ToSend as it was, so the row can stay pending.
    outcomeUpdate_ = std::make_unique<Statement>(
        db_, QStringLiteral("UPDATE ") + quoted_ +
                 QStringLiteral(" SET SentDate = ?, SentTime = ?, Sent = ?, SendError = ?, "
                                "ToSend = CASE WHEN ? THEN 0 ELSE ToSend END WHERE ID = ?"));
    inDoubtMark_ = std::make_unique<Statement>(
        db_, QStringLiteral("UPDATE ") + quoted_ +
                 QStringLiteral(" SET Sent = ?, SentDate = ?, SentTime = ?, MessageId = ? WHERE ID = ?"));
    // The test on Sent keeps this from overwriting an outcome that was already written.
    inDoubtClear_ = std::make_unique<Statement>(
        db_, QStringLiteral("UPDATE ") + quoted_ + QStringLiteral(" SET Sent = 0 WHERE ID = ? AND Sent = ?"));
}

void SendState::markInDoubt(qint64 id, const QDateTime& at, const QString& messageId) {
    prepareWrites();
    // ToSend stays as it is: a run cut off after this point leaves the row pending and in doubt,
    // which is what inDoubtContacts() looks for.
    inDoubtMark_->bind(1, kSentInDoubt);
    inDoubtMark_->bind(2, at.date().toString(kDateFormat));
    inDoubtMark_->bind(3, at.time().toString(kTimeFormat));
    inDoubtMark_->bind(4, messageId.isEmpty() ? QVariant() : QVariant(messageId));
    inDoubtMark_->bind(5, id);
    inDoubtMark_->run();
}

void SendState::clearInDoubt(qint64 id) {
    prepareWrites();
    inDoubtClear_->bind(1, id);
    inDoubtClear_->bind(2, kSentInDoubt);
    inDoubtClear_->run();
}

void SendState::writeOutcome(const RowOutcome& outcome) {
    prepareWrites();
    // A statement of its own, so the outcome is committed before the pool goes on.
    outcomeUpdate_->bind(1, outcome.at.date().toString(kDateFormat));
    outcomeUpdate_->bind(2, outcome.at.time().toString(kTimeFormat));
    // `sent` wins over `inDoubt`: sent gives 1, in doubt alone gives -1, neither gives 0.
    outcomeUpdate_->bind(3, qint64(outcome.sent ? 1 : (outcome.inDoubt ? kSentInDoubt : 0)));
    // An empty error is stored as NULL, which also removes the error of an earlier attempt.
    outcomeUpdate_->bind(4, outcome.error.isEmpty() ? QVariant() : QVariant(outcome.error));
    outcomeUpdate_->bind(5, qint64(outcome.clearPending ? 1 : 0));
    outcomeUpdate_->bind(6, outcome.id);
    outcomeUpdate_->run();
}

}  // namespace tarnwick
