// The CSV import: the analysis of a chosen file, the state of the import
// dialog (preview, header toggle, column choices), and writing the rows into
// the current group's contact table.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "base/errors.h"
#include "contacts/column_list.h"
#include "importexport/csv_reader.h"

namespace tarnwick {

class SqliteDb;

inline constexpr int kImportPreviewLines = 10;

struct ImportAnalysis {
    QStringList importLines;  // the file's first lines, at most kImportPreviewLines and a line of names
    QChar separator = u',';
    bool headerGuess = false;
    int emailColumn = 0;
    int nameChoice = 0;  // 0: "(Нет)", k: column k-1
};

// Reads the file and guesses the separator, the header, the address and the
// name column; what `format` gives is taken instead of guessed. Throws
// AppError with the operator's text (translated).
ImportAnalysis analyseImportFile(const QString& fileName, const CsvFormat& format = {});

struct ImportOptions {
    bool header = false;
    int emailColumn = 0;
    int nameColumn = -1;  // -1: no name column
    bool append = false;
    bool keepDuplicates = false;
    CsvFormat format;  // the file's encoding and separator; unset parts guessed
};

// What the import dialog shows and returns; its window only binds controls.
class ImportDialogState {
public:
    explicit ImportDialogState(const ImportAnalysis& analysis);

    // Preview: one column per field of the file's first line.
    int columnCount() const { return static_cast<int>(firstFields_.size()); }
    QStringList columnTitles() const;
    QList<int> columnWidths() const;
    QList<QStringList> previewRows() const;  // one per line of importLines
    QStringList importLines() const { return lines_; }
    QString headerLine() const { return headerLine_; }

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

    bool okEnabled() const { return columnCount() > 0; }
    // "ОК": empty when the dialog may close, otherwise the text to show.
    QString confirm() const;
    ImportOptions options() const;

private:
    QStringList lines_;
    QChar separator_;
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

// Progress in characters of the file; returning false stops the import and
// leaves the table as it was.
using ImportProgressFn = std::function<bool(qint64 done, qint64 total)>;

// Writes the file's rows into `tableName` (which must be a group's table) in
// one transaction. A replacing import rebuilds the table with one data
// column per CSV column and saves its new column list. The caller closes its
// views first and reopens them afterwards (unfiltered after a replacing
// import, as a group opens). Throws DbError (nothing changed) or
// ImportCancelled (nothing changed).
ImportOutcome importContacts(SqliteDb& db, const QString& tableName, const QString& fileName,
                             const ImportOptions& options, const ImportProgressFn& progress = {});

}  // namespace tarnwick
