// The suppression list as a file: every marked address (bounced, complained,
// unsubscribed) with its mark, date, status and reason, written out of one
// database and read into another, where it marks the address in every group.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace tarnwick {

class SqliteDb;

// The heading line of the file; the columns are read by position.
inline const QString kSuppressionCsvHeadings = QStringLiteral("address,mark,date,status,reason");

// `progress(done, total)` is told now and then; it cannot stop the work.
using SuppressionProgress = std::function<void(qint64 done, qint64 total)>;

// Writes the list (UTF-8 without a mark, CR LF, "," between fields, the
// heading line first); the number of addresses written. Throws AppError
// when the file cannot be written (what was written stays).
qint64 exportSuppressionList(SqliteDb& db, const QString& fileName, const SuppressionProgress& progress = {});

struct SuppressionImport {
    qint64 addresses = 0;   // lines taken onto the list
    qint64 refused = 0;     // lines without an address, or with a mark this program does not know
    qint64 rowsMarked = 0;  // contact rows in the groups that got the mark
};

// Reads such a file (UTF-8, UTF-16 with its mark or windows-1251; "," or
// ";"; a heading line is recognised by its first field not being an
// address): each address goes onto the list with its mark ("unsubscribed"
// when the line has none), and then every group's rows with an address on
// the list are marked, all in one transaction. Throws AppError when the file
// cannot be read.
SuppressionImport importSuppressionList(SqliteDb& db, const QString& fileName,
                                        const SuppressionProgress& progress = {});

// The operator's one line about each.
QString suppressionExportText(qint64 written, const QString& fileName);
QString suppressionImportText(const SuppressionImport& result);

}  // namespace tarnwick
