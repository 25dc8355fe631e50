/*
 * Turns a file to import into rows of fields, with one reader for each kind of file behind a
 * common interface. openImportReader picks the reader by the file's extension, and the reader
 * opens nothing until forEachRow is called. Each forEachRow hands its rows to visit one by one, as
 * views into buffers that the next row may reuse, so a visitor must copy what it wants to keep.
 * Reading ends early when visit or progress returns false.
 */
#include "importexport/import_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "base/errors.h"
#include "base/translation.h"
#include "importexport/csv_export.h"
#include "importexport/csv_reader.h"
#include "importexport/spreadsheet_reader.h"
#include "importexport/vcard_reader.h"

namespace tarnwick {

namespace {

// A CSV file: the separator is guessed from its first line unless given.
class CsvImportReader : public ImportReader {
public:
    CsvImportReader(QString fileName, CsvFormat format) : fileName_(std::move(fileName)), format_(format) {}

    bool forEachRow(const RowFn& visit, const ProgressFn& progress) override {
        bool first = true;
        QChar separator = u',';
        qint64 lineNumber = 0;
        std::vector<QStringView> fields;
        std::vector<QChar> scratch;
        const bool read = forEachCsvFileLine(
            fileName_,
            [&](QStringView line, qint64 offset, qint64 size) {
                if (first) {
                    // Settled once for the whole file: a first line "a;b,c;d" has two semicolons
                    // to one comma, so every later line is cut at ";" too.
                    separator = format_.separator.isNull() ? detectSeparator(line) : format_.separator;
                    first = false;
                }
                if (progress && ++lineNumber % 4096 == 0 && !progress(offset, size)) return false;
                if (isBlankCsvLine(line)) {
                    // The vector still holds the previous line's views, and a blank row must come
                    // as no fields.
                    fields.clear();
                } else {
                    splitCsvLineViews(line, separator, fields, scratch);
                    // Our own export's apostrophes before formula characters go again.
                    for (QStringView& field : fields) field = restoreCsvCell(field);
                }
                return visit(fields);
            },
            format_.encoding);
        return read;
    }

private:
    QString fileName_;
    CsvFormat format_;
};

class SpreadsheetImportReader : public ImportReader {
public:
    SpreadsheetImportReader(QString fileName, const ImportReading& reading)
        : fileName_(std::move(fileName)), reading_(reading) {}

    bool forEachRow(const RowFn& visit, const ProgressFn& progress) override {
        // When the first reading left a usable spool in the details, the rows are replayed from
        // it; otherwise the library reads the file again. The result, false after a stop, is
        // dropped because false from this method means an unreadable file; such failures come as
        // exceptions here.
        forEachSpreadsheetRow(fileName_, reading_.sheet, reading_.columns, reading_.rows, reading_.details, visit,
                              progress);
        return true;
    }

private:
    QString fileName_;
    ImportReading reading_;
};

// An address book: a first row of column titles, then the cards' rows.
class AddressBookImportReader : public ImportReader {
public:
    AddressBookImportReader(QString fileName, const ImportReading& reading)
        : fileName_(std::move(fileName)), everyAddress_(reading.everyAddress) {}

    bool forEachRow(const RowFn& visit, const ProgressFn& progress) override {
        QFile file(fileName_);
        if (!file.open(QIODevice::ReadOnly)) return false;
        const qint64 size = file.size();
        QByteArray owned;
        QByteArrayView bytes;
        if (size > 0) {
            if (uchar* mapped = file.map(0, size)) {
                bytes = QByteArrayView(reinterpret_cast<const char*>(mapped), size);
            } else {
                // The view does not own its bytes, so this copy has to live as long as the
                // reading, just as a mapping needs the file object to stay.
                owned = file.readAll();
                bytes = owned;
            }
        }
        std::vector<QStringView> fields;
        auto pass = [&](const QStringList& row) {
            fields.clear();
            for (const QString& f : row) fields.push_back(f);
            return visit(fields);
        };
        // The titles go out before any card is read, so visit has already had one row if the check
        // for cards below throws.
        if (!pass(vcardColumnTitles())) return true;
        std::vector<QStringList> rows;
        qint64 cards = 0;
        const qint64 found = readVCards(bytes, [&](const VCard& card, qint64 offset) {
            rows.clear();
            vcardRows(card, everyAddress_, rows);
            for (const QStringList& row : rows)
                if (!pass(row)) return false;
            // Counted per card, not per row, and only after all the card's rows have been passed
            // on.
            return !(progress && ++cards % 1024 == 0 && !progress(offset, size));
        });
        if (found == 0)
            throw AppError(translate(QStringLiteral("В файле «%1» нет ни одной карточки vCard."))
                               .arg(QFileInfo(fileName_).fileName()));
        return true;
    }

private:
    QString fileName_;
    bool everyAddress_;
};

}  // namespace

// Only the part after the last dot counts, in any case: "List.XLSX" is a spreadsheet,
// "book.vcf.csv" and a name without a dot are CSV. The content is not looked at.
ImportFileKind importFileKindOf(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("ods")) return ImportFileKind::Spreadsheet;
    if (suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard")) return ImportFileKind::AddressBook;
    return ImportFileKind::Csv;
}

std::unique_ptr<ImportReader> openImportReader(const QString& fileName, const ImportReading& reading) {
    switch (importFileKindOf(fileName)) {
    case ImportFileKind::Spreadsheet:
        return std::make_unique<SpreadsheetImportReader>(fileName, reading);
    case ImportFileKind::AddressBook:
        return std::make_unique<AddressBookImportReader>(fileName, reading);
    case ImportFileKind::Csv:
        break;
    }
    return std::make_unique<CsvImportReader>(fileName, reading.format);
}

}  // namespace tarnwick
