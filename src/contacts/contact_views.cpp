/*
 * Keeps two cursors on one contact table in step by passing each open, close and refresh to the
 * grid cursor first, then to the working one.
 */
#include "contacts/contact_views.h"

namespace tarnwick {

ContactViews::ContactViews(SqliteDb& db) : db_(db), grid_(db), working_(db) { ContactCursor::linkViews(grid_, working_); }

void ContactViews::open(const QString& tableName) {
    grid_.open(tableName);
    working_.open(tableName);
}

void ContactViews::close() {
    grid_.close();
    working_.close();
}

void ContactViews::refresh() {
    grid_.refresh();
    working_.refresh();
    // Runs last, so the handler finds both cursors already reread.
    if (onRefreshed_) onRefreshed_();
}

void ContactViews::refreshWith(const ContactCursor::Extent& extent) {
    grid_.refreshWith(extent);
    working_.refreshWith(extent);
    if (onRefreshed_) onRefreshed_();
}

}  // namespace tarnwick
