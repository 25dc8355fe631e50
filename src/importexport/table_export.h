// One interface for every export file format: a table of cells written row
// by row, whatever the rows are (contacts, a delivery report). A new format
// is one TableWriter class and one line in exportFormats().
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace tarnwick {

// What a typed format (a spreadsheet) makes of a cell; a text format (CSV)
// writes `text` whatever the kind.
enum class CellKind { Text, Date, Time, Number };

struct ExportCell {
    QString text;    // the cell as a text format shows it
    QVariant value;  // the stored value: a date in kDateFormat, a time in kTimeFormat, a number
    CellKind kind = CellKind::Text;
};

// Writes one file. Every call throws std::runtime_error with the reason when
// the file cannot be written; what was written so far stays where it is
// (the caller places or removes the file).
class TableWriter {
public:
    virtual ~TableWriter() = default;
    virtual void writeHeadings(const QStringList& headings) = 0;
    virtual void writeRow(const QList<ExportCell>& cells) = 0;
    // Completes the file and closes it.
    virtual void finish() = 0;
};

struct ExportFormat {
    QString extension;  // without the dot, lower case
    // Creates the file at `path`; `sheetName` names the table where the format has names.
    std::unique_ptr<TableWriter> (*open)(const QString& path, const QString& sheetName);
};

// Every format, the first the default.
const std::vector<ExportFormat>& exportFormats();
// The format of a file name's extension (case ignored); the default for any other.
const ExportFormat& exportFormatFor(const QString& path);
const ExportFormat& csvFormat();
const ExportFormat& spreadsheetFormat();

}  // namespace tarnwick
