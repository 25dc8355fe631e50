/*
 * Turns table descriptions into SQLite tables and keeps them consistent when they change. The
 * definition functions list columns and indexes, sqlType() words each column, and createTable()
 * runs the statements. SQLite does not enforce the length in VARCHAR(n), so the declared type
 * serves as the stored record of a text limit: scanTextLimits() reads it back and builds the SQL
 * that cuts long values, for the triggers and for applyTextLimits(). The triggers contain the
 * names of the table and its columns, so addColumn() and renameTable() rebuild them.
 */
#include "contacts/schema.h"

#include <QRegularExpression>

#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {

QString quoted(const QString& name) { return SqliteDb::quoteIdentifier(name); }

ColumnDefinition col(const QString& name, ColumnType type, int length = 0, bool required = false) {
    return ColumnDefinition{name, type, length, required};
}

QString insertTriggerName(const QString& table) { return table + QStringLiteral("_cut_ins"); }
QString updateTriggerName(const QString& table) { return table + QStringLiteral("_cut_upd"); }
// SQLite keeps index names unique per database, not per table; the prefix lets each group have its
// own idxEmail, as in Customers_idxEmail.
QString indexName(const QString& table, const QString& index) { return table + QLatin1Char('_') + index; }

// VARCHAR(50) gives 50. Other types, such as TEXT or DATE_TEXT, give 0, which callers take as no
// limit.
int limitOfDeclaredType(const QString& type) {
    static const QRegularExpression re(QStringLiteral("^\\s*VARCHAR\\s*\\(\\s*(\\d+)\\s*\\)\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(type);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

struct IndexInfo {
    QString name;
    bool unique = false;
    QStringList columns;
};

std::vector<IndexInfo> programIndexes(SqliteDb& db, const QString& table) {
    std::vector<IndexInfo> result;
    Statement list(db, QStringLiteral("PRAGMA index_list(%1)").arg(quoted(table)));
    while (list.step()) {
        IndexInfo info;
        info.name = list.text(1);
        info.unique = list.int64(2) != 0;
        // The engine makes these for constraints and refuses to drop them, so renameTable() must
        // not get them in its list.
        if (info.name.startsWith(QStringLiteral("sqlite_autoindex"))) continue;
        result.push_back(info);
    }
    for (auto& info : result) {
        Statement cols(db, QStringLiteral("PRAGMA index_info(%1)").arg(quoted(info.name)));
        while (cols.step()) info.columns << cols.text(2);
    }
    return result;
}

// The tests and cuts for every column with a text length: "length(<row>c) > n"
// and "c = <c cut to n>", which the cutting UPDATE and the triggers share.
struct TextLimitScan {
    QStringList when;
    QStringList set;
};

// rowPrefix goes before the column in the tests only: "NEW." inside a trigger, nothing in a plain
// UPDATE. The assignments name the table's own columns in both cases.
TextLimitScan scanTextLimits(SqliteDb& db, const QString& table, const QString& rowPrefix) {
    TextLimitScan scan;
    Statement info(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
    while (info.step()) {
        const int limit = limitOfDeclaredType(info.text(2));
        if (limit <= 0) continue;
        const QString c = quoted(info.text(1));
        scan.when << QStringLiteral("length(%1%2) > %3").arg(rowPrefix, c).arg(limit);
        // A row is updated when any one of its columns is too long, so each assignment must hand
        // back the unchanged value for a column that fits. NULL has a NULL length, fails the test
        // and stays NULL.
        scan.set << QStringLiteral("%1 = CASE WHEN length(%1) > %2 THEN substr(%1, 1, %2) ELSE %1 END").arg(c).arg(limit);
    }
    return scan;
}

}  // namespace

// The auto-increment case returns at once, so `required` has no effect on it. A Text column
// without a length becomes VARCHAR(1) and is cut to one character; unlimited text has to be
// declared as Memo.
QString sqlType(const ColumnDefinition& column) {
    QString type;
    switch (column.type) {
    case ColumnType::AutoIncrement: return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    case ColumnType::Integer: type = QStringLiteral("INTEGER"); break;
    case ColumnType::Text: type = QStringLiteral("VARCHAR(%1)").arg(column.length > 0 ? column.length : 1); break;
    // "TEXT" in the name gives text affinity, so the stored form stays as written.
    case ColumnType::Date: type = QStringLiteral("DATE_TEXT"); break;
    case ColumnType::Time: type = QStringLiteral("TIME_TEXT"); break;
    case ColumnType::Boolean: type = QStringLiteral("BOOLEAN"); break;
    case ColumnType::Memo: type = QStringLiteral("TEXT"); break;
    }
    // Both parts are needed: a CHECK whose result is NULL passes in SQLite, so the comparison
    // alone would let NULL in, and NOT NULL alone would let the empty string in.
    if (column.required) type += QStringLiteral(" NOT NULL CHECK(%1 <> '')").arg(quoted(column.name));
    return type;
}

// AUTOINCREMENT on ID stops SQLite from giving a deleted row's number to a new one, which matters
// because return tokens name a contact by table and row ID.
void addContactBaseColumns(TableDefinition& definition, bool uniqueEmail) {
    // "idxPrimary" is the engine's own primary key on ID.
    definition.columns.push_back(col(kColID, ColumnType::AutoIncrement));
    definition.columns.push_back(col(kColEmail, ColumnType::Text, kEmailLength));
    definition.columns.push_back(col(kColSentDate, ColumnType::Date));
    definition.columns.push_back(col(kColSentTime, ColumnType::Time));
    definition.columns.push_back(col(kColSent, ColumnType::Integer));
    definition.columns.push_back(col(kColSendError, ColumnType::Text, kSendErrorLength));
    definition.columns.push_back(col(kColToSend, ColumnType::Boolean));
    for (auto& column : bounceColumns()) definition.columns.push_back(std::move(column));
    definition.columns.push_back(col(kColMessageId, ColumnType::Memo));
    // SQLite's default comparison applies, so addresses that differ in case count as different,
    // and several rows may have NULL. A value shortened by the cutting triggers is checked again
    // in its short form.
    if (uniqueEmail) definition.indexes.push_back(IndexDefinition{QStringLiteral("idxEmail"), {kColEmail}, true});
}

std::vector<ColumnDefinition> bounceColumns() {
    return {col(kColBounceDate, ColumnType::Date), col(kColBounceStatus, ColumnType::Text, kBounceStatusLength),
            col(kColBounceReason, ColumnType::Text, kBounceReasonLength), col(kColSoftBounces, ColumnType::Integer),
            col(kColBounceMark, ColumnType::Integer)};
}

// Can be run repeatedly, as only absent columns are added. Names are compared without case because
// SQLite does the same and would refuse a column that differs from an existing one in case alone.
void addMissingSystemColumns(SqliteDb& db, const QString& table) {
    const QStringList present = db.columnNames(table);
    std::vector<ColumnDefinition> columns = bounceColumns();
    columns.push_back(col(kColMessageId, ColumnType::Memo));
    for (const auto& column : columns)
        if (!present.contains(column.name, Qt::CaseInsensitive)) addColumn(db, table, column);
}

// Expects that the table does not exist yet; otherwise CREATE TABLE fails. The triggers come last
// because they are derived from the finished table's declared types. Without limitTriggers, long
// texts are stored whole until applyTextLimits() is run.
void createTable(SqliteDb& db, const TableDefinition& definition, bool limitTriggers) {
    QStringList columns;
    for (const auto& column : definition.columns) columns << quoted(column.name) + QLatin1Char(' ') + sqlType(column);
    Savepoint tx(db);
    db.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(definition.name), columns.join(QStringLiteral(", "))));
    for (const auto& index : definition.indexes) {
        QStringList cols;
        for (const auto& c : index.columns) cols << quoted(c);
        db.exec(QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                    .arg(index.unique ? QStringLiteral("UNIQUE ") : QString(), quoted(indexName(definition.name, index.name)),
                         quoted(definition.name), cols.join(QStringLiteral(", "))));
    }
    if (limitTriggers) rebuildTextLimitTriggers(db, definition.name);
    tx.release();
}

// The triggers act only on rows written after they exist; this cuts the rows already stored and
// leaves those within their limits unwritten. Where a unique index covers a cut column, two values
// that become equal make the UPDATE fail.
void applyTextLimits(SqliteDb& db, const QString& table) {
    const TextLimitScan scan = scanTextLimits(db, table, QString());
    if (scan.set.isEmpty()) return;
    db.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                .arg(quoted(table), scan.set.join(QStringLiteral(", ")), scan.when.join(QStringLiteral(" OR "))));
}

void createDefaultContactTable(SqliteDb& db, const QString& tableName) {
    TableDefinition def;
    def.name = tableName;
    addContactBaseColumns(def, true);
    for (int i = 0; i < kDefaultFieldCount; ++i)
        def.columns.push_back(col(kFieldPrefix + QString::number(i), ColumnType::Text, kDefaultFieldLength));
    createTable(db, def);
}

TableDefinition systemTableDefinition() {
    return TableDefinition{kSystemTable, {col(QStringLiteral("Version"), ColumnType::Integer)}, {}};
}

// The two unique indexes keep the pairing one to one: no two groups share a name or a contact
// table.
TableDefinition tablesTableDefinition() {
    return TableDefinition{kTablesTable,
                           {col(QStringLiteral("ID"), ColumnType::AutoIncrement),
                            col(QStringLiteral("GroupOrder"), ColumnType::Integer),
                            col(QStringLiteral("TableName"), ColumnType::Text, kTableNameLength, true),
                            col(QStringLiteral("GroupName"), ColumnType::Text, kGroupNameLength, true)},
                           {IndexDefinition{QStringLiteral("idxGroupName"), {QStringLiteral("GroupName")}, true},
                            IndexDefinition{QStringLiteral("idxTableName"), {QStringLiteral("TableName")}, true}}};
}

// idxName helps the search by name but permits duplicates; keeping names distinct is left to
// NamedRowTable.
TableDefinition filtersTableDefinition() {
    return TableDefinition{kFiltersTable,
                           {col(QStringLiteral("Name"), ColumnType::Text, kFilterTextLength),
                            col(QStringLiteral("Expression"), ColumnType::Text, kFilterTextLength),
                            col(QStringLiteral("HumanExpression"), ColumnType::Text, kFilterTextLength)},
                           {IndexDefinition{QStringLiteral("idxName"), {QStringLiteral("Name")}, false}}};
}

TableDefinition templatesTableDefinition() {
    return TableDefinition{kTemplatesTable,
                           {col(QStringLiteral("Name"), ColumnType::Text, kTemplateNameLength),
                            col(QStringLiteral("Subject"), ColumnType::Text, kTemplateSubjectLength),
                            col(QStringLiteral("IsHTML"), ColumnType::Boolean),
                            col(QStringLiteral("Template"), ColumnType::Memo),
                            col(QStringLiteral("Files"), ColumnType::Memo)},
                           {IndexDefinition{QStringLiteral("idxName"), {QStringLiteral("Name")}, false}}};
}

TableDefinition mailingRunsTableDefinition() {
    // Times as "yyyy-MM-dd HH:mm:ss"; Origin 0 the window, 1 the command;
    // State 0 running (or cut off), 1 finished, 2 stopped; ByCode holds
    // "code=count" pairs of the failures, Servers the servers' names.
    return TableDefinition{kMailingRunsTable,
                           {col(QStringLiteral("ID"), ColumnType::AutoIncrement),
                            col(QStringLiteral("TableName"), ColumnType::Text, kTableNameLength),
                            col(QStringLiteral("GroupName"), ColumnType::Text, kGroupNameLength),
                            col(QStringLiteral("StartedAt"), ColumnType::Memo),
                            col(QStringLiteral("EndedAt"), ColumnType::Memo),
                            col(QStringLiteral("Origin"), ColumnType::Integer),
                            col(QStringLiteral("Resumed"), ColumnType::Boolean),
                            col(QStringLiteral("Total"), ColumnType::Integer),
                            col(QStringLiteral("Sent"), ColumnType::Integer),
                            col(QStringLiteral("Failed"), ColumnType::Integer),
                            col(QStringLiteral("ByCode"), ColumnType::Memo),
                            col(QStringLiteral("Servers"), ColumnType::Memo),
                            col(QStringLiteral("State"), ColumnType::Integer)},
                           {IndexDefinition{QStringLiteral("idxTable"), {QStringLiteral("TableName")}, false}}};
}

// The unique index allows one row per server and hour, so a further message in the same hour has
// to raise Sent in the existing row.
TableDefinition serverSendsTableDefinition() {
    // Server: "host:port:login" (host in lower case); Hour: hours since the
    // Unix epoch (UTC); Sent: messages the server took in that hour.
    return TableDefinition{kServerSendsTable,
                           {col(QStringLiteral("Server"), ColumnType::Memo),
                            col(QStringLiteral("Hour"), ColumnType::Integer),
                            col(QStringLiteral("Sent"), ColumnType::Integer)},
                           {IndexDefinition{QStringLiteral("idxServerHour"),
                                            {QStringLiteral("Server"), QStringLiteral("Hour")}, true}}};
}

// Outcomes hold only a RunID, so they must go while the runs that link them to the table still
// exist; in the other order the subquery would find nothing and the outcomes would stay behind.
// Either table may be absent.
void forgetRunHistory(SqliteDb& db, const QString& table) {
    if (!db.tableExists(kMailingRunsTable)) return;
    if (db.tableExists(kRunOutcomesTable))
        db.prepare(QStringLiteral("DELETE FROM %1 WHERE RunID IN (SELECT ID FROM %2 WHERE TableName = ?)")
                       .arg(quoted(kRunOutcomesTable), quoted(kMailingRunsTable)))
            .bind(1, table)
            .run();
    db.prepare(QStringLiteral("DELETE FROM %1 WHERE TableName = ?").arg(quoted(kMailingRunsTable))).bind(1, table).run();
}

// No foreign key ties RunID to the runs, so deleting a run does not remove its outcomes;
// forgetRunHistory() does that.
TableDefinition runOutcomesTableDefinition() {
    return TableDefinition{kRunOutcomesTable,
                           {col(QStringLiteral("ID"), ColumnType::AutoIncrement),
                            col(QStringLiteral("RunID"), ColumnType::Integer),
                            col(QStringLiteral("ContactID"), ColumnType::Integer),
                            col(QStringLiteral("Email"), ColumnType::Memo),
                            col(QStringLiteral("Name"), ColumnType::Memo),
                            col(QStringLiteral("Sent"), ColumnType::Boolean),
                            col(QStringLiteral("ResultCode"), ColumnType::Integer),
                            col(QStringLiteral("Reply"), ColumnType::Memo),
                            col(QStringLiteral("Tries"), ColumnType::Integer),
                            col(QStringLiteral("At"), ColumnType::Memo)},
                           {IndexDefinition{QStringLiteral("idxRun"), {QStringLiteral("RunID")}, false}}};
}

void addColumn(SqliteDb& db, const QString& table, const ColumnDefinition& column) {
    ColumnDefinition added = column;
    added.required = false;  // rows already there have no value for it
    Savepoint tx(db);
    db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoted(table), quoted(added.name), sqlType(added)));
    // The old triggers list the columns known when they were made, so a new text column would go
    // uncut without this.
    rebuildTextLimitTriggers(db, table);
    tx.release();
}

// SQLite has no statement to rename an index or a trigger, so both are dropped and made again
// under the new name. The indexes are read first, because after the drop nothing in the database
// describes them.
void renameTable(SqliteDb& db, const QString& from, const QString& to) {
    Savepoint tx(db);
    const auto indexes = programIndexes(db, from);
    for (const auto& index : indexes) db.exec(QStringLiteral("DROP INDEX %1").arg(quoted(index.name)));
    // Left in place, the triggers would follow the renamed table under their old names, where the
    // rebuild for `to` does not look for them, and the table would have two sets.
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(insertTriggerName(from))));
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(updateTriggerName(from))));
    db.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoted(from), quoted(to)));
    for (const auto& index : indexes) {
        QString name = index.name;
        // From Table1 to Table4, Table1_idxEmail becomes Table4_idxEmail. A name without the table
        // prefix is kept.
        if (name.startsWith(from + QLatin1Char('_'))) name = to + name.mid(from.size());
        QStringList cols;
        for (const auto& c : index.columns) cols << quoted(c);
        db.exec(QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                    .arg(index.unique ? QStringLiteral("UNIQUE ") : QString(), quoted(name), quoted(to),
                         cols.join(QStringLiteral(", "))));
    }
    rebuildTextLimitTriggers(db, to);
    tx.release();
}

void rebuildTextLimitTriggers(SqliteDb& db, const QString& table) {
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(insertTriggerName(table))));
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(updateTriggerName(table))));
    const TextLimitScan scan = scanTextLimits(db, table, QStringLiteral("NEW."));
    if (scan.set.isEmpty()) return;
    // The cut is an UPDATE after the write because an SQLite trigger cannot assign to NEW. With
    // VARCHAR(5), an inserted abcdefg is stored and then rewritten as abcde; that UPDATE meets the
    // update trigger, whose WHEN is now false, so it ends there.
    const QString body = QStringLiteral("WHEN %1 BEGIN UPDATE %2 SET %3 WHERE rowid = NEW.rowid; END")
                             .arg(scan.when.join(QStringLiteral(" OR ")), quoted(table), scan.set.join(QStringLiteral(", ")));
    db.exec(QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 %3").arg(quoted(insertTriggerName(table)), quoted(table), body));
    db.exec(QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 %3").arg(quoted(updateTriggerName(table)), quoted(table), body));
}

// 0 means either that the column has no limit or that the table has no such column.
int textLimit(SqliteDb& db, const QString& table, const QString& column) {
    Statement info(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
    while (info.step())
        if (info.text(1).compare(column, Qt::CaseInsensitive) == 0) return limitOfDeclaredType(info.text(2));
    return 0;
}

QString cutToLimit(const QString& value, int limit) {
    if (limit <= 0 || value.size() <= limit) return value;
    // Count characters, not UTF-16 units, as the engine's length() does.
    int chars = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The second half of a surrogate pair belongs to the character already counted. With limit
        // 2, a letter, an emoji and a letter are four units; the cut falls at unit 3, after the
        // whole emoji.
        if (value.at(i).isLowSurrogate() && i > 0 && value.at(i - 1).isHighSurrogate()) continue;
        if (chars == limit) return value.left(i);
        ++chars;
    }
    return value;
}

// Checks the form only, not that the table exists. Case matters: Table0 passes, table0 and Table
// do not.
bool isContactTableName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^Table[0-9]+$"));
    return name == kFirstContactTable || re.match(name).hasMatch();
}

bool isDataColumn(const QString& column) {
    return column.compare(kColEmail, Qt::CaseInsensitive) == 0 || column.startsWith(kFieldPrefix, Qt::CaseInsensitive);
}

// Holds the columns of addContactBaseColumns() except Email, which isDataColumn() counts as data.
// A system column added there has to be listed here too, or isSystemColumn() will not know it.
const std::vector<QString>& systemColumns() {
    static const std::vector<QString> columns{kColID,         kColSentDate,     kColSentTime,     kColSent,
                                              kColSendError,  kColToSend,       kColBounceDate,   kColBounceStatus,
                                              kColBounceReason, kColSoftBounces, kColBounceMark, kColMessageId};
    return columns;
}

bool isSystemColumn(const QString& column) {
    for (const QString& c : systemColumns())
        if (column.compare(c, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace tarnwick
