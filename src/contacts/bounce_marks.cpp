#include "contacts/bounce_marks.h"

#include <QRegularExpression>
#include <QVariant>

#include "base/translation.h"
#include "contacts/groups.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {

const QString kKeptMarks = QStringLiteral("temp.KeptBounceMarks");

QString q(const QString& name) { return SqliteDb::quoteIdentifier(name); }

// How strong a mark is: a stronger one replaces a weaker one, never the other way.
const QString kMarkRank = QStringLiteral("CASE %1 WHEN 4 THEN 4 WHEN 3 THEN 3 WHEN 1 THEN 2 WHEN 2 THEN 1 ELSE 0 END");

int rank(BounceMark mark) {
    switch (mark) {
    case BounceMark::Complained: return 4;
    case BounceMark::Unsubscribed: return 3;
    case BounceMark::Bounced: return 2;
    case BounceMark::SoftBounced: return 1;
    case BounceMark::None: break;
    }
    return 0;
}

}  // namespace

void ensureAddressIndex(SqliteDb& db, const QStringList& tables) {
    for (const QString& table : tables)
        db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (Email COLLATE NOCASE)")
                    .arg(q(table + QStringLiteral("_idxEmailNoCase")), q(table)));
}

void ensureSuppressionTable(SqliteDb& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Address TEXT PRIMARY KEY, Mark INTEGER NOT NULL, "
                           "MarkDate TEXT, Status TEXT, Reason TEXT)")
                .arg(kSuppressionTable));
}

bool isPlainAddress(const QString& text) {
    static const QRegularExpression address(QStringLiteral("^[^\\s@<>\"]+@[^\\s@<>\"]+\\.[^\\s@<>\"]+$"));
    return address.match(text).hasMatch();
}

namespace {
// The table exists already.
void writeSuppression(SqliteDb& db, const SuppressedAddress& entry) {
    const QString address = entry.address.trimmed();
    if (address.isEmpty() || entry.mark == BounceMark::None) return;
    const QVariantList values{QVariant(qint64(entry.mark)), entry.date, cutToLimit(entry.status, kBounceStatusLength),
                              cutToLimit(entry.reason.simplified(), kBounceReasonLength), address};
    Statement insert = db.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (Mark, MarkDate, Status, Reason, Address) "
                                                 "VALUES (?, ?, ?, ?, lower(?))")
                                      .arg(kSuppressionTable));
    insert.bindAll(values);
    insert.run();
    if (db.changes() > 0) return;
    Statement update = db.prepare(QStringLiteral("UPDATE %1 SET Mark = ?, MarkDate = ?, Status = ?, Reason = ? "
                                                 "WHERE Address = lower(?) AND %2 < %3")
                                      .arg(kSuppressionTable, kMarkRank.arg(QStringLiteral("Mark")))
                                      .arg(rank(entry.mark)));
    update.bindAll(values);
    update.run();
}
}  // namespace

void suppressAddress(SqliteDb& db, const SuppressedAddress& entry) {
    if (entry.address.trimmed().isEmpty() || entry.mark == BounceMark::None) return;
    ensureSuppressionTable(db);
    writeSuppression(db, entry);
}

std::vector<SuppressedAddress> suppressionList(SqliteDb& db) {
    ensureSuppressionTable(db);
    {
        Transaction transaction(db);
        for (const QString& table : groupTables(db)) {
            Statement marked = db.prepare(QStringLiteral("SELECT Email, BounceMark, BounceDate, BounceStatus, BounceReason "
                                                         "FROM %1 WHERE coalesce(BounceMark, 0) <> 0 AND Email IS NOT NULL "
                                                         "AND lower(Email) NOT IN (SELECT Address FROM %2)")
                                              .arg(q(table), kSuppressionTable));
            std::vector<SuppressedAddress> missing;
            while (marked.step())
                missing.push_back({marked.text(0), static_cast<BounceMark>(marked.int64(1)), marked.text(2),
                                   marked.text(3), marked.text(4)});
            for (const SuppressedAddress& entry : missing) writeSuppression(db, entry);
        }
        transaction.commit();
    }
    std::vector<SuppressedAddress> list;
    Statement all = db.prepare(
        QStringLiteral("SELECT Address, Mark, MarkDate, Status, Reason FROM %1 ORDER BY Address").arg(kSuppressionTable));
    while (all.step())
        list.push_back({all.text(0), static_cast<BounceMark>(all.int64(1)), all.text(2), all.text(3), all.text(4)});
    return list;
}

qint64 applySuppression(SqliteDb& db, const QString& table) {
    if (!db.tableExists(kSuppressionTable)) return 0;
    QStringList sets;
    const QString match = QStringLiteral("(SELECT s.%1 FROM ") + kSuppressionTable +
                          QStringLiteral(" s WHERE s.Address = lower(%2.Email))");
    for (const auto& [column, from] : {std::pair{kColBounceMark, QStringLiteral("Mark")},
                                       std::pair{kColBounceDate, QStringLiteral("MarkDate")},
                                       std::pair{kColBounceStatus, QStringLiteral("Status")},
                                       std::pair{kColBounceReason, QStringLiteral("Reason")}})
        sets << column + QStringLiteral(" = ") + match.arg(from, q(table));
    Statement update = db.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE lower(Email) IN (SELECT Address FROM %3) AND %4 < "
                                                 "(SELECT %5 FROM %3 s WHERE s.Address = lower(%1.Email))")
                                      .arg(q(table), sets.join(QStringLiteral(", ")), kSuppressionTable,
                                           kMarkRank.arg(QStringLiteral("coalesce(BounceMark, 0)")),
                                           kMarkRank.arg(QStringLiteral("s.Mark"))));
    update.run();
    return db.changes();
}

QString markWord(BounceMark mark) {
    switch (mark) {
    case BounceMark::Bounced: return QStringLiteral("bounced");
    case BounceMark::SoftBounced: return QStringLiteral("soft-bounced");
    case BounceMark::Unsubscribed: return QStringLiteral("unsubscribed");
    case BounceMark::Complained: return QStringLiteral("complained");
    case BounceMark::None: break;
    }
    return {};
}

BounceMark markFromWord(const QString& word) {
    for (BounceMark mark : {BounceMark::Bounced, BounceMark::SoftBounced, BounceMark::Unsubscribed, BounceMark::Complained})
        if (word.trimmed().compare(markWord(mark), Qt::CaseInsensitive) == 0) return mark;
    return BounceMark::None;
}

QString unmarkedCondition() { return QStringLiteral("coalesce(BounceMark, 0) = 0"); }

QStringList groupTables(SqliteDb& db) {
    QStringList tables;
    if (!db.tableExists(kTablesTable)) return tables;
    for (const ContactGroup& group : loadGroups(db))
        if (isContactTableName(group.tableName) && db.tableExists(group.tableName)) tables << group.tableName;
    return tables;
}

int applyBounceNotice(SqliteDb& db, const BounceNotice& notice) { return applyBounceNotice(db, notice, groupTables(db)); }

int applyBounceNotice(SqliteDb& db, const BounceNotice& notice, const QStringList& tables) {
    const QString email = notice.email.trimmed();
    if (email.isEmpty()) return 0;
    const QString date = (notice.date.isValid() ? notice.date : QDate::currentDate()).toString(kDateFormat);
    const QString status = cutToLimit(notice.status, kBounceStatusLength);
    const QString reason = cutToLimit(notice.reason.simplified(), kBounceReasonLength);
    int marked = 0;
    Transaction transaction(db);
    for (const QString& table : tables) {
        QString sql;
        QVariantList params;
        switch (notice.kind) {
        case BounceNotice::Kind::Permanent:
            // An unsubscribe request stays what it is.
            sql = QStringLiteral("UPDATE %1 SET BounceMark = ?, BounceDate = ?, BounceStatus = ?, BounceReason = ? "
                                 "WHERE Email = ? COLLATE NOCASE AND coalesce(BounceMark, 0) IN (0, 2)");
            params = {qint64(BounceMark::Bounced), date, status, reason, email};
            break;
        case BounceNotice::Kind::Temporary:
            // A delay warning and the failure of the same message arrive on
            // the same day: one count, not two.
            sql = QStringLiteral(
                "UPDATE %1 SET SoftBounces = coalesce(SoftBounces, 0) + 1, BounceDate = ?, BounceStatus = ?, "
                "BounceReason = ?, BounceMark = CASE WHEN coalesce(SoftBounces, 0) + 1 >= ? THEN ? ELSE 0 END "
                "WHERE Email = ? COLLATE NOCASE AND coalesce(BounceMark, 0) = 0 "
                "AND (BounceDate IS NULL OR BounceDate <> ?)");
            params = {date, status, reason, qint64(kSoftBounceLimit), qint64(BounceMark::SoftBounced), email, date};
            break;
        case BounceNotice::Kind::Unsubscribe:
            // A complaint stays what it is.
            sql = QStringLiteral("UPDATE %1 SET BounceMark = ?, BounceDate = ?, BounceStatus = NULL, BounceReason = ? "
                                 "WHERE Email = ? COLLATE NOCASE AND coalesce(BounceMark, 0) NOT IN (3, 4)");
            params = {qint64(BounceMark::Unsubscribed), date, reason, email};
            break;
        case BounceNotice::Kind::Complaint:
            sql = QStringLiteral("UPDATE %1 SET BounceMark = ?, BounceDate = ?, BounceStatus = ?, BounceReason = ? "
                                 "WHERE Email = ? COLLATE NOCASE AND coalesce(BounceMark, 0) <> 4");
            params = {qint64(BounceMark::Complained), date, status, reason, email};
            break;
        }
        const QString softMarked = QStringLiteral("SELECT count(*) FROM %1 WHERE Email = ? COLLATE NOCASE AND BounceMark = ?")
                                       .arg(q(table));
        const qint64 before =
            notice.kind == BounceNotice::Kind::Temporary
                ? db.scalar(softMarked, {email, qint64(BounceMark::SoftBounced)}).toLongLong()
                : 0;
        Statement update = db.prepare(sql.arg(q(table)));
        update.bindAll(params);
        update.run();
        if (notice.kind != BounceNotice::Kind::Temporary)
            marked += db.changes();
        else
            marked += static_cast<int>(db.scalar(softMarked, {email, qint64(BounceMark::SoftBounced)}).toLongLong() - before);
    }
    // The address stays marked whatever becomes of its groups; a temporary
    // failure only once it marked a row.
    BounceMark mark = BounceMark::Bounced;
    switch (notice.kind) {
    case BounceNotice::Kind::Permanent: mark = BounceMark::Bounced; break;
    case BounceNotice::Kind::Temporary: mark = marked > 0 ? BounceMark::SoftBounced : BounceMark::None; break;
    case BounceNotice::Kind::Unsubscribe: mark = BounceMark::Unsubscribed; break;
    case BounceNotice::Kind::Complaint: mark = BounceMark::Complained; break;
    }
    suppressAddress(db, {email, mark, date, status, reason});
    transaction.commit();
    return marked;
}

void clearBounceMarks(SqliteDb& db, const QString& table, const std::vector<qint64>& ids) {
    Transaction transaction(db);
    if (db.tableExists(kSuppressionTable)) {
        Statement unlist = db.prepare(QStringLiteral("DELETE FROM %1 WHERE Address = (SELECT lower(Email) FROM %2 WHERE ID = ?)")
                                          .arg(kSuppressionTable, q(table)));
        for (const qint64 id : ids) {
            unlist.reset();
            unlist.bind(1, id);
            unlist.run();
        }
    }
    Statement update = db.prepare(QStringLiteral("UPDATE %1 SET BounceMark = 0, SoftBounces = 0, BounceDate = NULL, "
                                                 "BounceStatus = NULL, BounceReason = NULL WHERE ID = ?")
                                      .arg(q(table)));
    for (const qint64 id : ids) {
        update.reset();
        update.bind(1, id);
        update.run();
    }
    transaction.commit();
}

qint64 markedCount(SqliteDb& db, const QString& table, const QString& where, const QVariantList& params) {
    QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE NOT (%2)").arg(q(table), unmarkedCondition());
    if (!where.isEmpty()) sql += QStringLiteral(" AND (") + where + QLatin1Char(')');
    return db.scalar(sql, params).toLongLong();
}

void keepBounceMarks(SqliteDb& db, const QString& table) {
    db.exec(QStringLiteral("DROP TABLE IF EXISTS ") + kKeptMarks);
    if (!db.tableExists(table) || !db.columnNames(table).contains(kColBounceMark, Qt::CaseInsensitive)) return;
    db.exec(QStringLiteral("CREATE TABLE %1 AS SELECT lower(Email) AS Address, BounceDate, BounceStatus, "
                           "BounceReason, SoftBounces, BounceMark FROM %2 WHERE Email IS NOT NULL AND "
                           "(coalesce(BounceMark, 0) <> 0 OR coalesce(SoftBounces, 0) <> 0)")
                .arg(kKeptMarks, q(table)));
    db.exec(QStringLiteral("CREATE INDEX temp.KeptBounceMarksAddress ON KeptBounceMarks (Address)"));
}

void restoreBounceMarks(SqliteDb& db, const QString& table) {
    const QVariant any = db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_temp_master WHERE name = 'KeptBounceMarks'"));
    if (any.toLongLong() == 0) return;
    QStringList sets;
    for (const QString& column : {kColBounceDate, kColBounceStatus, kColBounceReason, kColSoftBounces, kColBounceMark})
        sets << QStringLiteral("%1 = (SELECT k.%1 FROM %2 k WHERE k.Address = lower(%3.Email) LIMIT 1)")
                    .arg(column, kKeptMarks, q(table));
    db.exec(QStringLiteral("UPDATE %1 SET %2 WHERE lower(Email) IN (SELECT Address FROM %3)")
                .arg(q(table), sets.join(QStringLiteral(", ")), kKeptMarks));
    db.exec(QStringLiteral("DROP TABLE ") + kKeptMarks);
}

QString bounceMarkText(int mark, const QString& status) {
    switch (static_cast<BounceMark>(mark)) {
    case BounceMark::Bounced: return translate("Возврат") + QStringLiteral(": ") + status;
    case BounceMark::SoftBounced: return translate("Временные отказы") + QStringLiteral(": ") + status;
    case BounceMark::Unsubscribed: return translate("Отписался");
    case BounceMark::Complained: return translate("Жалоба на спам");
    case BounceMark::None: break;
    }
    return {};
}

}  // namespace tarnwick
