/*
 * Keeps a strip of group tabs in step with the Tables rows, the contact tables and the two views
 * on the open group. loadGroupTabs starts it by filling the tab names and opening the first group.
 * Opening goes from group name to table name, checks that the table belongs to a group, loads its
 * column list, resets the filter and opens both views; selecting, adding and deleting a tab lead
 * back into that path. The first group can lack a Tables row, and deleting it empties its table
 * while the tab stays.
 */
#include "contacts/groups.h"

#include <QFile>

#include "contacts/contact_cursor.h"
#include "base/data_folder.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {

constexpr int kMisuse = 21;  // the engine's "misuse" code: a name we will not put into SQL

QString groupNumberName(int n) { return QStringLiteral("Группа ") + QString::number(n); }

// The name cut to the column's length, room kept for a suffix.
QString withSuffix(const QString& name, const QString& suffix) {
    // The name gives way, not the suffix: for " - 2" it is cut to four characters less than the
    // column holds, so the number that makes it unique survives.
    return cutToLimit(name, kGroupNameLength - static_cast<int>(suffix.size())) + suffix;
}

}  // namespace

bool isGroupTable(SqliteDb& db, const QString& tableName) {
    // The naming rule is tested first, so a name that breaks it is refused before the database is
    // asked.
    if (!isContactTableName(tableName) || !db.tableExists(tableName)) return false;
    if (tableName == kFirstContactTable) return true;
    return db.scalar(QStringLiteral("SELECT count(*) FROM Tables WHERE TableName = ?"), {tableName}).toLongLong() > 0;
}

void requireGroupTable(SqliteDb& db, const QString& tableName) {
    if (!isGroupTable(db, tableName))
        throw DbError(kMisuse, QStringLiteral("no contact group has the table \"%1\"").arg(tableName));
}

std::vector<ContactGroup> loadGroups(SqliteDb& db) {
    std::vector<ContactGroup> groups;
    // The first group's name comes from its row when there is one; otherwise it is shown as
    // "Группа 1". Either way it leads the list, wherever its row stands by ID.
    const QVariant first =
        db.scalar(QStringLiteral("SELECT GroupName FROM Tables WHERE TableName = ? ORDER BY ID LIMIT 1"),
                  {kFirstContactTable});
    groups.push_back({first.isValid() && !first.isNull() ? first.toString() : groupNumberName(1), kFirstContactTable});
    Statement query = db.prepare(QStringLiteral("SELECT GroupName, TableName FROM Tables WHERE TableName <> ? ORDER BY ID"));
    query.bind(1, kFirstContactTable);
    while (query.step()) groups.push_back({query.text(0), query.text(1)});
    return groups;
}

bool namePromptOkEnabled(const QString& text) { return !text.trimmed().isEmpty(); }

// ------------------------------------------------------------ GroupTabs

GroupTabs::GroupTabs(SqliteDb& db, ContactCursor& grid, ContactCursor& work, ColumnList& columns, Hooks hooks)
    : db_(db), grid_(grid), work_(work), columns_(columns), hooks_(std::move(hooks)) {
    // Both views always open on the same table with the same filter.
    ContactCursor::linkViews(grid_, work_);
}

void GroupTabs::loadGroupTabs() {
    tabs_.clear();
    // loadGroups returns at least the first group, so tabs_.first() below has something to return.
    for (const ContactGroup& group : loadGroups(db_)) tabs_ << group.groupName;
    current_ = 0;
    openGroup(tabs_.first());
}

QString GroupTabs::tableForGroup(const QString& groupName) const {
    // The first tab is matched by its shown name, because a default name such as "Группа 1" may
    // have no row for the query to find.
    if (!tabs_.isEmpty() && groupName == tabs_.first()) return kFirstContactTable;
    const QVariant table = db_.scalar(QStringLiteral("SELECT TableName FROM Tables WHERE GroupName = ?"), {groupName});
    return table.isValid() && !table.isNull() ? table.toString() : QString();
}

void GroupTabs::closeViews() {
    grid_.close();
    work_.close();
}

void GroupTabs::openViews(const QString& table) {
    grid_.open(table);
    work_.open(table);
}

void GroupTabs::resetFilter() {
    // The hook replaces the direct clearing: when it is set, it alone is responsible for the
    // conditions of both views.
    if (hooks_.resetFilter) {
        hooks_.resetFilter();
        return;
    }
    grid_.setFilter({});
    work_.setFilter({});
}

void GroupTabs::openGroup(const QString& groupName) {
    const QString table = tableForGroup(groupName);
    // A refused table throws here, before the views are closed or table_ changes, so the group
    // open until now stays usable.
    requireGroupTable(db_, table);
    closeViews();
    table_ = table;
    const int index = static_cast<int>(tabs_.indexOf(groupName));
    if (index >= 0) current_ = index;
    // Loading fills columns_ for the new table; without a usable list the default columns take
    // over, so the previous group's columns do not carry on.
    if (!loadColumnList(db_, table, columns_)) columns_ = buildDefaultColumns();
    // Done while both views are closed, so that they open without the previous group's conditions.
    resetFilter();
    openViews(table);
}

void GroupTabs::selectTab(int index) {
    if (index < 0 || index >= tabs_.size() || index == current_) return;
    // Must precede openGroup, which overwrites both table_ and columns_; afterwards the old
    // group's columns would be lost.
    if (!table_.isEmpty()) saveColumnList(db_, table_, columns_);
    openGroup(tabs_[index]);
    current_ = index;
}

bool GroupTabs::groupNameTaken(const QString& name) const {
    // The first group's default name may exist only in the strip, so the rows alone would report
    // it as free.
    if (!tabs_.isEmpty() && tabs_.first() == name) return true;
    return db_.scalar(QStringLiteral("SELECT count(*) FROM Tables WHERE GroupName = ?"), {name}).toLongLong() > 0;
}

bool GroupTabs::tableNameTaken(const QString& name) const {
    // A leftover table of that name is not overwritten either.
    return db_.scalar(QStringLiteral("SELECT count(*) FROM Tables WHERE TableName = ?"), {name}).toLongLong() > 0 ||
           db_.tableExists(name);
}

QString GroupTabs::proposedGroupName() const {
    // Counting starts one past the number of tabs: with three tabs "Группа 4" is tried first, then
    // "Группа 5" if that is taken.
    int number = static_cast<int>(tabs_.size()) + 1;
    while (groupNameTaken(groupNumberName(number))) ++number;
    return groupNumberName(number);
}

bool GroupTabs::addGroup() {
    if (!hooks_.promptName) return false;
    const std::optional<QString> typed = hooks_.promptName(QStringLiteral("Название группы:"), proposedGroupName());
    if (!typed) return false;
    try {
        QString name = cutToLimit(*typed, kGroupNameLength);
        // Each attempt starts from the typed text, so suffixes do not pile up: a taken "Alpha"
        // becomes "Alpha - 2", then "Alpha - 3".
        for (int k = 2; groupNameTaken(name); ++k) name = withSuffix(*typed, QStringLiteral(" - ") + QString::number(k));

        // Numbers start at 0 for the second group, since the first has its own fixed table: with
        // three tabs the search begins at 2 and moves up past names in use.
        int number = static_cast<int>(tabs_.size()) - 1;
        while (tableNameTaken(kContactTablePrefix + QString::number(number))) ++number;
        const QString table = kContactTablePrefix + QString::number(number);

        // The list of the group being left is saved now, because openGroup below replaces
        // columns_.
        if (!table_.isEmpty()) saveColumnList(db_, table_, columns_);
        closeViews();
        {
            // The group's row and its table appear together or not at all.
            Transaction transaction(db_);
            Statement insert = db_.prepare(QStringLiteral("INSERT INTO Tables (TableName, GroupName) VALUES (?, ?)"));
            insert.bind(1, table).bind(2, name);
            insert.run();
            createDefaultContactTable(db_, table);
            transaction.commit();
        }
        tabs_ << name;
        openGroup(name);
        current_ = static_cast<int>(tabs_.size()) - 1;
        return true;
    } catch (const DbError&) {
        // No message: the current group stays open as it was.
        if (!table_.isEmpty() && !grid_.isOpen()) {
            // A failure to reopen is swallowed too, so the caller just gets false.
            try {
                openViews(table_);
            } catch (const DbError&) {
            }
        }
        return false;
    }
}

bool GroupTabs::renameGroup() {
    if (!hooks_.promptName || current_ < 0) return false;
    const QString current = currentName();
    const std::optional<QString> typed = hooks_.promptName(QStringLiteral("Новое название:"), current);
    if (!typed || *typed == current) return false;
    const QString name = cutToLimit(*typed, kGroupNameLength);
    const QString refused = QStringLiteral("Все группы должны иметь разные названия.");
    auto refuse = [&] {
        if (hooks_.showError) hooks_.showError(refused);
        return false;
    };
    // Compared again after the cut: an overlong text may shrink to the present name, which counts
    // as unchanged and must not be reported as taken.
    if (name == current) return false;
    if (groupNameTaken(name)) return refuse();
    try {
        // The first group can be shown under its default name without a row. An update would then
        // change nothing, so the name is stored by inserting a row for table_.
        const bool hasRow =
            db_.scalar(QStringLiteral("SELECT count(*) FROM Tables WHERE GroupName = ?"), {current}).toLongLong() > 0;
        if (hasRow) {
            Statement update = db_.prepare(QStringLiteral("UPDATE Tables SET GroupName = ? WHERE GroupName = ?"));
            update.bind(1, name).bind(2, current);
            update.run();
        } else {
            Statement insert = db_.prepare(QStringLiteral("INSERT INTO Tables (TableName, GroupName) VALUES (?, ?)"));
            insert.bind(1, table_).bind(2, name);
            insert.run();
        }
    } catch (const DbError&) {
        return refuse();
    }
    // The tab changes after the database has accepted the name, so a refused rename leaves the
    // strip as it was.
    tabs_[current_] = name;
    return true;
}

bool GroupTabs::deleteGroup() {
    if (current_ < 0) return false;
    const QString name = currentName();
    if (!hooks_.confirm || !hooks_.confirm(QStringLiteral("Удалить \"%1\"?").arg(name))) return false;
    if (current_ > 0) {
        const QString table = table_;
        // Asked before the row is deleted, because membership is proved by that row. If the answer
        // is no, the row still goes but no DROP is built from the name.
        const bool tableOk = isGroupTable(db_, table);
        closeViews();
        {
            Transaction transaction(db_);
            Statement remove = db_.prepare(QStringLiteral("DELETE FROM Tables WHERE GroupName = ?"));
            remove.bind(1, name);
            remove.run();
            if (tableOk) db_.exec(QStringLiteral("DROP TABLE ") + SqliteDb::quoteIdentifier(table));
            forgetRunHistory(db_, table);
            transaction.commit();
        }
        // The left neighbour opens next: deleting tab 2 of 0..2 opens tab 1, then removes index 2.
        // Since current_ is above 0 here, the neighbour exists.
        const int left = current_ - 1;
        table_.clear();  // nothing left to save of the deleted group
        openGroup(tabs_[left]);
        current_ = left;
        tabs_.removeAt(left + 1);
        // The file goes after the commit, as a rollback could not bring it back. It must not
        // linger, because table names are reused: with two tabs left, addGroup tries number 1
        // again.
        const QString listFile = columnListFilePath(table);
        if (!listFile.isEmpty()) QFile::remove(listFile);
        return true;
    }
    closeViews();
    {
        Transaction transaction(db_);
        // The first table is dropped and created anew in one transaction, so a failure midway does
        // not leave the first group without its table.
        db_.exec(QStringLiteral("DROP TABLE IF EXISTS ") + SqliteDb::quoteIdentifier(kFirstContactTable));
        createDefaultContactTable(db_, kFirstContactTable);
        forgetRunHistory(db_, kFirstContactTable);
        transaction.commit();
    }
    columns_ = buildDefaultColumns();
    // Overwrites the stored list as well, so the next opening of this group does not bring the
    // former columns back.
    saveColumnList(db_, kFirstContactTable, columns_);
    resetFilter();
    openViews(kFirstContactTable);
    return true;
}

}  // namespace tarnwick
