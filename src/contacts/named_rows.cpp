/*
 * Finds, stores, renames and deletes rows by their Name in one table given at construction. Each
 * change first goes through find, which turns the name into a row number, and the statement then
 * works on that number. Callers shape a typed name with storedName before passing it to store,
 * which binds values as they come; rename does this itself.
 */
#include "contacts/named_rows.h"

#include <QVariant>

#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

QString withoutAmpersands(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char('&'));
    return out;
}

bool isBlankName(const QString& text) { return text.trimmed().isEmpty(); }

NamedRowTable::NamedRowTable(SqliteDb& db, const char* table, int nameLength)
    : db_(db), table_(QString::fromLatin1(table)), nameLength_(nameLength) {}

QString NamedRowTable::storedName(const QString& typed) const {
    return cutToLimit(withoutAmpersands(typed), nameLength_);
}

std::optional<qint64> NamedRowTable::find(const QString& name) {
    // Names need not be unique in the table; the lowest row number wins, so repeated calls agree
    // on the row.
    const QVariant id =
        db_.scalar(QStringLiteral("SELECT rowid FROM %1 WHERE Name = ? ORDER BY Name, rowid LIMIT 1").arg(table_), {name});
    if (!id.isValid() || id.isNull()) return std::nullopt;
    return id.toLongLong();
}

NamedRowTable::Store NamedRowTable::store(const QStringList& columns, const QVariantList& values,
                                          const std::function<bool()>& confirmOverwrite) {
    // The first value is taken as the name, so Name must lead both lists, and the lists must be
    // equally long.
    const std::optional<qint64> existing = find(values.value(0).toString());
    QString sql;
    if (existing) {
        if (!confirmOverwrite || !confirmOverwrite()) return Store::Refused;
        // The join puts " = ?" between the columns and the text adds the last one: Name and Body
        // give "Name = ?, Body = ? WHERE rowid = ?".
        sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?").arg(table_, columns.join(QStringLiteral(" = ?, ")));
    } else {
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(table_, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    }
    Statement st = db_.prepare(sql);
    int index = 1;
    for (const QVariant& value : values) st.bind(index++, value);
    // The loop leaves index one past the last value, which is the rowid marker: 3 after two
    // values.
    if (existing) st.bind(index, *existing);
    st.run();
    return existing ? Store::Replaced : Store::Added;
}

std::optional<QString> NamedRowTable::rename(const QString& oldName, const QString& newName,
                                             const std::function<void()>& explainTaken) {
    const std::optional<qint64> row = find(oldName);
    if (!row) return std::nullopt;
    const QString name = storedName(newName);
    // Tested on the stored form, since a typed "&" is not blank until its mark is removed.
    if (isBlankName(name)) return std::nullopt;
    // Also compares the stored form, as two different typed names can become equal once cut.
    if (find(name)) {
        if (explainTaken) explainTaken();
        return std::nullopt;
    }
    Statement st = db_.prepare(QStringLiteral("UPDATE %1 SET Name = ? WHERE rowid = ?").arg(table_));
    st.bind(1, name).bind(2, *row);
    st.run();
    return name;
}

bool NamedRowTable::remove(const QString& name) {
    const std::optional<qint64> row = find(name);
    if (!row) return false;
    // Deletes by row number, so other rows with the same name stay.
    Statement st = db_.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(table_));
    st.bind(1, *row);
    st.run();
    return true;
}

}  // namespace tarnwick
