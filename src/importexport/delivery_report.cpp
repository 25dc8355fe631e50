#include "importexport/delivery_report.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/translation.h"
#include "importexport/csv_export.h"
#include "importexport/xlsx_export.h"

namespace tarnwick {

namespace {

QStringList cells(const DeliveryReportLine& line) {
    return {line.email,
            line.name,
            line.skipped ? translate("пропущено") : line.sent ? translate("отправлено") : translate("не отправлено"),
            QString::number(line.resultCode),
            line.resultText,
            line.reply,
            QString::number(line.tries),
            line.at};
}

bool goOn(const ReportProgress& progress, size_t done, size_t total) {
    return !progress || progress(static_cast<qint64>(done), static_cast<qint64>(total));
}

bool writeCsv(const std::vector<DeliveryReportLine>& lines, const QString& path, const ReportProgress& progress) {
    // Written aside and renamed: a failed write leaves no half report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
    auto put = [&file](const QStringList& values) {
        QStringList quoted;
        for (const QString& value : values) quoted << csvValue(value);
        file.write((quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
    };
    put(deliveryReportHeadings());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!goOn(progress, i, lines.size())) {
            file.cancelWriting();
            return false;
        }
        put(cells(lines[i]));
    }
    if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
    goOn(progress, lines.size(), lines.size());
    return true;
}

struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const {
        if (workbook) workbook_close(workbook);
    }
};

void check(lxw_error error) {
    if (error != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(error));
}

// The workbook is written under `path`; the caller puts it in place.
bool writeXlsx(const std::vector<DeliveryReportLine>& lines, const QString& groupName, const QString& path,
               const ReportProgress& progress) {
    const QByteArray tmpdir = QFile::encodeName(QDir::tempPath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpdir.constData());
    options.use_zip64 = LXW_TRUE;
    const QByteArray fileName = QFile::encodeName(path);
    lxw_workbook* raw = workbook_new_opt(fileName.constData(), &options);
    if (!raw) throw std::runtime_error("cannot create the workbook");
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(raw);
    const QByteArray sheetName = sanitiseSheetName(groupName).toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(raw, sheetName.constData());
    if (!sheet) throw std::runtime_error("cannot add the worksheet");
    lxw_format* bold = workbook_add_format(raw);
    format_set_bold(bold);
    const QStringList headings = deliveryReportHeadings();
    for (int c = 0; c < headings.size(); ++c)
        check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c].toUtf8().constData(), bold));
    lxw_row_t row = 1;
    for (const DeliveryReportLine& line : lines) {
        if (!goOn(progress, row - 1, lines.size())) return false;  // the closer ends the workbook
        const QStringList values = cells(line);
        for (int c = 0; c < values.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            // Code and attempts are numbers; everything else stays text.
            if (c == 3 || c == 6)
                check(worksheet_write_number(sheet, row, col, values[c].toDouble(), nullptr));
            else if (!values[c].isEmpty())
                check(worksheet_write_string(sheet, row, col, spreadsheetCellText(values[c]).toUtf8().constData(),
                                             nullptr));
        }
        ++row;
    }
    lxw_workbook* closing = workbook.release();
    check(workbook_close(closing));
    goOn(progress, lines.size(), lines.size());
    return true;
}

}  // namespace

QStringList deliveryReportHeadings() {
    return {translate("Адрес"),      translate("Имя"),           translate("Результат"), translate("Код"),
            translate("Текст кода"), translate("Ответ сервера"), translate("Попыток"),   translate("Дата")};
}

bool writeDeliveryReport(const std::vector<DeliveryReportLine>& lines, const QString& groupName,
                         const QString& path, const ReportProgress& progress) {
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) return writeCsv(lines, path, progress);
    // The library writes its file only as the workbook closes, also when it
    // was stopped half-way: aside, and removed unless it was finished.
    const QString aside = path + QStringLiteral(".part");
    bool written = false;
    try {
        written = writeXlsx(lines, groupName, aside, progress);
    } catch (...) {
        QFile::remove(aside);
        throw;
    }
    if (!written) {
        QFile::remove(aside);
        return false;
    }
    // rename(2) replaces an older report in one step: there is never no file.
    if (::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(aside);
        throw std::runtime_error(("cannot rename the workbook to " + QFile::encodeName(path)).toStdString());
    }
    return true;
}

}  // namespace tarnwick
