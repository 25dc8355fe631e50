/*
 * Reads the file line by line and turns each usable line into an unsubscribe notice for today,
 * applied across the group tables. A line counts as an address or as a token that leads to a
 * contact's row, whose address is then looked up; other non-empty lines are counted as refused.
 * The token checker, table list and address index are set up once, before the first line.
 */
#include "mailing/unsubscribe_import.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>

#include "base/errors.h"
#include "base/translation.h"
#include "contacts/bounce_marks.h"
#include "contacts/return_tokens.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

UnsubscribeImport importUnsubscribes(SqliteDb& db, const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) throw AppError(translate("Не удается прочитать файл") + QStringLiteral(": ") + fileName);
    const ReturnTokens tokens = ReturnTokens::forDatabase(db);
    const QStringList tables = groupTables(db);
    ensureAddressIndex(db, tables);
    static const QRegularExpression separator(QStringLiteral("[,;\\t]"));
    UnsubscribeImport result;
    const QDate today = QDate::currentDate();
    while (!file.atEnd()) {
        // The first field of a CSV line, quotes taken off.
        QString value = QString::fromUtf8(file.readLine(4096)).section(separator, 0, 0).trimmed();
        // The length test keeps a single quote mark, which both starts and ends the text, from
        // passing as a pair.
        if (value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')) && value.size() >= 2)
            value = value.mid(1, value.size() - 2).trimmed();
        // Blank lines are skipped without being counted as refused.
        if (value.isEmpty()) continue;
        BounceNotice notice{BounceNotice::Kind::Unsubscribe, {}, {}, translate("Отписка через сайт"), today};
        if (isPlainAddress(value)) {
            notice.email = value;
            ++result.addresses;
        } else if (const auto target = tokens.check(value); target && tables.contains(target->table)) {
            // The table name cannot be a bound parameter, so it is quoted into the statement,
            // after the check that it is one of the group tables.
            notice.email = db.scalar(QStringLiteral("SELECT Email FROM %1 WHERE ID = ?")
                                         .arg(SqliteDb::quoteIdentifier(target->table)),
                                     {target->row})
                               .toString()
                               .trimmed();
            // A row that is gone or has a blank address gives an empty text here, so its token
            // counts as refused, not as a token.
            if (notice.email.isEmpty()) {
                ++result.refused;
                continue;
            }
            ++result.tokens;
        } else {
            ++result.refused;
            continue;
        }
        result.marked += applyBounceNotice(db, notice, tables);
    }
    return result;
}

QString unsubscribeImportText(const UnsubscribeImport& r) {
    return translate("Отписок по меткам: %1, по адресам: %2, не принято строк: %3, отмечено контактов: %4")
        .arg(r.tokens)
        .arg(r.addresses)
        .arg(r.refused)
        .arg(r.marked);
}

}  // namespace tarnwick
