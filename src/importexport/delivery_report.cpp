#include "importexport/delivery_report.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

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

void writeCsv(const std::vector<DeliveryReportLine>& lines, const QString& path) {
    // Written aside and renamed: a failed write leaves no half report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
    auto put = [&file](const QStringList& values) {
        QStringList quoted;
        for (const QString& value : values) quoted << csvValue(value);
        file.write((quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
    };
    put(deliveryReportHeadings());
    for (const DeliveryReportLine& line : lines) put(cells(line));
    if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
}

struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const {
        if (workbook) workbook_close(workbook);
    }
};

void check(lxw_error error) {
    if (error != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(error));
}

void writeXlsx(const std::vector<DeliveryReportLine>& lines, const QString& groupName, const QString& path) {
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
        const QStringList values = cells(line);
        for (int c = 0; c < values.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            // Code and attempts are numbers; everything else stays text.
            if (c == 3 || c == 6)
                check(worksheet_write_number(sheet, row, col, values[c].toDouble(), nullptr));
            else if (!values[c].isEmpty())
                check(worksheet_write_string(sheet, row, col, values[c].toUtf8().constData(), nullptr));
        }
        ++row;
    }
    lxw_workbook* closing = workbook.release();
    check(workbook_close(closing));
}

}  // namespace

QStringList deliveryReportHeadings() {
    return {translate("Адрес"),      translate("Имя"),           translate("Результат"), translate("Код"),
            translate("Текст кода"), translate("Ответ сервера"), translate("Попыток"),   translate("Дата")};
}

void writeDeliveryReport(const std::vector<DeliveryReportLine>& lines, const QString& groupName,
                         const QString& path) {
    if (path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) writeXlsx(lines, groupName, path);
    else writeCsv(lines, path);
}

}  // namespace tarnwick
