// The import of contacts: the analysis of a chosen file (CSV, a spreadsheet's
// sheet or an address book, read through ImportReader), the state of the
// import dialog (preview, header toggle, column choices), and writing the
// rows into the current group's contact table.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "base/errors.h"
#include "contacts/column_list.h"
#include "importexport/import_reader.h"
#include "importexport/spreadsheet_reader.h"

namespace tarnwick {

class SqliteDb;

inline constexpr int kImportPreviewLines = 10;

struct ImportAnalysis {
    QStringList importLines;  // a CSV file's first lines, at most kImportPreviewLines and a line of names
    QChar separator = u',';
    bool headerGuess = false;
    int emailColumn = 0;
    int nameChoice = 0;  // 0: "(Нет)", k: column k-1

    ImportFileKind kind = ImportFileKind::Csv;
    QList<QStringList> rows;              // the first rows cut into fields (a CSV file: importLines)
    QList<QStringList> firstAddressRows;  // an address book's rows with only each card's preferred address
    ImportReading reading;                // the sheet, its width and rows
    std::vector<int> addressColumns;      // columns a known header line names as addresses, in order
    std::vector<SpreadsheetSheet> sheets; // a spreadsheet's sheets
};

// Reads the file's first rows and guesses the header, the address and the
// name column (a CSV file: the separator too; a spreadsheet: of its first
// sheet, after one pass over the file); what `format` gives of a CSV file is
// taken instead of guessed. Throws AppError with the operator's text
// (translated), ImportCancelled when `progress` says stop.
ImportAnalysis analyseImportFile(const QString& fileName,
                                 const std::function<bool(qint64, qint64)>& progress = {},
                                 const CsvFormat& format = {});

// The analysis of another sheet of the file `analysis` was made from.
ImportAnalysis analyseSheet(const ImportAnalysis& analysis, int sheet);

// The header lines of the contact exports of Google Contacts and Outlook:
// the columns named as addresses ("E-mail 1 - Value", "E-mail Address", ...),
// in order, and the name column ("First Name", ...; -1 when none).
std::vector<int> knownAddressColumns(const QStringList& header);
int knownNameColumn(const QStringList& header);

struct ImportOptions {
    bool header = false;
    int emailColumn = 0;
    int nameColumn = -1;  // -1: no name column
    bool append = false;
    bool keepDuplicates = false;
    ImportReading reading;
    // Where the address column is empty, the first of these that is not.
    std::vector<int> moreAddressColumns;
};

// What the import dialog shows and returns; its window only binds controls.
class ImportDialogState {
public:
    explicit ImportDialogState(const ImportAnalysis& analysis);

    // Preview: one column per field of the file's first line.
    int columnCount() const { return static_cast<int>(firstFields_.size()); }
    QStringList columnTitles() const;
    QList<int> columnWidths() const;
    QList<QStringList> previewRows() const;  // the rows shown (without the header line while it is on)
    QStringList importLines() const;
    QString headerLine() const { return headerLine_; }
    ImportFileKind kind() const { return kind_; }

    bool header() const { return header_; }
    void setHeader(bool on);

    QStringList emailItems() const { return columnTitles(); }
    QStringList nameItems() const;  // "(Нет)", then the column titles
    int emailColumn() const { return emailColumn_; }
    void setEmailColumn(int column) { emailColumn_ = column; }
    int nameChoice() const { return nameChoice_; }
    void setNameChoice(int choice) { nameChoice_ = choice; }

    // The append option is offered only when the group already has contacts.
    void setTableHasRows(bool hasRows);
    bool appendEnabled() const { return appendEnabled_; }
    bool append() const { return append_ && appendEnabled_; }
    void setAppend(bool on) { append_ = on; }
    bool keepDuplicates() const { return keepDuplicates_; }
    void setKeepDuplicates(bool on) { keepDuplicates_ = on; }
    // An address book: one contact per address of a card, or only the
    // preferred one.
    bool everyAddress() const { return reading_.everyAddress; }
    void setEveryAddress(bool on) { reading_.everyAddress = on; }

    bool okEnabled() const { return columnCount() > 0; }
    // "ОК": empty when the dialog may close, otherwise the text to show.
    QString confirm() const;
    ImportOptions options() const;

private:
    ImportFileKind kind_;
    QStringList lines_;  // with the header line, if any
    QList<QStringList> rows_;
    QList<QStringList> firstAddressRows_;
    ImportReading reading_;
    std::vector<int> addressColumns_;
    QStringList firstFields_;
    QString headerLine_;
    QStringList headerFields_;
    bool header_ = false;
    int emailColumn_ = -1;
    int nameChoice_ = 0;
    bool appendEnabled_ = false;
    bool append_ = false;
    bool keepDuplicates_ = false;
};

struct ImportOutcome {
    bool loaded = false;        // the file could be read and had lines
    bool tableReplaced = false;
    qint64 rowsAdded = 0;
    qint64 rowsDropped = 0;     // refused by the table (duplicate address, ...)
    qint64 linesSkipped = 0;    // blank or too short
    qint64 rowsSuppressed = 0;  // left marked (the address is on the suppression list) that were not before
    ColumnList columns;         // the new list after a replacing import
};

// What the operator is told of the rows marked by the suppression list;
// empty when none was.
QString suppressedImportText(const ImportOutcome& outcome);

// Progress in the reader's steps (a CSV file's bytes, a sheet's rows);
// returning false stops the import and leaves the table as it was.
using ImportProgressFn = std::function<bool(qint64 done, qint64 total)>;

// Writes the file's rows into `tableName` (which must be a group's table) in
// one transaction, reading the file once through the ImportReader of its
// kind. A replacing import rebuilds the table with one data column per
// column of the file's first row and saves its new column list. The caller closes its
// views first and reopens them afterwards (unfiltered after a replacing
// import, as a group opens). Throws DbError (nothing changed) or
// ImportCancelled (nothing changed).
ImportOutcome importContacts(SqliteDb& db, const QString& tableName, const QString& fileName,
                             const ImportOptions& options, const ImportProgressFn& progress = {});

}  // namespace tarnwick
