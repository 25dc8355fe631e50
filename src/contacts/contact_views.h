// The current group's table open in its two views: `tblCustomersGrid`
// behind the grid and `tblCustomers`, the working view that import, export,
// preview, personalisation and the runs walk. Both always carry the same
// table and filter.
#pragma once

#include <QString>

#include <functional>

#include "contacts/contact_cursor.h"

namespace tarnwick {

class SqliteDb;

class ContactViews {
public:
    explicit ContactViews(SqliteDb& db);

    ContactCursor& grid() { return grid_; }        // tblCustomersGrid
    ContactCursor& working() { return working_; }  // tblCustomers
    // The connection both views read: a worker opens its own like it.
    SqliteDb& db() { return db_; }

    // Opens both views on the table (keeping their filter). Throws DbError.
    void open(const QString& tableName);
    void close();
    // Both views read the table again (keeping their rows where they can).
    void refresh();
    // The same, with the extent of both (the same table and filter) read on
    // another connection after the last change.
    void refreshWith(const ContactCursor::Extent& extent);
    // Called after every refresh, whoever changed the table (a run, the
    // verification, an import): the grid's owner shows the rows and the count anew.
    void setOnRefreshed(std::function<void()> handler) { onRefreshed_ = std::move(handler); }

private:
    std::function<void()> onRefreshed_;
    SqliteDb& db_;
    ContactCursor grid_;
    ContactCursor working_;
};

}  // namespace tarnwick
