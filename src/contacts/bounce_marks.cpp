#include "contacts/bounce_marks.h"

#include <QVariant>

#include "base/translation.h"
#include "contacts/groups.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {

const QString kKeptMarks = QStringLiteral("temp.KeptBounceMarks");

QString q(const QString& name) { return SqliteDb::quoteIdentifier(name); }

}  // namespace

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
            sql = QStringLiteral("UPDATE %1 SET BounceMark = ?, BounceDate = ?, BounceStatus = NULL, BounceReason = ? "
                                 "WHERE Email = ? COLLATE NOCASE AND coalesce(BounceMark, 0) <> ?");
            params = {qint64(BounceMark::Unsubscribed), date, reason, email, qint64(BounceMark::Unsubscribed)};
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
    transaction.commit();
    return marked;
}

void clearBounceMarks(SqliteDb& db, const QString& table, const std::vector<qint64>& ids) {
    Transaction transaction(db);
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
    case BounceMark::None: break;
    }
    return {};
}

}  // namespace tarnwick
