/*
 * Shows the entries held by SavedFilters as a popup menu and turns a click back into a call on
 * that object. rebuild() refreshes the list and makes one action per entry in the same order, so
 * an action carries only its position. itemClicked() reads the list again at that position and
 * picks the operation from the entry's kind. The list must therefore keep its order between a
 * rebuild and the click that follows.
 */
#include "ui/filters/filter_menu.h"

#include "ui/filters/edit_list_dialog.h"

namespace tarnwick {

namespace {

// Saved filters are named by list position, presets by their own number, so a preset keeps its
// name however many saved filters stand before it: with presetNumber 1 it is miPresetFilter1 at
// index 3 as well as at index 8.
QString itemObjectName(const FilterMenuItem& item, int index) {
    switch (item.kind) {
    case FilterMenuItemKind::Saved: return QStringLiteral("miSavedFilter%1").arg(index);
    case FilterMenuItemKind::Separator1: return QStringLiteral("miSep1Filter");
    case FilterMenuItemKind::Preset: return QStringLiteral("miPresetFilter%1").arg(item.presetNumber);
    case FilterMenuItemKind::PresetSeparator: return QStringLiteral("miSepPresetFilter");
    case FilterMenuItemKind::SetFilter: return QStringLiteral("miSetFilter");
    case FilterMenuItemKind::ResetFilter: return QStringLiteral("miResetFilter");
    case FilterMenuItemKind::Separator2: return QStringLiteral("miSep2Filter");
    case FilterMenuItemKind::SaveFilter: return QStringLiteral("miSaveFilter");
    case FilterMenuItemKind::EditList: return QStringLiteral("miEditFilterList");
    }
    return {};
}

bool isSeparator(FilterMenuItemKind kind) {
    return kind == FilterMenuItemKind::Separator1 || kind == FilterMenuItemKind::PresetSeparator ||
           kind == FilterMenuItemKind::Separator2;
}

}  // namespace

FilterMenu::FilterMenu(SavedFilters& saved, std::function<void()> setFilter, QWidget* parent)
    : QMenu(parent), saved_(saved), setFilter_(std::move(setFilter)) {
    setObjectName(QStringLiteral("pmFilter"));
    connect(this, &QMenu::aboutToShow, this, &FilterMenu::rebuild);
    rebuild();
}

void FilterMenu::rebuild() {
    // Must run before items() is read, or the menu would show the list as it was at the last
    // opening.
    saved_.updateMenuItems();
    clear();
    const QList<FilterMenuItem>& items = saved_.items();
    for (int i = 0; i < items.size(); ++i) {
        const FilterMenuItem& item = items[i];
        QAction* action = nullptr;
        if (isSeparator(item.kind)) {
            action = addSeparator();
        } else {
            // A saved name may hold no "&", but a preset's translation might:
            // the menu must show it, not take it as an accelerator.
            QString caption = item.caption;
            if (item.kind == FilterMenuItemKind::Saved) caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
            action = addAction(caption);
            connect(action, &QAction::triggered, this, [this, i] { itemClicked(i); });
        }
        action->setObjectName(itemObjectName(item, i));
        action->setVisible(item.visible);
        action->setEnabled(item.enabled);
    }
}

void FilterMenu::itemClicked(int index) {
    const QList<FilterMenuItem>& items = saved_.items();
    // The list may have become shorter since the menu was built; a position past its end is
    // ignored.
    if (index < 0 || index >= items.size()) return;
    switch (items[index].kind) {
    case FilterMenuItemKind::Saved:
    case FilterMenuItemKind::Preset: saved_.chooseItem(index); break;
    case FilterMenuItemKind::SetFilter:
        if (setFilter_) setFilter_();
        break;
    case FilterMenuItemKind::ResetFilter: saved_.resetFilter(); break;
    case FilterMenuItemKind::SaveFilter: saved_.saveActiveFilter(); break;
    case FilterMenuItemKind::EditList: editList(); break;
    default: break;
    }
}

void FilterMenu::editList() {
    // Both callbacks return the result of SavedFilters to the dialog while exec() runs, so edits
    // take effect before it closes.
    EditListDialog dialog(
        saved_.editListEntries(),
        [this](int position, const QString& oldName, const QString& newName) {
            return saved_.renameFilter(position, oldName, newName);
        },
        [this](int position, const QString& name) { return saved_.deleteFilter(position, name); },
        SavedFilters::editListLabel(), parentWidget());
    dialog.exec();
}

}  // namespace tarnwick
