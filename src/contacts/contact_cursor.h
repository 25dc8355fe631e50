// A view of one group's contact table: ordered by ID, narrowed by a bound
// condition, with a current row and editing. Rows are fetched in blocks when
// asked for, so a table of a million contacts opens without reading it all:
// the count comes from the engine, a block is found from a neighbouring block
// by ID, and only a jump into the unknown middle pays for skipping rows.
// The main window keeps two of these: tblCustomersGrid and tblCustomers.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "contacts/row_ids.h"
#include "contacts/sql_condition.h"

namespace tarnwick {

class SqliteDb;

enum class CursorState { Inactive, Browse, Edit, Insert };

// The outcome of storing an edited or new row.
struct PostResult {
    bool ok = true;
    QString message;  // shown with the caption "Ошибка" when !ok
};

class ContactCursor {
public:
    explicit ContactCursor(SqliteDb& db, int blockSize = 200);
    ContactCursor(const ContactCursor&) = delete;
    ContactCursor& operator=(const ContactCursor&) = delete;

    // Opens the view on a group's table (checked against Tables and the
    // naming rule) at its first row, keeping the current filter. Throws DbError.
    void open(const QString& tableName);
    void close();
    bool isOpen() const { return state_ != CursorState::Inactive; }
    QString tableName() const { return table_; }
    QStringList columns() const { return columns_; }

    // Narrows the view and goes to its first row. An empty condition shows
    // all. A condition the engine rejects throws DbError and changes nothing.
    void setFilter(const SqlCondition& condition);
    const SqlCondition& filter() const { return filter_; }
    bool isFiltered() const { return !filter_.isEmpty(); }

    // The two views of the main window always show the same table with the
    // same filter: linked, the second one to (re)load takes the count the
    // first one just made, while nothing was written in between.
    static void linkViews(ContactCursor& a, ContactCursor& b);

    // Re-reads the count and keeps the current row when it is still in view
    // (else the same position, or the last row).
    void refresh();
    // How many rows a view of `table` with `filter` shows, and its first and
    // last ID, read on `db` (another connection, on another thread).
    struct Extent {
        qint64 count = 0;
        qint64 firstId = 0;
        qint64 lastId = 0;
    };
    static Extent measure(SqliteDb& db, const QString& table, const SqlCondition& filter);
    // As refresh(), with the view's extent read after the last change (the
    // count of a big table is not made on the caller's thread).
    void refreshWith(const Extent& extent);

    // Rows in view as the engine counts them; -1 while closed.
    qint64 count() const { return isOpen() ? count_ : -1; }
    bool isEmpty() const { return count() <= 0; }
    qint64 position() const { return position_; }  // -1: no row
    bool first() { return moveTo(0); }
    bool last() { return moveTo(count_ - 1); }
    bool next() { return moveTo(position_ + 1); }
    bool prior() { return moveTo(position_ - 1); }
    bool moveBy(qint64 delta) { return moveTo(position_ + delta); }
    // False (and no move) outside 0..count-1. Posts nothing: call post() first.
    bool moveTo(qint64 position);

    qint64 currentId() const;
    // Value of the current row; while editing, the edited value.
    QVariant value(const QString& column) const;
    // Stored value of any row in view, for painting the grid.
    QVariant valueAt(qint64 position, const QString& column) const;
    qint64 idAt(qint64 position) const;

    bool locateId(qint64 id);
    // First row in view (by ID) whose Email equals the text.
    bool locateEmail(const QString& email);

    CursorState state() const { return state_; }
    bool isEditing() const { return state_ == CursorState::Edit || state_ == CursorState::Insert; }
    void edit();
    // A new empty row, stored at the end of the table when posted.
    void append();
    void setValue(const QString& column, const QVariant& value);
    // Stores the edited or new row. A refused row stays in editing; the result
    // says why ("Повторный адрес E-mail" or "Ошибка: " and the engine's text).
    PostResult post();
    void cancel();

    // Delete as the grid's command does: an edit is cancelled first, a new row
    // only cancelled; otherwise the current row goes. No question asked.
    void deleteCurrent();
    // Every row in view, in one transaction. `progress(done, total)` may
    // return false to stop: then nothing is deleted. Returns the rows deleted.
    qint64 deleteAllInView(const std::function<bool(qint64, qint64)>& progress = {});

    // The IDs in view now, in order: a run addresses rows through these, so a
    // later filter or refresh does not move it.
    std::vector<qint64> snapshotIds() const;

private:
    struct SharedCount;
    struct Block {
        std::vector<qint64> ids;
        std::vector<QVariantList> rows;
    };
    const Block* block(qint64 index) const;
    Block fetchBlock(qint64 index) const;
    QString whereWith(const QString& extra) const;
    int columnIndex(const QString& column) const;
    // `known`: the extent measured elsewhere; null: read it (or take the
    // shared count where nothing changed).
    void reload(const Extent* known = nullptr);
    void refreshFrom(const Extent* known);
    void clearCache() const;

    SqliteDb& db_;
    int blockSize_;
    QString table_;
    QString quotedTable_;
    QString selectList_;
    QStringList columns_;
    QHash<QString, int> columnIndex_;
    SqlCondition filter_;
    CursorState state_ = CursorState::Inactive;
    qint64 count_ = 0;
    qint64 position_ = -1;
    qint64 firstId_ = 0;
    qint64 lastId_ = 0;
    QHash<QString, QVariant> edits_;
    mutable std::map<qint64, Block> blocks_;
    // First and last ID of every block read since the last reload; kept when
    // the block's rows are dropped, so later jumps start near them.
    mutable std::map<qint64, std::pair<qint64, qint64>> bounds_;
    std::shared_ptr<SharedCount> shared_;
};

// What a run walks: the rows in view when it started, read and written by
// ID, whatever happens to the view meanwhile.
class ContactSnapshot {
public:
    ContactSnapshot(SqliteDb& db, const ContactCursor& view);
    // The given rows of the view's table (a resumed run: the pending rows).
    ContactSnapshot(SqliteDb& db, const ContactCursor& view, RowIds ids);
    qint64 size() const { return ids_.size(); }
    qint64 idAt(qint64 position) const { return ids_.at(position); }
    // The row's columns by name; empty when the row no longer exists.
    QHash<QString, QVariant> row(qint64 position) const;
    // Writes the given columns of the row; false when it no longer exists.
    bool update(qint64 position, const QHash<QString, QVariant>& values);

private:
    SqliteDb& db_;
    QString table_;
    QStringList columns_;
    RowIds ids_;
};

}  // namespace tarnwick
