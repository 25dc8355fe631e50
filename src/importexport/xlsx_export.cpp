#include "importexport/xlsx_export.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>
#include <QTime>
#include <QUrl>

#include <xlsxwriter.h>

#include <memory>
#include <stdexcept>

#include "contacts/contact_cursor.h"
#include "contacts/schema.h"
#include "importexport/csv_export.h"

namespace tarnwick {

namespace {

constexpr qsizetype kMaxSheetName = 31;

struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const {
        if (workbook) workbook_close(workbook);
    }
};

[[noreturn]] void fail(const QString& what, lxw_error error) {
    throw std::runtime_error((what + QStringLiteral(": ") + QString::fromUtf8(lxw_strerror(error))).toStdString());
}

void check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR) fail(QString::fromLatin1(what), error);
}

enum class CellKind { Text, Date, Time, Number };

CellKind kindOf(const QString& field) {
    if (field.compare(kColSentDate, Qt::CaseInsensitive) == 0) return CellKind::Date;
    if (field.compare(kColSentTime, Qt::CaseInsensitive) == 0) return CellKind::Time;
    if (field.compare(kColSent, Qt::CaseInsensitive) == 0) return CellKind::Number;
    return CellKind::Text;
}

}  // namespace

QString sanitiseSheetName(const QString& groupName) {
    QString name;
    for (const QChar c : groupName) {
        const bool forbidden = c == u'[' || c == u']' || c == u':' || c == u'*' || c == u'?' || c == u'/' ||
                               c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
        name += forbidden ? QChar(u'_') : c;
    }
    // Cut by characters, never inside a surrogate pair.
    qsizetype units = 0;
    int characters = 0;
    while (units < name.size() && characters < kMaxSheetName) {
        units += (name[units].isHighSurrogate() && units + 1 < name.size()) ? 2 : 1;
        ++characters;
    }
    name.truncate(units);
    if (name.startsWith(u'\'')) name[0] = u'_';
    if (name.endsWith(u'\'')) name[name.size() - 1] = u'_';
    if (name.trimmed().isEmpty()) name = QStringLiteral("Sheet1");
    return name;
}

QString spreadsheetCellText(const QString& text) {
    if (text.size() <= kMaxCellText) return text;
    qsizetype keep = kMaxCellText - 1;
    if (text[keep - 1].isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

OpenFileFn desktopFileOpener() {
    return [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

void writeContactsWorkbook(ContactCursor& view, const ColumnList& list, const QList<int>& chosen,
                           const QString& groupName, const QString& path,
                           const std::function<bool(qint64, qint64)>& progress) {
    const QByteArray tmpdir = QFile::encodeName(QDir::tempPath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go straight to disk: a large group costs no memory
    options.tmpdir = const_cast<char*>(tmpdir.constData());
    options.use_zip64 = LXW_TRUE;
    const QByteArray fileName = QFile::encodeName(path);
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new_opt(fileName.constData(), &options));
    if (!workbook) throw std::runtime_error("cannot create the workbook");

    const QByteArray sheetName = sanitiseSheetName(groupName).toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), sheetName.constData());
    if (!sheet) throw std::runtime_error("cannot add the worksheet");
    lxw_format* bold = workbook_add_format(workbook.get());
    format_set_bold(bold);
    lxw_format* dateFormat = workbook_add_format(workbook.get());
    format_set_num_format(dateFormat, "dd.mm.yyyy");
    lxw_format* timeFormat = workbook_add_format(workbook.get());
    format_set_num_format(timeFormat, "hh:mm:ss");

    const QList<int> order = exportColumnOrder(list, chosen);
    for (int c = 0; c < order.size(); ++c) {
        const QByteArray heading = spreadsheetCellText(exportHeading(list[static_cast<size_t>(order[c])])).toUtf8();
        check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), heading.constData(), bold), "heading");
    }

    view.refresh();
    const qint64 total = view.count();
    for (qint64 row = 0; row < total; ++row) {
        const auto sheetRow = static_cast<lxw_row_t>(row + 1);
        for (int c = 0; c < order.size(); ++c) {
            const QString& field = list[static_cast<size_t>(order[c])].fieldName;
            const QVariant value = view.valueAt(row, field);
            if (!value.isValid() || value.isNull() || value.toString().isEmpty()) continue;
            const auto col = static_cast<lxw_col_t>(c);
            switch (kindOf(field)) {
            case CellKind::Date: {
                const QDate date = QDate::fromString(value.toString(), kDateFormat);
                if (date.isValid()) {
                    lxw_datetime when{date.year(), date.month(), date.day(), 0, 0, 0.0};
                    check(worksheet_write_datetime(sheet, sheetRow, col, &when, dateFormat), "date");
                    continue;
                }
                break;
            }
            case CellKind::Time: {
                const QTime time = QTime::fromString(value.toString(), kTimeFormat);
                if (time.isValid()) {
                    lxw_datetime when{0, 0, 0, time.hour(), time.minute(), static_cast<double>(time.second())};
                    check(worksheet_write_datetime(sheet, sheetRow, col, &when, timeFormat), "time");
                    continue;
                }
                break;
            }
            case CellKind::Number: {
                bool ok = false;
                const double number = value.toString().toDouble(&ok);
                if (ok) {
                    check(worksheet_write_number(sheet, sheetRow, col, number, nullptr), "number");
                    continue;
                }
                break;
            }
            case CellKind::Text:
                break;
            }
            // A string cell: "=1+1" or "007" stay exactly as typed.
            const QByteArray text = spreadsheetCellText(value.toString()).toUtf8();
            check(worksheet_write_string(sheet, sheetRow, col, text.constData(), nullptr), "cell");
        }
        if (progress && row % 1000 == 999 && !progress(row + 1, total)) break;
    }
    lxw_error closed = workbook_close(workbook.release());
    check(closed, "saving the workbook");
}

QString exportToSpreadsheet(ContactCursor& view, const ColumnList& list, const QList<int>& chosen,
                            const QString& groupName, const OpenFileFn& open,
                            const std::function<bool(qint64, qint64)>& progress) {
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tarnwick-export-XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error("cannot create a temporary folder");
    const QString path = folder.filePath(sanitiseSheetName(groupName) + QStringLiteral(".xlsx"));
    // Until the workbook is whole the folder goes with `folder`: a failed
    // export leaves no contacts behind in the temporary folder.
    writeContactsWorkbook(view, list, chosen, groupName, path, progress);
    // The spreadsheet program reads the file after we return.
    folder.setAutoRemove(false);
    if (open) open(path);
    return path;
}

}  // namespace tarnwick
