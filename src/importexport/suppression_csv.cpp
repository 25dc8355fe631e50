/*
 * Moves suppressed addresses between the database and a CSV file, and words the operator's line
 * about the result. The export loads the whole list first and writes it line by line, each value
 * through csvValue; the import undoes that in field. Columns are matched by position alone, so the
 * headings, the order of values in the export and the indexes 0 to 4 in the import must change
 * together. The import marks the groups only after the last line is read, inside the transaction
 * that took the lines.
 */
#include "importexport/suppression_csv.h"

#include <QDate>
#include <QFile>
#include <QStringList>

#include <vector>

#include "base/errors.h"
#include "base/translation.h"
#include "contacts/bounce_marks.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "importexport/csv_export.h"
#include "importexport/csv_reader.h"

namespace tarnwick {

namespace {

// A line may end early: a column it lacks comes back as an empty string, so a file of bare
// addresses can be read.
QString field(const QStringList& fields, int index) {
    return index < fields.size() ? restoreCsvCell(fields[index].trimmed()).toString() : QString();
}

}  // namespace

qint64 exportSuppressionList(SqliteDb& db, const QString& fileName, const SuppressionProgress& progress) {
    const std::vector<SuppressedAddress> list = suppressionList(db);
    QFile file(fileName);
    const QString failed = translate("Ошибка при записи в файл.") + QStringLiteral(" ") + fileName;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw AppError(failed);
    auto writeLine = [&](const QStringList& values) {
        QStringList cells;
        for (const QString& value : values) cells << csvValue(value);  // a formula start gets its '
        const QByteArray line = (cells.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
        if (file.write(line) != line.size()) throw AppError(failed);
    };
    writeLine(kSuppressionCsvHeadings.split(QLatin1Char(',')));
    const qint64 total = static_cast<qint64>(list.size());
    qint64 written = 0;
    for (const SuppressedAddress& entry : list) {
        writeLine({entry.address, markWord(entry.mark), entry.date, entry.status, entry.reason});
        if (progress && ++written % 1000 == 0) progress(written, total);
    }
    // The loop counts only when there is a progress callback, because ++written stands behind that
    // test; without this line an export without a callback would return 0.
    written = total;
    // Bytes still in QFile's buffer may fail only now or on closing, so both are checked before
    // success is reported.
    if (!file.flush()) throw AppError(failed);
    file.close();
    if (file.error() != QFileDevice::NoError) throw AppError(failed);
    return written;
}

SuppressionImport importSuppressionList(SqliteDb& db, const QString& fileName, const SuppressionProgress& progress) {
    SuppressionImport result;
    const QString today = QDate::currentDate().toString(kDateFormat);
    Transaction transaction(db);
    ensureSuppressionTable(db);
    QChar separator;
    bool first = true;
    qint64 lines = 0;
    const bool read = forEachCsvFileLine(fileName, [&](QStringView line, qint64 offset, qint64 size) {
        if (isBlankCsvLine(line)) return true;
        // The first line that is not blank settles the separator for the whole file.
        if (separator.isNull()) separator = detectSeparator(line);
        const QStringList fields = splitCsvLine(line, separator);
        const QString address = field(fields, 0);
        // Only the first line that is not blank can be a heading: "address,mark,..." has no "@" in
        // its first field and is skipped without counting as refused. A later line like it is
        // refused.
        const bool heading = first && !address.contains(u'@');
        first = false;
        if (heading) return true;
        const QString word = field(fields, 1);
        const BounceMark mark = word.isEmpty() ? BounceMark::Unsubscribed : markFromWord(word);
        if (!isPlainAddress(address) || mark == BounceMark::None) {
            ++result.refused;
            return true;
        }
        const QString date = field(fields, 2);
        // A missing or unreadable date becomes the day of the import.
        suppressAddress(db, {address, mark, QDate::fromString(date, kDateFormat).isValid() ? date : today,
                             field(fields, 3), field(fields, 4)});
        ++result.addresses;
        if (progress && ++lines % 1000 == 0) progress(offset, size);
        return true;
    });
    // The visitor returns true on every path, so false means the reading itself failed; the throw
    // comes before the commit.
    if (!read) throw AppError(translate("Не удается прочитать файл") + QStringLiteral(": ") + fileName);
    for (const QString& table : groupTables(db)) result.rowsMarked += applySuppression(db, table);
    transaction.commit();
    return result;
}

QString suppressionExportText(qint64 written, const QString& fileName) {
    return translate("Адресов в списке исключений: %1, записаны в файл %2").arg(written).arg(fileName);
}

QString suppressionImportText(const SuppressionImport& r) {
    return translate("Адресов внесено в список исключений: %1, не принято строк: %2, отмечено контактов: %3")
        .arg(r.addresses)
        .arg(r.refused)
        .arg(r.rowsMarked);
}

}  // namespace tarnwick
