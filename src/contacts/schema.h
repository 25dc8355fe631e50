// Names, types and limits of every table this program keeps, and the few
// operations that make or change a table's structure. Text columns keep their
// length in the declared type ("VARCHAR(50)"); triggers cut a longer value to
// that length on insert and update, so every writer gets the same rule.
//
// Dates are stored as text "yyyy-MM-dd" and times as "HH:mm:ss", so that they
// sort and compare correctly as text. Booleans are 0/1 integers.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick {

class SqliteDb;

// 3: run history; 4: what each server sent per hour; 5: the bounce columns of
// every contact table.
inline constexpr int kSchemaVersion = 6;

// Table names.
inline const QString kSystemTable = QStringLiteral("System");
inline const QString kTablesTable = QStringLiteral("Tables");
inline const QString kFiltersTable = QStringLiteral("Filters");
inline const QString kTemplatesTable = QStringLiteral("Templates");
// Every mailing run, and each contact's final outcome in it.
inline const QString kMailingRunsTable = QStringLiteral("MailingRuns");
inline const QString kRunOutcomesTable = QStringLiteral("MailingRunOutcomes");
// What each outgoing server sent per hour, so that its quota survives a restart.
inline const QString kServerSendsTable = QStringLiteral("ServerSends");
inline const QString kFirstContactTable = QStringLiteral("Customers");
inline const QString kContactTablePrefix = QStringLiteral("Table");  // "Table2", "Table3", ...

// Columns of a contact table, in order; data columns "Field0".. follow.
inline const QString kColID = QStringLiteral("ID");
inline const QString kColEmail = QStringLiteral("Email");
inline const QString kColSentDate = QStringLiteral("SentDate");
inline const QString kColSentTime = QStringLiteral("SentTime");
inline const QString kColSent = QStringLiteral("Sent");
inline const QString kColSendError = QStringLiteral("SendError");
inline const QString kColToSend = QStringLiteral("ToSend");
// What came back after a mailing: a bounce or an unsubscribe request
// (contacts/bounce_marks.h). A contact with a mark is left out of mailings.
inline const QString kColBounceDate = QStringLiteral("BounceDate");
inline const QString kColBounceStatus = QStringLiteral("BounceStatus");
inline const QString kColBounceReason = QStringLiteral("BounceReason");
inline const QString kColSoftBounces = QStringLiteral("SoftBounces");
inline const QString kColBounceMark = QStringLiteral("BounceMark");
// The Message-ID of the contact's last message whose final "." went out, kept
// with the in-doubt mark so that a message sent again carries the same one.
inline const QString kColMessageId = QStringLiteral("MessageId");
inline const QString kFieldPrefix = QStringLiteral("Field");

// Text lengths (characters); a longer value is cut to the length.
inline constexpr int kTableNameLength = 50;
inline constexpr int kGroupNameLength = 50;
inline constexpr int kFilterTextLength = 500;      // Filters.Name, Expression, HumanExpression
inline constexpr int kTemplateNameLength = 50;
inline constexpr int kTemplateSubjectLength = 500;
inline constexpr int kEmailLength = 50;
inline constexpr int kSendErrorLength = 75;
inline constexpr int kBounceStatusLength = 20;
inline constexpr int kBounceReasonLength = 200;
inline constexpr int kDefaultFieldLength = 50;     // Field0..Field4 of a default table
inline constexpr int kImportedFieldLength = 500;   // data columns made by the CSV import
inline constexpr int kDefaultFieldCount = 5;

// Storage forms of dates and times (QDate/QTime format strings).
inline const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
inline const QString kTimeFormat = QStringLiteral("HH:mm:ss");

enum class ColumnType { AutoIncrement, Integer, Text, Date, Time, Boolean, Memo };

struct ColumnDefinition {
    QString name;
    ColumnType type = ColumnType::Text;
    int length = 0;         // Text only
    bool required = false;  // NOT NULL and not empty
};

struct IndexDefinition {
    QString name;           // "idxEmail"; stored as "<table>_idxEmail" (index names are per file)
    QStringList columns;
    bool unique = false;
};

struct TableDefinition {
    QString name;
    std::vector<ColumnDefinition> columns;
    std::vector<IndexDefinition> indexes;
};

// The declared SQL type of a column ("VARCHAR(50)", "DATE_TEXT", ...).
QString sqlType(const ColumnDefinition& column);

// ID (primary), Email, SentDate, SentTime, Sent, SendError, ToSend, the
// bounce columns and MessageId; with uniqueEmail also the unique index "idxEmail".
void addContactBaseColumns(TableDefinition& definition, bool uniqueEmail);
// BounceDate, BounceStatus, BounceReason, SoftBounces, BounceMark.
std::vector<ColumnDefinition> bounceColumns();
// Adds the program's own columns a contact table lacks (a file of an older
// version): the bounce columns and MessageId.
void addMissingSystemColumns(SqliteDb& db, const QString& table);

// Creates the table, its indexes and its length triggers. Throws DbError.
// A bulk load into a new table may leave the triggers out (they cost a few
// microseconds per row), then call applyTextLimits and rebuildTextLimitTriggers
// once the rows are in.
void createTable(SqliteDb& db, const TableDefinition& definition, bool limitTriggers = true);

// Cuts every too long text value of `table` in one pass.
void applyTextLimits(SqliteDb& db, const QString& table);

// Base columns with the unique e-mail index, then Field0..Field4 as text(50).
void createDefaultContactTable(SqliteDb& db, const QString& tableName);

// Definitions of the base tables.
TableDefinition systemTableDefinition();
TableDefinition tablesTableDefinition();
TableDefinition filtersTableDefinition();
TableDefinition templatesTableDefinition();
TableDefinition mailingRunsTableDefinition();
TableDefinition runOutcomesTableDefinition();
TableDefinition serverSendsTableDefinition();
// Removes the mailing runs of a contact table and their outcomes (a group
// deleted or emptied: a later group on the same table starts without them).
void forgetRunHistory(SqliteDb& db, const QString& table);

// Adds a column keeping every row; rebuilds the length triggers.
void addColumn(SqliteDb& db, const QString& table, const ColumnDefinition& column);

// Renames a table and rebuilds its length triggers (the engine does not
// rewrite trigger bodies on rename).
void renameTable(SqliteDb& db, const QString& from, const QString& to);

// Re-creates the triggers that cut text values of `table` to their length.
void rebuildTextLimitTriggers(SqliteDb& db, const QString& table);

// Declared length of a text column, 0 for a column without a limit or an
// unknown column.
int textLimit(SqliteDb& db, const QString& table, const QString& column);

// The value cut to `limit` characters (limit <= 0: unchanged).
QString cutToLimit(const QString& value, int limit);

// "Customers" or "Table" followed by decimal digits.
bool isContactTableName(const QString& name);
// "Email" or a name beginning with "Field".
bool isDataColumn(const QString& column);
// ID, SentDate, SentTime, Sent, SendError, ToSend, the bounce columns and
// MessageId. The program's own columns of a contact table, in the order they are made.
const std::vector<QString>& systemColumns();
bool isSystemColumn(const QString& column);

}  // namespace tarnwick
