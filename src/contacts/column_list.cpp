/*
 * Builds, checks and stores the column layout of a contact table's grid. A layout is kept as JSON
 * in a file per table, and for a while also in a database table of pending lists, which lets it be
 * committed together with the contact table it describes. Loading looks at the pending list first,
 * then at the file, and rebuilds a file list that names columns the table lacks. Saving writes the
 * file and then drops the pending row. Titles carry a letter worked out from the position, so the
 * builders append columns in their final order.
 */
#include "contacts/column_list.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/data_folder.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "base/translation.h"

namespace tarnwick {

// Works from the last letter to the first. The -1 is there because the letters have no zero digit:
// position 27 gives B (27 % 26 = 1), then 27 / 26 - 1 = 0 gives A, so "AB". Position 25 gives Z
// and stops at -1. `position` must not be negative.
QString columnLetter(int position) {
    QString letters;
    int n = position;
    do {
        letters.prepend(QChar(u'A' + n % 26));
        n = n / 26 - 1;
    } while (n >= 0);
    return letters;
}

QString columnTitle(int position, const QString& text) { return columnLetter(position) + QStringLiteral(" - ") + text; }

ColumnList buildDefaultColumns() {
    ColumnList list;
    auto add = [&list](const QString& field, const QString& text) {
        const int width = field == kColEmail ? kEmailColumnWidth : 80;
        // The size before the push is the position of the new column, so the first one gets A, the
        // second B.
        list.push_back(ColumnEntry{field, columnTitle(static_cast<int>(list.size()), text), width, true, false});
    };
    add(kColEmail, translate(QStringLiteral("E-mail")));
    // Field 0 holds the name and has its own title, so the numbered titles below start at 1.
    add(kFieldPrefix + QStringLiteral("0"), translate(QStringLiteral("Имя")));
    for (int i = 1; i < kDefaultFieldCount; ++i)
        add(kFieldPrefix + QString::number(i), translate(QStringLiteral("Поле")) + QLatin1Char(' ') + QString::number(i));
    addStatusColumns(list);
    return list;
}

void addStatusColumns(ColumnList& list) {
    const std::pair<QString, QString> status[] = {
        {kColSentDate, QStringLiteral("Дата отправки")},
        {kColSentTime, QStringLiteral("Время отправки")},
        {kColSent, QStringLiteral("Отправлено частей")},
        {kColSendError, QStringLiteral("Ошибка отправки")},
    };
    for (const auto& [field, text] : status)
        list.push_back(ColumnEntry{field, columnTitle(static_cast<int>(list.size()), translate(text)), 0, false, true});
}

bool isUsableColumnList(const ColumnList& list, const QStringList& tableColumns) {
    if (list.empty()) return false;
    // A single column counts when the table has its field. Longer lists pass here without a look
    // at their fields; loadColumnList checks those of a list from the file.
    if (list.size() == 1) return tableColumns.contains(list.front().fieldName, Qt::CaseInsensitive);
    return true;
}

QByteArray serializeColumnList(const ColumnList& list) {
    QJsonArray columns;
    for (const auto& e : list) {
        QJsonObject o;
        o.insert(QStringLiteral("field"), e.fieldName);
        o.insert(QStringLiteral("title"), e.title);
        o.insert(QStringLiteral("width"), e.width);
        o.insert(QStringLiteral("visible"), e.visible);
        o.insert(QStringLiteral("readOnly"), e.readOnly);
        columns.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("columns"), columns);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Strict about the five keys of a column: one that is missing or of the wrong type rejects the
// whole list. Other keys are ignored. An empty "columns" array parses well and gives an empty
// list, which isUsableColumnList then turns down.
bool parseColumnList(const QByteArray& data, ColumnList& list) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonValue columns = doc.object().value(QStringLiteral("columns"));
    if (!columns.isArray()) return false;
    ColumnList parsed;
    for (const QJsonValue& v : columns.toArray()) {
        if (!v.isObject()) return false;
        const QJsonObject o = v.toObject();
        const QJsonValue field = o.value(QStringLiteral("field"));
        const QJsonValue title = o.value(QStringLiteral("title"));
        const QJsonValue width = o.value(QStringLiteral("width"));
        const QJsonValue visible = o.value(QStringLiteral("visible"));
        const QJsonValue readOnly = o.value(QStringLiteral("readOnly"));
        if (!field.isString() || !title.isString() || !width.isDouble() || !visible.isBool() || !readOnly.isBool())
            return false;
        // JSON numbers are doubles. The range check comes before the cast to int, which would be
        // undefined for a value that does not fit. A fraction is cut off: 80.5 becomes 80.
        const double w = width.toDouble();
        if (w < 0 || w > 100000) return false;
        parsed.push_back(ColumnEntry{field.toString(), title.toString(), static_cast<int>(w), visible.toBool(),
                                     readOnly.toBool()});
    }
    // Assigned at the end, so a failure halfway leaves the caller's list untouched.
    list = std::move(parsed);
    return true;
}

namespace {

// Lists committed with their table but not yet in their file.
const QString kPendingTable = QStringLiteral("PendingColumnLists");

bool readColumnListFile(const QString& path, ColumnList& list) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
    return parseColumnList(file.readAll(), list);
}

// The table of pending lists is made by the first storePendingColumnList, so a database without it
// simply has nothing pending.
bool readPendingList(SqliteDb& db, const QString& tableName, ColumnList& list) {
    if (!db.tableExists(kPendingTable)) return false;
    const QVariant data = db.scalar(QStringLiteral("SELECT List FROM ") + SqliteDb::quoteIdentifier(kPendingTable) +
                                        QStringLiteral(" WHERE TableName = ?"),
                                    {tableName});
    return data.isValid() && !data.isNull() && parseColumnList(data.toByteArray(), list);
}

// Deleting a row that is not there does no harm, so callers need not know whether a list was
// pending.
void dropPendingList(SqliteDb& db, const QString& tableName) {
    if (!db.tableExists(kPendingTable)) return;
    Statement remove = db.prepare(QStringLiteral("DELETE FROM ") + SqliteDb::quoteIdentifier(kPendingTable) +
                                  QStringLiteral(" WHERE TableName = ?"));
    remove.bind(1, tableName);
    remove.run();
}

// True when every field the list names is a column of the table.
bool namesOnlyTableColumns(const ColumnList& list, const QStringList& tableColumns) {
    // An empty field name marks a column bound to nothing and cannot be missing from the table.
    for (const ColumnEntry& e : list)
        if (!e.fieldName.isEmpty() && !tableColumns.contains(e.fieldName, Qt::CaseInsensitive)) return false;
    return true;
}

}  // namespace

ColumnList columnsFromTable(const QStringList& tableColumns) {
    ColumnList list;
    auto add = [&list](const QString& field, const QString& text) {
        list.push_back(ColumnEntry{field, columnTitle(static_cast<int>(list.size()), text), 80, true, false});
    };
    add(kColEmail, translate(QStringLiteral("E-mail")));
    // Stops at the first gap in the numbering: with Field0, Field1 and Field3 the list ends its
    // data columns at Field1.
    for (int k = 0; tableColumns.contains(kFieldPrefix + QString::number(k), Qt::CaseInsensitive); ++k)
        add(kFieldPrefix + QString::number(k),
            k == 0 ? translate(QStringLiteral("Имя")) : translate(QStringLiteral("Поле")) + QLatin1Char(' ') + QString::number(k));
    addStatusColumns(list);
    return list;
}

// Opens no transaction of its own, so that it joins the caller's. The table name is the primary
// key, so a second list for the same table replaces the first.
void storePendingColumnList(SqliteDb& db, const QString& tableName, const ColumnList& list) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + SqliteDb::quoteIdentifier(kPendingTable) +
            QStringLiteral(" (TableName TEXT PRIMARY KEY, List BLOB NOT NULL)"));
    Statement insert = db.prepare(QStringLiteral("INSERT OR REPLACE INTO ") + SqliteDb::quoteIdentifier(kPendingTable) +
                                  QStringLiteral(" (TableName, List) VALUES (?, ?)"));
    insert.bind(1, tableName).bind(2, serializeColumnList(list));
    insert.run();
}

// The pending list wins over the file because it was committed with the table, while the file may
// still describe the table before it. A pending list that does not parse or is not usable is
// passed over, and the file decides.
bool loadColumnList(SqliteDb& db, const QString& tableName, ColumnList& list) {
    const QString path = columnListFilePath(tableName);
    if (path.isEmpty()) return false;
    const QStringList tableColumns = db.columnNames(tableName);
    ColumnList loaded;
    // A replacing import that ended after its commit left its list here.
    if (readPendingList(db, tableName, loaded) && isUsableColumnList(loaded, tableColumns)) {
        // The pending row goes once the file is written. If the write fails, the row stays and the
        // next load tries again; the caller gets the list either way.
        if (writeFileAtomically(path, serializeColumnList(loaded), 0600, nullptr)) dropPendingList(db, tableName);
        list = std::move(loaded);
        return true;
    }
    if (!readColumnListFile(path, loaded)) return false;
    if (!isUsableColumnList(loaded, tableColumns)) return false;
    if (!namesOnlyTableColumns(loaded, tableColumns)) {
        // Left from a table that was replaced since: its letters would point
        // at the wrong columns, or at none.
        loaded = columnsFromTable(tableColumns);
        // The result does not matter here: if the write fails, the old file stays and the next
        // load rebuilds the same list.
        writeFileAtomically(path, serializeColumnList(loaded), 0600, nullptr);
    }
    list = std::move(loaded);
    return true;
}

// An unusable list is skipped before the path is checked, so the file already there is kept.
bool saveColumnList(SqliteDb& db, const QString& tableName, const ColumnList& list, QString* error) {
    if (!isUsableColumnList(list, db.columnNames(tableName))) return true;
    const QString path = columnListFilePath(tableName);
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("Invalid table name %1").arg(tableName);
        return false;
    }
    if (!ensureDataFolder(error)) return false;
    if (!writeFileAtomically(path, serializeColumnList(list), 0600, error)) return false;
    // Must follow the write. A pending row left behind would win over this newer file at the next
    // load, and dropping it first would lose it if the write failed.
    dropPendingList(db, tableName);
    return true;
}

}  // namespace tarnwick
