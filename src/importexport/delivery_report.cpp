#include "importexport/delivery_report.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/translation.h"
#include "importexport/table_export.h"

namespace tarnwick {

namespace {

QList<ExportCell> cells(const DeliveryReportLine& line) {
    const auto text = [](const QString& value) { return ExportCell{value, value, CellKind::Text}; };
    // Code and attempts are numbers; everything else stays text.
    const auto number = [](int value) { return ExportCell{QString::number(value), value, CellKind::Number}; };
    return {text(line.email),
            text(line.name),
            text(line.skipped ? translate("пропущено") : line.sent ? translate("отправлено") : translate("не отправлено")),
            number(line.resultCode),
            text(line.resultText),
            text(line.reply),
            number(line.tries),
            text(line.at)};
}

bool goOn(const ReportProgress& progress, size_t done, size_t total) {
    return !progress || progress(static_cast<qint64>(done), static_cast<qint64>(total));
}

// The report into `path` in `format`; false when `progress` stopped it.
bool writeTable(const std::vector<DeliveryReportLine>& lines, const ExportFormat& format, const QString& groupName,
                const QString& path, const ReportProgress& progress) {
    std::unique_ptr<TableWriter> out = format.open(path, groupName);
    out->writeHeadings(deliveryReportHeadings());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!goOn(progress, i, lines.size())) return false;  // the writer's end closes the file
        out->writeRow(cells(lines[i]));
    }
    out->finish();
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
    // Written aside and put in place at the end: a report that was stopped
    // or failed half-way (a workbook is written only as it closes, also
    // then) is removed and leaves no half report at `path`.
    const QString aside = path + QStringLiteral(".part");
    bool written = false;
    try {
        written = writeTable(lines, exportFormatFor(path), groupName, aside, progress);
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
        throw std::runtime_error(("cannot rename the report to " + QFile::encodeName(path)).toStdString());
    }
    return true;
}

}  // namespace tarnwick
