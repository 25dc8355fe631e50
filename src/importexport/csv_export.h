// Export of the contacts in view: the chosen columns (data columns first,
// then status columns), their headings, and the CSV file.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>

#include "contacts/column_list.h"
#include "importexport/table_export.h"

namespace tarnwick {

class ContactCursor;

// Texts of the export menu, by whether a filter is on.
QString exportCsvMenuText(bool filtered);
QString exportSpreadsheetMenuText(bool filtered);
inline const QString kExportFieldsCaption = QStringLiteral("Выбор полей для экспорта");
inline const QString kExportWriteError = QStringLiteral("Ошибка при записи в файл.");
inline const QString kExportCancelled = QStringLiteral("Экспорт отменен. Файл не создан.");

// The chosen positions in export order: data columns (Email, Field...) in
// list order, then the others in list order.
QList<int> exportColumnOrder(const ColumnList& list, const QList<int>& chosen);

// A column's title without its letter and " - ".
QString exportHeading(const ColumnEntry& entry);

// A cell a spreadsheet program would run as a formula (it begins with "=",
// "+", "-", "@", TAB or CR) with an apostrophe in front; a value that is
// apostrophes before such a character gets one more, so that
// restoreCsvCell gives back every value exactly.
QString neutraliseCsvCell(const QString& value);
// The value neutraliseCsvCell was given: one leading apostrophe taken away
// where apostrophes lead to one of those characters; any other cell as it is.
QStringView restoreCsvCell(QStringView cell);

// The value neutralised as above, then in double quotes, inner quotes
// doubled, when it holds ",", '"', CR or LF; unchanged otherwise. Every CSV
// the program writes goes through it.
QString csvValue(const QString& value);

// A stored value as the CSV shows it: dates in the locale's short date
// format, times in its long time format, numbers in decimal, text as is.
QString exportDisplayText(const QString& field, const QVariant& value, const QLocale& locale = QLocale::system());

// The headings and one row per contact in view into any export format:
// every cell with its display text (exportDisplayText) and its stored value.
// False when `progress(done, total)`, asked every 1000 rows, returned false;
// the writer's exceptions go through, and the caller finishes the writer.
bool writeContactsTable(ContactCursor& view, const ColumnList& list, const QList<int>& chosen, TableWriter& out,
                        const std::function<bool(qint64, qint64)>& progress = {},
                        const QLocale& locale = QLocale::system());

// Writes the headings and one line per row in view (UTF-8, CR LF, no mark).
// False with *error = "Ошибка при записи в файл." when writing fails; the
// lines written so far stay. `progress(done, total)` may return false to
// cancel: the file is removed and *error is kExportCancelled.
bool exportToCsv(ContactCursor& view, const ColumnList& list, const QList<int>& chosen, const QString& fileName,
                 QString* error = nullptr, const std::function<bool(qint64, qint64)>& progress = {},
                 const QLocale& locale = QLocale::system());

}  // namespace tarnwick
