// The delivery report of a mailing run: one line per contact (address, name,
// outcome, result code and its text, the server's reply, attempts, date), as
// CSV or as an .xlsx workbook, for an operator to hand on or to fix addresses.
#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tarnwick {

struct DeliveryReportLine {
    QString email;
    QString name;
    bool sent = false;
    bool skipped = false;  // left out: the address bounced or asked to leave
    int resultCode = 0;
    QString resultText;  // the code's operator text
    QString reply;       // the server's last reply
    int tries = 0;       // attempts made, the last one included
    QString at;          // "yyyy-MM-dd HH:mm:ss"
};

// The headings of the report's columns, translated.
QStringList deliveryReportHeadings();

// Told the lines written so far and the total; false stops the writing.
using ReportProgress = std::function<bool(qint64 done, qint64 total)>;

// Writes the report to `path` in the export format of its extension
// (exportFormatFor: an .xlsx workbook for ".xlsx", case ignored; CSV,
// UTF-8 and CR LF, otherwise). The file is written
// aside and put in place at the end, so a report stopped by `progress`
// (false returned) or a failed one leaves nothing at `path` but what was
// there before. Throws std::runtime_error with the reason when the file
// cannot be written.
bool writeDeliveryReport(const std::vector<DeliveryReportLine>& lines, const QString& groupName,
                         const QString& path, const ReportProgress& progress = {});

}  // namespace tarnwick
