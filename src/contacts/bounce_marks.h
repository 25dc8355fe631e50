// The marks that bounces and unsubscribe requests leave on contacts: which
// contacts a mailing leaves out, and how a mark is set, counted and cleared.
// A notice names an address, not a group, so it marks that address in every
// group's table.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick {

class SqliteDb;

// Stored in BounceMark; 0 (or empty) is no mark.
// A complaint (a feedback-loop report that the contact called the message
// spam) is never mailed again, like an unsubscribe.
enum class BounceMark : int { None = 0, Bounced = 1, SoftBounced = 2, Unsubscribed = 3, Complained = 4 };

// Temporary failures on as many different days mark the contact.
inline constexpr int kSoftBounceLimit = 3;

struct BounceNotice {
    enum class Kind { Permanent, Temporary, Unsubscribe, Complaint };
    Kind kind = Kind::Permanent;
    QString email;
    QString status;  // "5.1.1"; empty for an unsubscribe request
    QString reason;  // the server's words, or the request's subject
    QDate date;      // when the notice was written
};

// The condition (for a WHERE) that a row carries no mark.
QString unmarkedCondition();

// The contact tables that groups name, the first group's always.
QStringList groupTables(SqliteDb& db);
// Makes sure each table has the index that serves the case-insensitive
// address look-up of a notice (Email COLLATE NOCASE).
void ensureAddressIndex(SqliteDb& db, const QStringList& tables);

// Writes the notice into every row with its address (case-insensitive) in
// every group table; the number of rows whose mark changed to set. A
// temporary failure counts once per day of the notice.
int applyBounceNotice(SqliteDb& db, const BounceNotice& notice);
// The same over these tables (groupTables(), read once for many notices).
int applyBounceNotice(SqliteDb& db, const BounceNotice& notice, const QStringList& tables);

// --- The suppression list: every address that got a mark (bounced,
// complained, unsubscribed), kept apart from the groups, so that a group
// made again by an import, or a contact imported again, stays marked.
inline const QString kSuppressionTable = QStringLiteral("Suppression");

struct SuppressedAddress {
    QString address;  // lower case
    BounceMark mark = BounceMark::Unsubscribed;
    QString date;     // yyyy-MM-dd
    QString status;
    QString reason;
};

// Creates the table when it is missing.
void ensureSuppressionTable(SqliteDb& db);
// One address as a list names it: a local part, "@" and a dotted domain,
// without blanks, quotes or angle brackets.
bool isPlainAddress(const QString& text);
// Adds (or strengthens: a complaint over an unsubscribe over a bounce) an address.
void suppressAddress(SqliteDb& db, const SuppressedAddress& entry);
// Every address of the list, ordered; rows with a mark that the list lacks
// (marked before the list existed) are taken in first.
std::vector<SuppressedAddress> suppressionList(SqliteDb& db);
// Marks the rows of `table` whose address is on the list; the number of rows marked.
qint64 applySuppression(SqliteDb& db, const QString& table);

// The mark's word in an exported list ("bounced", ...) and back (None for an unknown word).
QString markWord(BounceMark mark);
BounceMark markFromWord(const QString& word);

// Clears mark, count, date, status and reason of these rows, and takes
// their addresses off the suppression list: the operator wants them mailed
// again, so a later import must not mark them anew.
void clearBounceMarks(SqliteDb& db, const QString& table, const std::vector<qint64>& ids);

// Rows of `table` with a mark that `where` (with `params`) selects (empty: all).
qint64 markedCount(SqliteDb& db, const QString& table, const QString& where = {}, const QVariantList& params = {});

// A replacing import: the marks of the table's addresses are put aside
// before the table is dropped and written back to the same addresses once
// the new rows are in, all in the caller's transaction.
void keepBounceMarks(SqliteDb& db, const QString& table);
void restoreBounceMarks(SqliteDb& db, const QString& table);

// The operator's words for a mark, e.g. "Возврат: 5.1.1".
QString bounceMarkText(int mark, const QString& status);

}  // namespace tarnwick
