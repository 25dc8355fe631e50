// The rows of a file to import, whatever its kind: the lines of a CSV file
// cut into fields, the rows of a spreadsheet's sheet, the cards of an
// address book. The import and its analysis read every kind through this,
// so the window and the command line import the same way.
#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

#include "importexport/csv_reader.h"
#include "importexport/spreadsheet_reader.h"

namespace tarnwick {

enum class ImportFileKind { Csv, Spreadsheet, AddressBook };

// By the file's extension: .xlsx and .ods are spreadsheets, .vcf and
// .vcard address books, anything else CSV.
ImportFileKind importFileKindOf(const QString& fileName);

// What is chosen about reading a file, beside its columns.
struct ImportReading {
    int sheet = 0;             // a spreadsheet's sheet (0 = first)
    int columns = 0;           // a spreadsheet's width: shorter rows are filled up to it
    qint64 rows = 0;           // a spreadsheet's rows, for the progress
    SpreadsheetDetails details;  // what the first reading of a spreadsheet learnt
    bool everyAddress = true;  // an address book: one contact per address of a card
    CsvFormat format;          // a CSV file's encoding and separator; unset parts guessed
};

class ImportReader {
public:
    virtual ~ImportReader() = default;
    // A row's fields; a blank row comes as no fields. False stops.
    using RowFn = std::function<bool(const std::vector<QStringView>& fields)>;
    // Where the reading is; false stops.
    using ProgressFn = std::function<bool(qint64 done, qint64 total)>;

    // Every row from the first. False when the file can no longer be read
    // (a CSV file gone). Throws AppError naming the file when its content
    // cannot be read.
    virtual bool forEachRow(const RowFn& visit, const ProgressFn& progress) = 0;
};

std::unique_ptr<ImportReader> openImportReader(const QString& fileName, const ImportReading& reading = {});

}  // namespace tarnwick
