/*
 * Builds the filter menu as a list of items, applies the item that was clicked, and keeps the list
 * in step with the rows of table Filters. buildFilterMenu has to run first: the saved filters are
 * the items in front of Separator1, so that separator's index is at once their count and the place
 * for a new one. Saving, renaming and deleting change the table first and the menu only once that
 * succeeded. EditListState holds its own copy of the captions and reaches the table through its
 * two callbacks, so its positions must stay equal to the menu's.
 */
#include "filters/saved_filters.h"

#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "filters/filter_builder.h"
#include "base/translation.h"

namespace tarnwick {

// The order is part of the contract: the menu stores a preset's place plus one, and chooseItem
// builds this list again to look the expression up by that number.
QList<FilterPreset> filterPresets() {
    return {{translate(QStringLiteral("Отправлены успешно")), QStringLiteral("SENT > 0")},
            {translate(QStringLiteral("Не отправлены")), QStringLiteral("SENT = 0")},
            // The contacts mailings leave out: bounced, or asked to leave.
            {translate(QStringLiteral("Возвраты и отписки")), QStringLiteral("BOUNCEMARK > 0")}};
}

namespace {

// The preset number stays 0 for every other kind, which is why real presets count from 1.
FilterMenuItem Item(FilterMenuItemKind kind, const QString& caption = QString(), int preset = 0) {
    FilterMenuItem item;
    item.kind = kind;
    item.caption = caption;
    item.presetNumber = preset;
    return item;
}

}  // namespace

// The database and the active filter are kept by reference and must outlive this object.
SavedFilters::SavedFilters(SqliteDb& db, ActiveFilter& active, FilterDialogs dialogs)
    : db_(db), rows_(db, "Filters", kFilterTextLength), active_(active), dialogs_(std::move(dialogs)) {}

void SavedFilters::buildFilterMenu() {
    items_.clear();
    Statement st = db_.prepare(QStringLiteral("SELECT Name FROM Filters ORDER BY Name"));
    while (st.step()) items_.append(Item(FilterMenuItemKind::Saved, st.text(0)));
    const QList<FilterPreset> presets = filterPresets();
    // Added even when nothing is saved, since separatorIndex needs it as the end mark of the saved
    // block; updateMenuItems then hides it.
    items_.append(Item(FilterMenuItemKind::Separator1));
    for (int i = 0; i < presets.size(); ++i) items_.append(Item(FilterMenuItemKind::Preset, presets[i].caption, i + 1));
    items_.append(Item(FilterMenuItemKind::PresetSeparator));
    items_.append(Item(FilterMenuItemKind::SetFilter, translate(QStringLiteral("Задать фильтр..."))));
    items_.append(Item(FilterMenuItemKind::ResetFilter, translate(QStringLiteral("Отключить фильтр"))));
    items_.append(Item(FilterMenuItemKind::Separator2));
    items_.append(Item(FilterMenuItemKind::SaveFilter, translate(QStringLiteral("Сохранить..."))));
    items_.append(Item(FilterMenuItemKind::EditList, translate(QStringLiteral("Редактировать список..."))));
}

// With three saved filters at 0, 1 and 2 the separator sits at 3, which is also their count.
// Before the menu is built the list is empty and the result is 0.
int SavedFilters::separatorIndex() const {
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i].kind == FilterMenuItemKind::Separator1) return i;
    return static_cast<int>(items_.size());
}

int SavedFilters::savedCount() const { return separatorIndex(); }

// Changes only the visible and enabled flags, so it has to run again after a filter is switched on
// or off and after the saved list grows or shrinks.
void SavedFilters::updateMenuItems() {
    const bool anySaved = savedCount() > 0;
    const bool on = active_.isOn();
    bool saveVisible = false;
    bool editVisible = false;
    for (auto& item : items_) {
        switch (item.kind) {
        case FilterMenuItemKind::Separator1: item.visible = anySaved; break;
        case FilterMenuItemKind::ResetFilter: item.visible = on; break;
        case FilterMenuItemKind::SaveFilter:
            item.visible = saveVisible = on;
            item.enabled = !active_.currentFilterText().isEmpty();  // a preset cannot be saved
            break;
        case FilterMenuItemKind::EditList: item.visible = editVisible = anySaved; break;
        default: break;
        }
    }
    // A second pass, because Separator2 stands before the two items it depends on and their
    // visibility is known only after the first.
    for (auto& item : items_)
        if (item.kind == FilterMenuItemKind::Separator2) item.visible = saveVisible || editVisible;
}

void SavedFilters::chooseItem(int index) {
    if (index < 0 || index >= items_.size()) return;
    // A copy rather than a reference, so the item stays valid whatever applying a filter does to
    // the menu.
    const FilterMenuItem item = items_.at(index);
    // For a saved item this text is the only link to its row: it is the key of the query below.
    const QString caption = withoutAmpersands(item.caption);
    if (item.kind == FilterMenuItemKind::Preset) {
        const QList<FilterPreset> presets = filterPresets();
        if (item.presetNumber < 1 || item.presetNumber > presets.size()) return;
        // The empty last argument leaves a preset without a readable form, and updateMenuItems
        // disables saving by that.
        active_.applyFilter(caption, presets.at(item.presetNumber - 1).expression, QString());
        return;
    }
    if (item.kind != FilterMenuItemKind::Saved) return;
    // The stored expression goes through the same parser and compiler as a
    // typed one: a hand-edited row cannot smuggle SQL in.
    Statement st = db_.prepare(QStringLiteral(
        "SELECT Name, Expression, HumanExpression FROM Filters WHERE Name = ? ORDER BY Name, rowid LIMIT 1"));
    // Should two rows bear the same name, the one with the lower rowid is applied.
    st.bind(1, caption);
    // If the row is gone since the menu was built, the filter is switched off instead of leaving
    // the previous one on under a wrong choice.
    if (st.step()) active_.applyFilter(st.text(0), st.text(1), st.text(2));
    else active_.resetFilter();
}

void SavedFilters::resetFilter() { active_.resetFilter(); }

// The active filter takes the new name only after the save; a cancelled or refused one leaves its
// name as it was.
bool SavedFilters::saveActiveFilter() {
    QString name = active_.currentFilterName();
    if (!saveFilter(name, active_.currentFilterExpression(), active_.currentFilterText())) return false;
    active_.setCurrentFilterName(name);
    return true;
}

QString SavedFilters::editListLabel() { return translate(QStringLiteral("Список фильтров")); }

// Entry i is menu item i, which lets the editor hand its own index back to renameFilter and
// deleteFilter as the position.
QStringList SavedFilters::editListEntries() const {
    QStringList entries;
    for (int i = 0; i < savedCount(); ++i) entries << withoutAmpersands(items_.at(i).caption);
    return entries;
}

// The name is written back only at the very end, so the caller's text is untouched on every false
// return.
bool SavedFilters::saveFilter(QString& name, const QString& expression, const QString& readable) {
    if (expression.isEmpty()) return false;
    // A cut expression would be a different filter, or none; refuse it whole.
    if (expression.size() > kFilterTextLength) {
        if (dialogs_.showError)
            dialogs_.showError(translate(QStringLiteral("Фильтр слишком длинный для сохранения.")),
                               translate(QStringLiteral("Ошибка")));
        return false;
    }
    // An unnamed filter is offered its readable form as the name.
    const QString proposal = isBlankName(name) ? readable : name;
    if (!dialogs_.promptName) return false;
    const std::optional<QString> typed = dialogs_.promptName(translate(QStringLiteral("Название:")), proposal);
    if (!typed) return false;
    // Blankness is tested on the name as it will be stored, not as typed, because this form goes
    // into both the row and the menu.
    const QString newName = rows_.storedName(*typed);
    if (isBlankName(newName)) return false;

    const NamedRowTable::Store stored = rows_.store(
        {QStringLiteral("Name"), QStringLiteral("Expression"), QStringLiteral("HumanExpression")},
        {newName, expression, readable}, [this] {
            // With no dialog to ask through, the answer counts as No, so an existing filter is not
            // overwritten unasked.
            return dialogs_.askYesNo &&
                   dialogs_.askYesNo(
                       translate(QStringLiteral("Фильтр с таким именем уже существует. Переписать существующий фильтр?")),
                       translate(QStringLiteral("Подтверждение")));
        });
    // Past this point the row is written. Only an added one needs a menu item; after an overwrite
    // the list stays as it is.
    if (stored == NamedRowTable::Store::Refused) return false;
    // A new item goes to the end of the saved filters, before miSep1Filter.
    if (stored == NamedRowTable::Store::Added) items_.insert(separatorIndex(), Item(FilterMenuItemKind::Saved, newName));
    name = newName;
    return true;
}

// The row is found by its old name; the position serves the menu caption alone. The item keeps its
// place even if the new name sorts elsewhere, until the menu is built again.
bool SavedFilters::renameFilter(int position, const QString& oldName, const QString& newName) {
    const std::optional<QString> name = rows_.rename(oldName, newName, [this] {
        if (dialogs_.showError)
            dialogs_.showError(translate(QStringLiteral("Все фильтры должны иметь разные имена.")),
                               translate(QStringLiteral("Ошибка")));
    });
    if (!name) return false;
    // The bound keeps a stale position from relabelling a separator or a fixed item; the rename in
    // the table stands either way.
    if (position >= 0 && position < savedCount()) items_[position].caption = *name;
    if (oldName == active_.currentFilterName()) active_.setCurrentFilterName(*name);
    return true;
}

// Removing position 1 of three moves item 2 to 1 and the separator from 3 to 2.
// EditListState::remove drops the same index from its entries, which keeps both lists aligned.
bool SavedFilters::deleteFilter(int position, const QString& name) {
    if (!rows_.remove(name)) return false;
    if (position >= 0 && position < savedCount()) items_.removeAt(position);
    // The filter stays on, unnamed: the status bar shows its readable form.
    if (name == active_.currentFilterName()) active_.setCurrentFilterName(QString());
    return true;
}

// --------------------------------------------------------------- list editor

EditListState::EditListState(QStringList entries, RenameFn rename, DeleteFn remove, const QString& labelText)
    : entries_(std::move(entries)),
      rename_(std::move(rename)),
      remove_(std::move(remove)),
      label_(labelText.isEmpty() ? translate(QStringLiteral("Список")) : labelText),
      buttonsEnabled_(!entries_.isEmpty()) {}

QString EditListState::caption() const { return translate(QStringLiteral("Редактировать список")); }

// A missing selection, prompt or callback, a cancelled prompt and a refused rename all return
// false with the entries unchanged.
bool EditListState::rename(const PromptFn& prompt) {
    if (selected_ < 0 || selected_ >= entries_.size() || !prompt || !rename_) return false;
    const QString old = entries_.at(selected_);
    const std::optional<QString> typed = prompt(translate(QStringLiteral("Новое название:")), old);
    if (!typed) return false;
    if (!rename_(selected_, old, *typed)) return false;
    // The entry shows the name as stored: without "&".
    entries_[selected_] = withoutAmpersands(*typed);
    return true;
}

bool EditListState::remove(const ConfirmFn& confirm) {
    if (selected_ < 0 || selected_ >= entries_.size() || !confirm || !remove_) return false;
    const QString entry = entries_.at(selected_);
    if (!confirm(translate(QStringLiteral("Удалить \"%1\"?")).arg(entry), translate(QStringLiteral("Подтверждение"))))
        return false;
    // The callback gets the index while both lists still agree; the entry goes only after the row
    // did.
    if (!remove_(selected_, entry)) return false;
    entries_.removeAt(selected_);
    // Without this the index would point at the entry that moved up, and a second click would
    // offer to delete that one.
    selected_ = -1;
    buttonsEnabled_ = !entries_.isEmpty();
    return true;
}

}  // namespace tarnwick
