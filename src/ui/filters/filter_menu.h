// pmFilter, the drop-down of the "Фильтр..." button: saved filters, the two
// presets, "Задать фильтр...", "Отключить фильтр", "Сохранить..." and the list
// editor. Its items mirror SavedFilters, which decides what they do.
#pragma once

#include <QMenu>

#include <functional>

#include "filters/saved_filters.h"

namespace tarnwick {

class FilterMenu : public QMenu {
    Q_OBJECT
public:
    // `setFilter` opens the filter dialog.
    FilterMenu(SavedFilters& saved, std::function<void()> setFilter, QWidget* parent = nullptr);

    // Rebuilt each time the menu opens (updateMenuItems).
    void rebuild();

private:
    void itemClicked(int index);
    void editList();

    SavedFilters& saved_;
    std::function<void()> setFilter_;
};

}  // namespace tarnwick
