// The delivery report of a mailing run: one line per contact (address, name,
// outcome, result code and its text, the server's reply, attempts, date), as
// CSV or as an .xlsx workbook, for an operator to hand on or to fix addresses.
#pragma once
#include <QString>
#include <QStringList>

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

// Writes the report to `path`: an .xlsx workbook when the name ends in
// ".xlsx" (case ignored), CSV (UTF-8, CR LF) otherwise. Throws
// std::runtime_error with the reason when the file cannot be written.
void writeDeliveryReport(const std::vector<DeliveryReportLine>& lines, const QString& groupName,
                         const QString& path);

}  // namespace tarnwick
