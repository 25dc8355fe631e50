/*
 * Sets the views' filter inside one serving scope, which also covers the first read of the grid's
 * rows.
 */
#include "ui/contacts/served_filter_views.h"

#include "contacts/contact_cursor.h"
#include "ui/contacts/serve_events.h"

namespace tarnwick {

ServedFilterViews::ServedFilterViews(std::unique_ptr<CursorFilterViews> inner, SqliteDb& db, ContactCursor& grid,
                                     std::function<QWidget*()> frozen)
    : inner_(std::move(inner)), db_(db), grid_(grid), frozen_(std::move(frozen)) {}

void ServedFilterViews::setViewsFilter(const SqlCondition& condition) {
    ServeEventsWhileBusy serve(db_, frozen_());
    inner_->setViewsFilter(condition);
    // The id is not needed: the call reads the rows while painting is still off.
    if (grid_.isOpen()) grid_.idAt(grid_.position());
}

}  // namespace tarnwick
