// Saved and preset filters: table Filters, the filter menu's items and their
// visibility, saving, renaming and deleting, and the list editor's state
// (shared with the saved templates).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "contacts/named_rows.h"

namespace tarnwick {

class ActiveFilter;
class SqliteDb;

// Dialogs the saved filters ask through; the window supplies them.
struct FilterDialogs {
    // The name prompt: question and default text; the typed text, or nothing
    // when cancelled.
    std::function<std::optional<QString>(const QString& question, const QString& text)> promptName;
    // A Yes/No question (question icon); true for Yes.
    std::function<bool(const QString& text, const QString& caption)> askYesNo;
    // An error box (error icon).
    std::function<void(const QString& text, const QString& caption)> showError;
};

struct FilterPreset {
    QString caption;     // translated
    QString expression;  // "SENT > 0", "SENT = 0"
};
QList<FilterPreset> filterPresets();

enum class FilterMenuItemKind {
    Saved,            // one per saved filter
    Separator1,       // miSep1Filter
    Preset,           // presetNumber 1, 2 or 3
    PresetSeparator,
    SetFilter,        // miSetFilter, "Задать фильтр..."
    ResetFilter,      // miResetFilter, "Отключить фильтр"
    Separator2,       // miSep2Filter
    SaveFilter,       // miSaveFilter, "Сохранить..."
    EditList,         // miEditFilterList, "Редактировать список..."
};

struct FilterMenuItem {
    FilterMenuItemKind kind = FilterMenuItemKind::Saved;
    QString caption;      // empty for separators
    int presetNumber = 0;
    bool visible = true;
    bool enabled = true;
};

class SavedFilters {
public:
    SavedFilters(SqliteDb& db, ActiveFilter& active, FilterDialogs dialogs);

    // Builds pmFilter: saved filters in Name order, then the fixed items.
    // Called once, after the base tables exist. Throws DbError.
    void buildFilterMenu();
    const QList<FilterMenuItem>& items() const { return items_; }
    int savedCount() const;

    // updateMenuItems: visibility and enabling for the current state.
    void updateMenuItems();

    // A saved or preset item was clicked. Other items are ignored.
    void chooseItem(int index);
    // "Отключить фильтр".
    void resetFilter();
    // "Сохранить..." of the menu: saves the active filter.
    bool saveActiveFilter();
    // The list editor's label and entries (captions of the saved items, in order).
    static QString editListLabel();
    QStringList editListEntries() const;

    // Name in and out. Fails for an empty expression, a cancelled or blank
    // name or a "No" to overwriting. Saving, renaming and deleting throw
    // DbError when the database fails, for the menu action to report.
    bool saveFilter(QString& name, const QString& expression, const QString& readable);
    // The list editor's callbacks; position is the saved item's index.
    bool renameFilter(int position, const QString& oldName, const QString& newName);
    bool deleteFilter(int position, const QString& name);

private:
    int separatorIndex() const;

    SqliteDb& db_;
    NamedRowTable rows_;
    ActiveFilter& active_;
    FilterDialogs dialogs_;
    QList<FilterMenuItem> items_;
};

// The saved-filter list editor without its window: a label, the entries, the selection, and
// the rename and delete buttons with the caller's callbacks.
class EditListState {
public:
    using RenameFn = std::function<bool(int position, const QString& oldName, const QString& newName)>;
    using DeleteFn = std::function<bool(int position, const QString& name)>;
    using PromptFn = std::function<std::optional<QString>(const QString& question, const QString& text)>;
    using ConfirmFn = std::function<bool(const QString& text, const QString& caption)>;  // OK/Cancel

    // An empty label text means "Список".
    EditListState(QStringList entries, RenameFn rename, DeleteFn remove, const QString& labelText = QString());

    QString caption() const;  // "Редактировать список"
    QString labelText() const { return label_; }
    const QStringList& entries() const { return entries_; }
    int selected() const { return selected_; }
    void select(int index) { selected_ = (index >= 0 && index < entries_.size()) ? index : -1; }

    // Tested when the editor opens and after each deletion.
    bool renameEnabled() const { return buttonsEnabled_; }
    bool deleteEnabled() const { return buttonsEnabled_; }

    // "Переименовать...": asks "Новое название:" with the entry's text.
    bool rename(const PromptFn& prompt);
    // "Удалить": asks "Удалить "<entry>"?" with OK and Cancel.
    bool remove(const ConfirmFn& confirm);

private:
    QStringList entries_;
    RenameFn rename_;
    DeleteFn remove_;
    QString label_;
    int selected_ = -1;
    bool buttonsEnabled_ = false;
};

}  // namespace tarnwick
