/*
 * Turns the contacts in view into headings and rows for a TableWriter, and drives the CSV writer
 * for a whole file. The column order is worked out once and used for the headings and for each
 * row, so the two cannot drift apart. Each cell carries a display text, the stored value and a
 * kind, which lets a format choose between them. neutraliseCsvCell and restoreCsvCell are inverses
 * built on one shared test, and a change to that test changes both export and import.
 */
#include "importexport/csv_export.h"

#include <QDate>
#include <QFile>
#include <QTime>

#include "contacts/contact_cursor.h"
#include "contacts/schema.h"

namespace tarnwick {

QString exportCsvMenuText(bool filtered) {
    return filtered ? QStringLiteral("Экспорт видимых в CSV...") : QStringLiteral("Экспорт всех в CSV...");
}

QString exportSpreadsheetMenuText(bool filtered) {
    return filtered ? QStringLiteral("Экспорт видимых в MS Excel...") : QStringLiteral("Экспорт всех в MS Excel...");
}

// Walks the list, not the choice, so repeated or out-of-range positions in the choice have no
// effect. With Email at 0, Sent at 1 and Field0 at 2, choosing 2, 1, 0 gives 0, 2, 1.
QList<int> exportColumnOrder(const ColumnList& list, const QList<int>& chosen) {
    QList<int> data;
    QList<int> status;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        if (!chosen.contains(i)) continue;
        (isDataColumn(list[static_cast<size_t>(i)].fieldName) ? data : status) << i;
    }
    return data + status;
}

QString exportHeading(const ColumnEntry& entry) {
    // Titles are "<letter> - <text>"; letters past Z take two characters.
    const qsizetype dash = entry.title.indexOf(QStringLiteral(" - "));
    // "A - City" has the separator at 1 and its text from 4, "AB - City" at 2 and from 5. A
    // separator found further on belongs to the title's own text.
    if (dash >= 1 && dash <= 3) return entry.title.mid(dash + 3);
    return entry.title.mid(4);
}

namespace {

bool startsFormula(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// Apostrophes, then a character that starts a formula.
bool formulaBehindApostrophes(QStringView value) {
    // No apostrophe at all counts too, so "=1" and "'=1" both match, while an empty value or one
    // of apostrophes alone runs to the end and does not.
    qsizetype i = 0;
    while (i < value.size() && value[i] == u'\'') ++i;
    return i < value.size() && startsFormula(value[i]);
}

}  // namespace

QString neutraliseCsvCell(const QString& value) {
    // A contact's value or a server's reply is the outside's text: a
    // spreadsheet must show it, never evaluate it.
    return formulaBehindApostrophes(value) ? QLatin1Char('\'') + value : value;
}

// "=1" is written as "'=1" and "'=1" as "''=1", and each loses one apostrophe here; "'abc" passes
// both ways unchanged. The result points into the caller's text, which must outlive it.
QStringView restoreCsvCell(QStringView cell) {
    return cell.startsWith(u'\'') && formulaBehindApostrophes(cell) ? cell.mid(1) : cell;
}

// Neutralising comes first so that the apostrophe lands inside the quotes: -5,2 becomes "'-5,2".
QString csvValue(const QString& text) {
    const QString value = neutraliseCsvCell(text);
    // A line break inside a value must be quoted too, or it splits the row.
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\r') && !value.contains(u'\n'))
        return value;
    QString quoted = value;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled as
    // well.
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString exportDisplayText(const QString& field, const QVariant& value, const QLocale& locale) {
    if (!value.isValid() || value.isNull()) return {};
    if (field.compare(kColSentDate, Qt::CaseInsensitive) == 0) {
        // A stored text that does not parse as a date is exported as it stands, so no value is
        // lost; times below follow the same rule.
        const QDate date = QDate::fromString(value.toString(), kDateFormat);
        return date.isValid() ? locale.toString(date, QLocale::ShortFormat) : value.toString();
    }
    if (field.compare(kColSentTime, Qt::CaseInsensitive) == 0) {
        const QTime time = QTime::fromString(value.toString(), kTimeFormat);
        return time.isValid() ? locale.toString(time, QLocale::LongFormat) : value.toString();
    }
    if (field.compare(kColSent, Qt::CaseInsensitive) == 0 && value.canConvert<qlonglong>())
        return QString::number(value.toLongLong());
    return value.toString();
}

namespace {

// Names the same three columns as exportDisplayText; a new typed column has to be added to both.
CellKind kindOf(const QString& field) {
    if (field.compare(kColSentDate, Qt::CaseInsensitive) == 0) return CellKind::Date;
    if (field.compare(kColSentTime, Qt::CaseInsensitive) == 0) return CellKind::Time;
    if (field.compare(kColSent, Qt::CaseInsensitive) == 0) return CellKind::Number;
    return CellKind::Text;
}

}  // namespace

bool writeContactsTable(ContactCursor& view, const ColumnList& list, const QList<int>& chosen, TableWriter& out,
                        const std::function<bool(qint64, qint64)>& progress, const QLocale& locale) {
    const QList<int> order = exportColumnOrder(list, chosen);
    QStringList headings;
    for (int position : order) headings << exportHeading(list[static_cast<size_t>(position)]);
    // Refreshed before counting, so that the total and the rows read belong to the same state of
    // the view.
    view.refresh();
    out.writeHeadings(headings);
    const qint64 total = view.count();
    QList<ExportCell> cells;
    for (qint64 row = 0; row < total; ++row) {
        cells.clear();
        for (int position : order) {
            const QString& field = list[static_cast<size_t>(position)].fieldName;
            const QVariant value = view.valueAt(row, field);
            cells.append({exportDisplayText(field, value, locale), value, kindOf(field)});
        }
        out.writeRow(cells);
        // Row 999 reports 1000 done, row 1999 reports 2000. An export of fewer than 1000 rows
        // never asks and so cannot be cancelled here.
        if (progress && row % 1000 == 999 && !progress(row + 1, total)) return false;
    }
    return true;
}

bool exportToCsv(ContactCursor& view, const ColumnList& list, const QList<int>& chosen, const QString& fileName,
                 QString* error, const std::function<bool(qint64, qint64)>& progress, const QLocale& locale) {
    try {
        std::unique_ptr<TableWriter> out = csvFormat().open(fileName, QString());
        if (!writeContactsTable(view, list, chosen, *out, progress, locale)) {
            // A cancelled export leaves no partial file that looks like a whole one.
            out.reset();
            // The writer was destroyed first because Windows does not delete a file that is still
            // open.
            QFile::remove(fileName);
            if (error) *error = kExportCancelled;
            return false;
        }
        // Inside the try block, so a failure while finishing is reported as a write error like one
        // while opening or writing rows.
        out->finish();
    } catch (const std::exception&) {
        if (error) *error = kExportWriteError;
        return false;
    }
    return true;
}

}  // namespace tarnwick
