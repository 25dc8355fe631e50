// The filter adapter of the Contacts page: the active filter's views, with
// the window served while a long count over a big group runs.
#pragma once

#include <functional>
#include <memory>

#include "filters/filter_builder.h"

class QWidget;

namespace tarnwick {

class ContactCursor;
class SqliteDb;

// Long counts over a big group keep the window served, and the first rows in
// view are read before the grid paints them.
class ServedFilterViews : public FilterViews {
public:
    ServedFilterViews(std::unique_ptr<CursorFilterViews> inner, SqliteDb& db, ContactCursor& grid,
                      std::function<QWidget*()> frozen);
    QList<FilterColumn> currentColumns() override { return inner_->currentColumns(); }
    void setViewsFilter(const SqlCondition& condition) override;
    void updateContactCount() override { inner_->updateContactCount(); }
    void showFilterStatus(const QString& text) override { inner_->showFilterStatus(text); }
    void showError(const QString& text, const QString& caption) override { inner_->showError(text, caption); }

private:
    std::unique_ptr<CursorFilterViews> inner_;
    SqliteDb& db_;
    ContactCursor& grid_;
    std::function<QWidget*()> frozen_;
};

}  // namespace tarnwick
