// The ordered list of grid columns of one contact group. A column's letter is
// its position (0 is A); message placeholders refer to those letters. Each
// group keeps its list in a file of its own in the data folder.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick {

class SqliteDb;

struct ColumnEntry {
    QString fieldName;   // contact column it shows; empty: bound to nothing
    QString title;       // letter, " - ", text
    int width = 80;      // pixels
    bool visible = true;
    bool readOnly = false;

    bool operator==(const ColumnEntry&) const = default;
};

using ColumnList = std::vector<ColumnEntry>;

// "A".."Z" for positions 0..25, then "AA", "AB", ... (spreadsheet style).
QString columnLetter(int position);

// Letter of `position`, " - ", text.
QString columnTitle(int position, const QString& text);

// The default list of a table made by createDefaultContactTable: E-mail,
// name, four data fields, then the status columns.
// The e-mail column's first width: room for a typical address.
inline constexpr int kEmailColumnWidth = 200;
ColumnList buildDefaultColumns();

// Appends SentDate, SentTime, Sent, SendError: hidden, width 0, read-only,
// each titled with the letter of the position it gets.
void addStatusColumns(ColumnList& list);

// True when the list is worth keeping: not empty, and not one single column
// that is bound to no field of `tableColumns`.
bool isUsableColumnList(const ColumnList& list, const QStringList& tableColumns);

// Reads the table's column-list file into `list`. Returns false when the file
// is missing or unreadable, or holds one single column not bound to a field
// of the table; the caller then builds the default list. `list` is left
// unchanged on false.
// The list is reconciled with the table first: a list that a replacing
// import committed with the table (see storePendingColumnList) but did not
// get to write to the file replaces the file; a list naming a column the
// table does not have is rebuilt from the table's columns and written back.
bool loadColumnList(SqliteDb& db, const QString& tableName, ColumnList& list);

// Stores `list` in the database as the table's next column list; call it in
// the transaction that replaces the table, so the two change together. The
// next saveColumnList for the table (or loadColumnList, after a crash) moves
// it into the file.
void storePendingColumnList(SqliteDb& db, const QString& tableName, const ColumnList& list);

// The list of a table whose own list is lost: E-mail, then the data columns
// Field0, Field1, ... in the table's order, then the status columns.
ColumnList columnsFromTable(const QStringList& tableColumns);

// Writes `list` to the table's column-list file (mode 0600), replacing it.
// Does nothing (and returns true) for an empty list or a single unbound
// column. Returns false with a reason in *error when the write fails.
bool saveColumnList(SqliteDb& db, const QString& tableName, const ColumnList& list,
                    QString* error = nullptr);

// The file format: UTF-8 JSON, {"columns":[{"field":..,"title":..,"width":..,
// "visible":..,"readOnly":..}, ...]}. Exposed for tests and tools.
QByteArray serializeColumnList(const ColumnList& list);
bool parseColumnList(const QByteArray& data, ColumnList& list);

}  // namespace tarnwick
