/*
 * Writes tables of cells to CSV or .xlsx files behind one interface. exportFormatFor picks an
 * entry by the ending of the file name, and that entry's open function builds the writer. A writer
 * expects the headings first, then the rows in order, then one call of finish, after which it
 * takes no more. The CSV writer uses a cell's text, while the workbook writer uses its stored
 * value and kind. Failed writes surface as std::runtime_error.
 */
#include "importexport/table_export.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTime>

#include <xlsxwriter.h>

#include <stdexcept>

#include "contacts/schema.h"
#include "importexport/csv_export.h"
#include "importexport/xlsx_export.h"

namespace tarnwick {

namespace {

// UTF-8, CR LF, no byte-order mark; every value through csvValue.
class CsvWriter : public TableWriter {
public:
    explicit CsvWriter(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(file_.errorString().toStdString());
    }
    void writeHeadings(const QStringList& headings) override {
        QStringList values;
        for (const QString& heading : headings) values << csvValue(heading);
        writeLine(values);
    }
    void writeRow(const QList<ExportCell>& cells) override {
        // The list is a member so that it can be reused from row to row; it has to be emptied
        // first, or a row would repeat the cells before it.
        values_.clear();
        for (const ExportCell& cell : cells) values_ << csvValue(cell.text);
        writeLine(values_);
    }
    void finish() override {
        // QFile buffers its writes, so a full disk may show only on flushing or closing; both are
        // checked.
        if (!file_.flush()) throw std::runtime_error(file_.errorString().toStdString());
        file_.close();
        if (file_.error() != QFileDevice::NoError) throw std::runtime_error(file_.errorString().toStdString());
    }

private:
    void writeLine(const QStringList& values) {
        const QByteArray line = (values.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
        // A short write counts as a failure too, since it would leave a line cut in the middle.
        if (file_.write(line) != line.size()) throw std::runtime_error(file_.errorString().toStdString());
    }

    QFile file_;
    QStringList values_;
};

// Runs when a writer is destroyed without finish, also when its constructor throws after the
// workbook was made. workbook_close is what frees the library's memory, but it also writes the
// file, so an abandoned writer can still leave one at its path. The error code is dropped because
// throwing from a destructor would end the program.
struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const {
        if (workbook) workbook_close(workbook);
    }
};

// Turns the library's error codes into exceptions; `what` names the step in front of the library's
// own message.
void check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(
            (QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromUtf8(lxw_strerror(error))).toStdString());
}

// One sheet, bold headings, dates and times and numbers as such, text
// always as text ("=1+1" or "007" stay exactly as typed). The library
// writes the file only as the workbook closes.
class XlsxWriter : public TableWriter {
public:
    XlsxWriter(const QString& path, const QString& sheetName) {
        const QByteArray tmpdir = QFile::encodeName(QDir::tempPath());
        lxw_workbook_options options{};
        // In this mode the library holds only the current row, and a row once left cannot be
        // written again. Headings in row 0 and a row_ that only grows keep to that order.
        options.constant_memory = LXW_TRUE;  // rows go straight to disk: a large table costs no memory
        options.tmpdir = const_cast<char*>(tmpdir.constData());
        options.use_zip64 = LXW_TRUE;
        const QByteArray fileName = QFile::encodeName(path);
        workbook_.reset(workbook_new_opt(fileName.constData(), &options));
        if (!workbook_) throw std::runtime_error("cannot create the workbook");
        const QByteArray name = sanitiseSheetName(sheetName).toUtf8();
        sheet_ = workbook_add_worksheet(workbook_.get(), name.constData());
        if (!sheet_) throw std::runtime_error("cannot add the worksheet");
        bold_ = workbook_add_format(workbook_.get());
        format_set_bold(bold_);
        dateFormat_ = workbook_add_format(workbook_.get());
        format_set_num_format(dateFormat_, "dd.mm.yyyy");
        timeFormat_ = workbook_add_format(workbook_.get());
        format_set_num_format(timeFormat_, "hh:mm:ss");
    }
    void writeHeadings(const QStringList& headings) override {
        for (int c = 0; c < headings.size(); ++c) {
            const QByteArray heading = spreadsheetCellText(headings[c]).toUtf8();
            check(worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(c), heading.constData(), bold_),
                  "heading");
        }
    }
    void writeRow(const QList<ExportCell>& cells) override {
        for (int c = 0; c < cells.size(); ++c) writeCell(static_cast<lxw_col_t>(c), cells[c]);
        ++row_;
    }
    // The pointer is released before closing because workbook_close frees the workbook even when
    // it fails; otherwise WorkbookCloser would close it a second time. The sheet and format
    // pointers are dead from here on.
    void finish() override { check(workbook_close(workbook_.release()), "saving the workbook"); }

private:
    void writeCell(lxw_col_t col, const ExportCell& cell) {
        const QVariant& value = cell.value;
        // An empty value leaves the cell out altogether, so it stays blank in the sheet whatever
        // its kind.
        if (!value.isValid() || value.isNull() || value.toString().isEmpty()) return;
        switch (cell.kind) {
        case CellKind::Date: {
            // A value that does not parse as its kind leaves the switch by break and is written as
            // text below, so odd stored data is still exported.
            const QDate date = QDate::fromString(value.toString(), kDateFormat);
            if (date.isValid()) {
                lxw_datetime when{date.year(), date.month(), date.day(), 0, 0, 0.0};
                check(worksheet_write_datetime(sheet_, row_, col, &when, dateFormat_), "date");
                return;
            }
            break;
        }
        case CellKind::Time: {
            const QTime time = QTime::fromString(value.toString(), kTimeFormat);
            if (time.isValid()) {
                // With the date part zero the library stores just the fraction of a day: 06:00:00
                // becomes 0.25, shown through timeFormat_.
                lxw_datetime when{0, 0, 0, time.hour(), time.minute(), static_cast<double>(time.second())};
                check(worksheet_write_datetime(sheet_, row_, col, &when, timeFormat_), "time");
                return;
            }
            break;
        }
        case CellKind::Number: {
            bool ok = false;
            const double number = value.toString().toDouble(&ok);
            if (ok) {
                check(worksheet_write_number(sheet_, row_, col, number, nullptr), "number");
                return;
            }
            break;
        }
        case CellKind::Text:
            break;
        }
        const QByteArray text = spreadsheetCellText(value.toString()).toUtf8();
        check(worksheet_write_string(sheet_, row_, col, text.constData(), nullptr), "cell");
    }

    // Owns the sheet and the formats below as well; those raw pointers are valid only while it is
    // open and must not be freed separately.
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook_;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* dateFormat_ = nullptr;
    lxw_format* timeFormat_ = nullptr;
    // The next row to write, counted from 0; row 0 is kept for the headings even if none are
    // written.
    lxw_row_t row_ = 1;
};

// Gives writers with different constructors one function signature for the format table: a class
// that takes a sheet name receives it, for any other the name is dropped.
template <typename Writer>
std::unique_ptr<TableWriter> openWriter(const QString& path, const QString& sheetName) {
    if constexpr (std::is_constructible_v<Writer, const QString&, const QString&>)
        return std::make_unique<Writer>(path, sheetName);
    else
        return std::make_unique<Writer>(path);
}

}  // namespace

const std::vector<ExportFormat>& exportFormats() {
    // Built once and kept until the program ends, so the references handed out below stay valid.
    static const std::vector<ExportFormat> formats{
        {QStringLiteral("csv"), &openWriter<CsvWriter>},
        {QStringLiteral("xlsx"), &openWriter<XlsxWriter>},
    };
    return formats;
}

const ExportFormat& exportFormatFor(const QString& path) {
    for (const ExportFormat& format : exportFormats()) {
        // The dot is part of the match: "list.XLSX" is a workbook, while "list.csv.bak" or a name
        // without a dot falls to the first format.
        if (path.endsWith(QLatin1Char('.') + format.extension, Qt::CaseInsensitive)) return format;
    }
    return exportFormats().front();
}

// Both look their entry up by extension; if it were taken out of the table, they would quietly
// return the first format instead.
const ExportFormat& csvFormat() { return exportFormatFor(QStringLiteral(".csv")); }
const ExportFormat& spreadsheetFormat() { return exportFormatFor(QStringLiteral(".xlsx")); }

}  // namespace tarnwick
