// The unsubscribes that the operator's web page collected (one per line: a
// contact's token from the one-click address, or an address), marked in
// every group and kept on the suppression list.
#pragma once

#include <QString>

namespace tarnwick {

class SqliteDb;

struct UnsubscribeImport {
    int tokens = 0;     // valid tokens of existing contacts
    int addresses = 0;  // addresses
    int refused = 0;    // lines that are neither (a forged or stale token, too)
    int marked = 0;     // contact rows that got the mark
};

// Throws AppError when the file cannot be read.
UnsubscribeImport importUnsubscribes(SqliteDb& db, const QString& fileName);

// The operator's one line about it.
QString unsubscribeImportText(const UnsubscribeImport& result);

}  // namespace tarnwick
