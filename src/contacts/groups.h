// Contact groups: each is a row of Tables pairing a GroupName with its own
// contact table, shown as a tab. GroupTabs holds the tab strip's logic
// (tab order, opening a group, add, rename, delete); the window binds to it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "contacts/column_list.h"

namespace tarnwick {

class SqliteDb;
class ContactCursor;

struct ContactGroup {
    QString groupName;
    QString tableName;
};

// A table name may reach SQL only when it follows the naming rule, exists,
// and belongs to a group ("Customers" always does).
bool isGroupTable(SqliteDb& db, const QString& tableName);
// Throws DbError when isGroupTable is false.
void requireGroupTable(SqliteDb& db, const QString& tableName);

// Every group in tab order: the first group, then the others in the order
// their rows were added.
std::vector<ContactGroup> loadGroups(SqliteDb& db);

// "ОК" of the name prompt: the text without surrounding blanks is not empty.
bool namePromptOkEnabled(const QString& text);

class GroupTabs {
public:
    struct Hooks {
        // promptName: question, default text; nullopt when cancelled.
        std::function<std::optional<QString>(const QString& question, const QString& text)> promptName;
        // A question with OK/Cancel; true for OK.
        std::function<bool(const QString& question)> confirm;
        // An error box with the caption "Ошибка".
        std::function<void(const QString& text)> showError;
        // resetFilter: the group opens unfiltered. Without a hook the views'
        // conditions are cleared.
        std::function<void()> resetFilter;
    };

    GroupTabs(SqliteDb& db, ContactCursor& grid, ContactCursor& work, ColumnList& columns, Hooks hooks);

    // Builds the tabs and opens the first group.
    void loadGroupTabs();
    QStringList tabs() const { return tabs_; }
    int currentIndex() const { return current_; }
    QString currentName() const { return current_ >= 0 ? tabs_.value(current_) : QString(); }
    QString currentTable() const { return table_; }

    // The tab strip changes tab: saves the old group's column list, opens the new.
    void selectTab(int index);
    void openGroup(const QString& groupName);
    // "Customers" for the first tab's name, else the Tables row's; empty when none.
    QString tableForGroup(const QString& groupName) const;

    // "Добавить группу...": the proposal, the prompt, a unique name, a new table.
    // Returns false when cancelled or when a step failed (no message).
    bool addGroup();
    QString proposedGroupName() const;
    // "Переименовать...": false when cancelled, unchanged or refused (with the error shown).
    bool renameGroup();
    // "Удалить": asks, then removes the group, or empties the first one.
    bool deleteGroup();

private:
    bool groupNameTaken(const QString& name) const;
    bool tableNameTaken(const QString& name) const;
    void closeViews();
    void openViews(const QString& table);
    void resetFilter();

    SqliteDb& db_;
    ContactCursor& grid_;
    ContactCursor& work_;
    ColumnList& columns_;
    Hooks hooks_;
    QStringList tabs_;
    int current_ = -1;
    QString table_;
};

}  // namespace tarnwick
