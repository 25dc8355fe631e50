// Rows that the operator knows by a name: saved templates and saved filters.
// Names are shown in menus without "&" and cut to the column's length;
// renaming refuses a name that another row has. Database failures throw
// DbError for the operator action to report.
#pragma once

#include <QString>

#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

namespace tarnwick {

class SqliteDb;

// The menu caption as a stored name: without the accelerator marks.
QString withoutAmpersands(const QString& text);
bool isBlankName(const QString& text);

class NamedRowTable {
public:
    // `table` is one of the program's own tables with a Name column.
    NamedRowTable(SqliteDb& db, const char* table, int nameLength);

    // The name as it would be stored: without "&", cut to the column.
    QString storedName(const QString& typed) const;
    // The first row with this name (by name, then row number).
    std::optional<qint64> find(const QString& name);

    enum class Store { Added, Replaced, Refused };
    // Stores `values` of `columns` (the program's own column names, Name
    // first) under `name`. A row of that name is replaced only when
    // `confirmOverwrite` says yes.
    Store store(const QStringList& columns, const QVariantList& values, const std::function<bool()>& confirmOverwrite);

    // Renames the row named `oldName` to storedName(newName) and returns that
    // name. Nothing when there is no such row or the new name is blank, or
    // when another row has it: then `explainTaken` tells the operator.
    std::optional<QString> rename(const QString& oldName, const QString& newName,
                                  const std::function<void()>& explainTaken);
    // Deletes the row named `name`; false when there is none.
    bool remove(const QString& name);

private:
    SqliteDb& db_;
    QString table_;
    int nameLength_;
};

}  // namespace tarnwick
