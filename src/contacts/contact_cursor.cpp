/*
 * Serves an ID-ordered, filtered table as numbered rows and stores edits to it. Opening or
 * filtering leads to reload(), which fixes the row count and the first and last ID; positions are
 * then turned into block numbers, and blocks are read on demand and cached. Each write made
 * through the cursor is followed by another reload, because an added or removed row shifts the
 * positions behind the cache. Two linked cursors share one count record, so that the second can
 * skip the counting. The snapshot at the end works by row ID instead of position, so later changes
 * to the view do not move it.
 */
#include "contacts/contact_cursor.h"

// Must stand before the include: the SQLCipher header declares its key functions only when this is
// defined.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <algorithm>

#include "contacts/groups.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {

// With the default block size of 200 this keeps at most 64 * 200 = 12800 rows in memory per
// cursor.
constexpr size_t kMaxCachedBlocks = 64;

QVariant storageValue(const QVariant& value) {
    // An emptied cell is stored as no value, as a new row's cells are.
    if (!value.isValid() || value.isNull()) return {};
    // In a plain unique index SQLite lets any number of NULLs stand side by side, while two empty
    // strings would collide.
    if (value.typeId() == QMetaType::QString && value.toString().isEmpty()) return {};
    return value;
}

}  // namespace

// The size is at least 1 because positions are divided by it.
ContactCursor::ContactCursor(SqliteDb& db, int blockSize) : db_(db), blockSize_(std::max(1, blockSize)) {}

// The filter set earlier stays in force and is tried against the new table. The column list is
// read only here, so a table whose columns change has to be opened again.
void ContactCursor::open(const QString& tableName) {
    close();
    requireGroupTable(db_, tableName);
    table_ = tableName;
    quotedTable_ = SqliteDb::quoteIdentifier(tableName);
    columns_ = db_.columnNames(tableName);
    columnIndex_.clear();
    QStringList quoted;
    for (int i = 0; i < columns_.size(); ++i) {
        // The number stored is also the column's place in selectList_, so it indexes the values of
        // a fetched row directly. Lower-case keys make look-ups independent of case.
        columnIndex_.insert(columns_[i].toLower(), i);
        quoted << SqliteDb::quoteIdentifier(columns_[i]);
    }
    selectList_ = quoted.join(QStringLiteral(", "));
    state_ = CursorState::Browse;
    try {
        // The kept filter may name a column the new table lacks; the cursor is then closed, not
        // left half open, and the caller gets the error.
        reload();
    } catch (...) {
        close();
        throw;
    }
    position_ = count_ > 0 ? 0 : -1;
}

void ContactCursor::close() {
    state_ = CursorState::Inactive;
    edits_.clear();
    clearCache();
    count_ = 0;
    position_ = -1;
}

// On a closed cursor the condition is only stored, and the engine first sees it when open() counts
// the rows.
void ContactCursor::setFilter(const SqlCondition& condition) {
    if (!isOpen()) {
        filter_ = condition;
        return;
    }
    if (isEditing()) cancel();
    const SqlCondition previous = filter_;
    filter_ = condition;
    try {
        // position_ is not touched until the new condition has been counted, so after a rejected
        // one the second reload() brings back the old count and the current row stays.
        reload();
    } catch (const DbError&) {
        // A condition the engine rejects leaves the view as it was.
        filter_ = previous;
        reload();
        throw;
    }
    position_ = count_ > 0 ? 0 : -1;
}

// The filter is put in brackets so that an OR inside it cannot escape the added condition: "a = ?
// OR b = ?" with "ID < ?" gives " WHERE (a = ? OR b = ?) AND ID < ?". The filter's placeholders
// come first, so callers append their own value after filter_.params.
QString ContactCursor::whereWith(const QString& extra) const {
    QStringList parts;
    if (!filter_.isEmpty()) parts << QLatin1Char('(') + filter_.where + QLatin1Char(')');
    if (!extra.isEmpty()) parts << extra;
    return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

void ContactCursor::clearCache() const {
    blocks_.clear();
    bounds_.clear();
}

// The first six fields say what the count was made for and at which state of the database; the
// last three are the result. The null connection it starts with keeps an unfilled record from
// matching.
struct ContactCursor::SharedCount {
    sqlite3* connection = nullptr;
    QString table;
    SqlCondition filter;
    qint64 totalChanges = -1;
    qint64 dataVersion = -1;
    qint64 schemaVersion = -1;
    qint64 count = 0;
    qint64 firstId = 0;
    qint64 lastId = 0;
};

void ContactCursor::linkViews(ContactCursor& a, ContactCursor& b) {
    auto shared = std::make_shared<SharedCount>();
    a.shared_ = shared;
    b.shared_ = shared;
}

// Uses only its arguments and no cursor state, which lets another thread call it with a connection
// of its own. When count is 0 the two IDs mean nothing.
ContactCursor::Extent ContactCursor::measure(SqliteDb& db, const QString& table, const SqlCondition& filter) {
    const QString quoted = SqliteDb::quoteIdentifier(table);
    Extent extent;
    if (filter.isEmpty()) {
        // The engine counts a whole table from its smallest index, and finds
        // the first and last ID at the ends of the table's tree.
        extent.count = db.scalar(QStringLiteral("SELECT count(*) FROM ") + quoted).toLongLong();
        // Separate statements, because SQLite jumps to the end of the tree for min or max only
        // when it is the query's sole aggregate.
        extent.firstId = db.scalar(QStringLiteral("SELECT min(ID) FROM ") + quoted).toLongLong();
        extent.lastId = db.scalar(QStringLiteral("SELECT max(ID) FROM ") + quoted).toLongLong();
        return extent;
    }
    // One pass over the rows for all three.
    Statement query = db.prepare(QStringLiteral("SELECT count(*), min(ID), max(ID) FROM ") + quoted +
                                 QStringLiteral(" WHERE (") + filter.where + QLatin1Char(')'));
    query.bindAll(filter.params);
    if (query.step()) {
        extent.count = query.int64(0);
        extent.firstId = query.int64(1);
        extent.lastId = query.int64(2);
    }
    return extent;
}

// Takes the extent from the caller, else from the linked view's record, else by measuring. It
// leaves position_ alone, so each caller must set it afterwards to fit the new count.
void ContactCursor::reload(const Extent* known) {
    clearCache();
    // Row writes by this connection, commits by any other one and table
    // changes (a table dropped and made again under the same name counts no
    // row changes) all move these, so unchanged they mean the shared count
    // still holds.
    const qint64 totalChanges = sqlite3_total_changes(db_.handle());
    // The versions are read before the rows are counted. If another connection commits in between,
    // the record carries the older version and the next reload counts again; read afterwards, they
    // could label an old count as current.
    const qint64 dataVersion = db_.scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    const qint64 schemaVersion = db_.scalar(QStringLiteral("PRAGMA schema_version")).toLongLong();
    if (!known && shared_ && shared_->connection == db_.handle() && shared_->table == table_ &&
        shared_->filter.where == filter_.where && shared_->filter.params == filter_.params &&
        shared_->totalChanges == totalChanges && shared_->dataVersion == dataVersion &&
        shared_->schemaVersion == schemaVersion) {
        count_ = shared_->count;
        firstId_ = shared_->firstId;
        lastId_ = shared_->lastId;
        return;
    }
    const Extent extent = known ? *known : measure(db_, table_, filter_);
    count_ = extent.count;
    firstId_ = extent.firstId;
    lastId_ = extent.lastId;
    if (shared_)
        *shared_ = {db_.handle(), table_, filter_, totalChanges, dataVersion, schemaVersion, count_, firstId_, lastId_};
}

void ContactCursor::refresh() { refreshFrom(nullptr); }

// The extent is recorded under the versions found now, and the linked view may take it over, so it
// must not be older than the last write.
void ContactCursor::refreshWith(const Extent& extent) { refreshFrom(&extent); }

void ContactCursor::refreshFrom(const Extent* known) {
    if (!isOpen()) return;
    // Has to be read before reload(), while position_ still belongs to the old count. For a new
    // row not yet stored it is -1, and only the position is kept.
    const qint64 id = currentId();
    const qint64 oldPosition = position_;
    reload(known);
    if (id >= 0 && locateId(id)) return;
    // The row has left the view: position 9 of 10 rows becomes 6 when 7 rows remain.
    position_ = count_ == 0 ? -1 : std::clamp<qint64>(oldPosition, 0, count_ - 1);
}

// Reads one block, skipping as few rows as possible. With 1000000 rows and blocks of 200, block
// 3000 starts at row 600000: that many rows to skip from the front, 399800 from the back. If block
// 2998 was read before, starting after its last ID leaves 600000 - 2999 * 200 = 200.
ContactCursor::Block ContactCursor::fetchBlock(qint64 index) const {
    Block result;
    const qint64 start = index * blockSize_;
    const qint64 n = std::min<qint64>(blockSize_, count_ - start);
    if (n <= 0) return result;

    // Start from whichever known point leaves the fewest rows to skip: the
    // view's ends, or the IDs at the edges of blocks read before.
    QString extra;
    qint64 boundId = 0;
    bool descending = false;
    qint64 skip = start;
    // Adopts a starting point only if it skips strictly fewer rows than the best so far, so on a
    // tie the earlier one stays.
    auto consider = [&](qint64 rows, bool desc, const QString& condition, qint64 id) {
        if (rows >= skip) return;
        skip = rows;
        descending = desc;
        extra = condition;
        boundId = id;
    };
    // Counted backwards from the end of the view; for the last block this is 0 rows.
    consider(count_ - start - n, true, {}, 0);
    // The block was read before and its rows were dropped from the cache: its own first ID leads
    // straight to it.
    if (const auto same = bounds_.find(index); same != bounds_.end()) {
        consider(0, false, QStringLiteral("ID >= ?"), same->second.first);
    } else {
        // The nearest known blocks on either side. The block itself is not in bounds_ here, so the
        // one before `above` lies strictly below it. Wanting block 5 with block 7 known, at 200
        // rows each, skips 1400 - 1200 = 200 rows backwards.
        const auto above = bounds_.upper_bound(index);
        if (above != bounds_.end())
            consider(above->first * blockSize_ - (start + n), true, QStringLiteral("ID < ?"), above->second.first);
        if (above != bounds_.begin()) {
            const auto below = std::prev(above);
            consider(start - (below->first + 1) * blockSize_, false, QStringLiteral("ID > ?"), below->second.second);
        }
    }
    QVariantList params = filter_.params;
    if (!extra.isEmpty()) params << boundId;
    const QString where = whereWith(extra);
    QString limit = QStringLiteral(" LIMIT ") + QString::number(n);
    if (skip > 0) limit += QStringLiteral(" OFFSET ") + QString::number(skip);
    Statement query = db_.prepare(QStringLiteral("SELECT ") + selectList_ + QStringLiteral(" FROM ") + quotedTable_ +
                                  where + (descending ? QStringLiteral(" ORDER BY ID DESC") : QStringLiteral(" ORDER BY ID")) +
                                  limit);
    query.bindAll(params);
    const int idColumn = columnIndex(kColID);
    while (query.step()) {
        QVariantList row;
        row.reserve(columns_.size());
        for (int c = 0; c < columns_.size(); ++c) row << query.value(c);
        result.ids.push_back(idColumn >= 0 ? row[idColumn].toLongLong() : -1);
        result.rows.push_back(std::move(row));
    }
    // Puts the rows back into ascending ID order, which the offsets within a block and the binary
    // search in locateId() rely on.
    if (descending) {
        std::reverse(result.ids.begin(), result.ids.end());
        std::reverse(result.rows.begin(), result.rows.end());
    }
    // These edges outlive the cached rows and go only with clearCache(); they hold only while no
    // row enters or leaves the view.
    if (!result.ids.empty()) bounds_[index] = {result.ids.front(), result.ids.back()};
    return result;
}

// The pointer stays valid until this block is evicted or the cache is cleared, so use it before
// asking for another block.
const ContactCursor::Block* ContactCursor::block(qint64 index) const {
    auto found = blocks_.find(index);
    if (found != blocks_.end()) return &found->second;
    if (blocks_.size() >= kMaxCachedBlocks) {
        // Forget the block farthest from the one asked for.
        auto farthest = blocks_.begin();
        // The map is ordered by block number, so the farthest block is the first or the last. With
        // blocks 0 to 63 cached and 64 wanted, block 0 goes.
        if (std::abs(blocks_.rbegin()->first - index) > std::abs(farthest->first - index))
            farthest = std::prev(blocks_.end());
        blocks_.erase(farthest);
    }
    return &blocks_.emplace(index, fetchBlock(index)).first->second;
}

int ContactCursor::columnIndex(const QString& column) const { return columnIndex_.value(column.toLower(), -1); }

bool ContactCursor::moveTo(qint64 position) {
    if (!isOpen() || position < 0 || position >= count_) return false;
    position_ = position;
    return true;
}

qint64 ContactCursor::idAt(qint64 position) const {
    if (!isOpen() || position < 0 || position >= count_) return -1;
    const Block* b = block(position / blockSize_);
    const auto offset = static_cast<size_t>(position % blockSize_);
    // A block can come back shorter than the count promised if rows were deleted elsewhere since
    // the last reload.
    return offset < b->ids.size() ? b->ids[offset] : -1;
}

qint64 ContactCursor::currentId() const {
    if (state_ == CursorState::Insert) return -1;
    return idAt(position_);
}

QVariant ContactCursor::valueAt(qint64 position, const QString& column) const {
    const int c = columnIndex(column);
    if (c < 0 || !isOpen() || position < 0 || position >= count_) return {};
    const Block* b = block(position / blockSize_);
    const auto offset = static_cast<size_t>(position % blockSize_);
    return offset < b->rows.size() ? b->rows[offset].value(c) : QVariant();
}

// An edited value wins, even an empty one. In a new row the other columns are empty and do not
// show the row at position_, which is still the one left behind.
QVariant ContactCursor::value(const QString& column) const {
    const QString key = column.toLower();
    if (isEditing() && edits_.contains(key)) return edits_.value(key);
    if (state_ == CursorState::Insert) return {};
    return valueAt(position_, column);
}

// A row's position is the number of rows in view with a smaller ID. Cached blocks are searched
// first, since counting walks the table. One parameter list serves all the queries, as each has a
// single ID placeholder after the filter's.
bool ContactCursor::locateId(qint64 id) {
    if (!isOpen() || count_ == 0) return false;
    QVariantList params = filter_.params;
    params << id;
    const bool inView = db_.scalar(QStringLiteral("SELECT count(*) FROM ") + quotedTable_ +
                                       whereWith(QStringLiteral("ID = ?")),
                                   params)
                            .toLongLong() > 0;
    if (!inView) return false;
    for (const auto& [index, b] : blocks_) {
        const auto found = std::lower_bound(b.ids.begin(), b.ids.end(), id);
        if (found != b.ids.end() && *found == id)
            return moveTo(index * blockSize_ + (found - b.ids.begin()));
    }
    // Count from the nearer end.
    qint64 position;
    // The distance in IDs only guesses the cheaper side; both give the same position. With IDs 1
    // to 1000 and ID 900 wanted, 100 rows follow, so the position is 1000 - 1 - 100 = 899.
    if (id - firstId_ <= lastId_ - id) {
        position = db_.scalar(QStringLiteral("SELECT count(*) FROM ") + quotedTable_ + whereWith(QStringLiteral("ID < ?")),
                              params)
                       .toLongLong();
    } else {
        const qint64 after = db_.scalar(QStringLiteral("SELECT count(*) FROM ") + quotedTable_ +
                                            whereWith(QStringLiteral("ID > ?")),
                                        params)
                                 .toLongLong();
        position = count_ - 1 - after;
    }
    return moveTo(position);
}

bool ContactCursor::locateEmail(const QString& email) {
    if (!isOpen()) return false;
    QVariantList params = filter_.params;
    params << email;
    const QVariant id = db_.scalar(QStringLiteral("SELECT ID FROM ") + quotedTable_ +
                                       whereWith(QStringLiteral("Email = ?")) + QStringLiteral(" ORDER BY ID LIMIT 1"),
                                   params);
    return id.isValid() && !id.isNull() && locateId(id.toLongLong());
}

void ContactCursor::edit() {
    if (state_ != CursorState::Browse || position_ < 0) return;
    edits_.clear();
    state_ = CursorState::Edit;
}

// Drops values not yet posted. position_ stays, so cancel() returns to the row that was current.
void ContactCursor::append() {
    if (!isOpen()) return;
    edits_.clear();
    state_ = CursorState::Insert;
}

void ContactCursor::setValue(const QString& column, const QVariant& value) {
    const int c = columnIndex(column);
    // Unknown columns and the ID are ignored, so every key in edits_ names a real column; post()
    // relies on that when it looks the names up.
    if (c < 0 || columns_[c].compare(kColID, Qt::CaseInsensitive) == 0) return;
    if (state_ == CursorState::Browse) edit();
    // Still not editing means there was no current row for edit() to take, and the value is
    // dropped.
    if (!isEditing()) return;
    edits_.insert(column.toLower(), value);
}

// Edits and state are cleared only after the statement has run, so a refused row keeps its values
// and can be corrected and posted again. Without an edit under way it reports success.
PostResult ContactCursor::post() {
    PostResult result;
    if (!isEditing()) return result;
    QStringList names;
    QVariantList values;
    for (auto it = edits_.cbegin(); it != edits_.cend(); ++it) {
        names << SqliteDb::quoteIdentifier(columns_[columnIndex(it.key())]);
        values << storageValue(it.value());
    }
    try {
        if (state_ == CursorState::Edit) {
            if (!names.isEmpty()) {
                QStringList sets;
                for (const QString& name : names) sets << name + QStringLiteral(" = ?");
                // Goes last, to match the placeholder of WHERE ID = ? after those of the SET list.
                values << currentId();
                Statement update = db_.prepare(QStringLiteral("UPDATE ") + quotedTable_ + QStringLiteral(" SET ") +
                                               sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ID = ?"));
                update.bindAll(values);
                update.run();
            }
            edits_.clear();
            state_ = CursorState::Browse;
            // If the new values no longer match the filter, the row leaves the view and the cursor
            // stays at the same position, or on the last row.
            refresh();
        } else {
            QString sql = QStringLiteral("INSERT INTO ") + quotedTable_;
            if (names.isEmpty()) {
                // SQLite accepts no empty column list, so a row without values needs this form.
                sql += QStringLiteral(" DEFAULT VALUES");
            } else {
                QStringList marks;
                for (int i = 0; i < names.size(); ++i) marks << QStringLiteral("?");
                sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                       marks.join(QStringLiteral(", ")) + QLatin1Char(')');
            }
            Statement insert = db_.prepare(sql);
            insert.bindAll(values);
            insert.run();
            const qint64 id = db_.lastInsertRowId();
            edits_.clear();
            state_ = CursorState::Browse;
            reload();
            // The new row may fall outside the filter; it is stored all the same, and the cursor
            // goes to the last row in view.
            if (!locateId(id)) position_ = count_ > 0 ? count_ - 1 : -1;
        }
    } catch (const DbError& error) {
        result.ok = false;
        // The only unique index of a contact table besides the engine-given ID is idxEmail.
        result.message = error.isUniqueViolation() ? QStringLiteral("Повторный адрес E-mail")
                                                   : QStringLiteral("Ошибка: ") + error.message();
    }
    return result;
}

void ContactCursor::cancel() {
    if (!isEditing()) return;
    edits_.clear();
    state_ = CursorState::Browse;
}

void ContactCursor::deleteCurrent() {
    if (state_ == CursorState::Insert) {
        cancel();
        return;
    }
    if (!isOpen() || count_ == 0) return;
    if (state_ == CursorState::Edit) cancel();
    const qint64 id = currentId();
    if (id < 0) return;
    Statement remove = db_.prepare(QStringLiteral("DELETE FROM ") + quotedTable_ + QStringLiteral(" WHERE ID = ?"));
    remove.bind(1, id);
    remove.run();
    const qint64 oldPosition = position_;
    reload();
    // The row after the deleted one moves up into its position; after deleting position 9 of 10
    // the cursor stands at 8.
    position_ = count_ == 0 ? -1 : std::min(oldPosition, count_ - 1);
}

// The IDs are read inside the transaction and cut into ranges of 5000, each deleted by one
// statement. With 12000 rows `progress` is told 5000, 10000 and 12000.
qint64 ContactCursor::deleteAllInView(const std::function<bool(qint64, qint64)>& progress) {
    if (!isOpen() || count_ == 0) return 0;
    if (isEditing()) cancel();
    constexpr size_t kChunk = 5000;
    Transaction transaction(db_);
    const std::vector<qint64> ids = snapshotIds();
    const auto total = static_cast<qint64>(ids.size());
    // The filter is repeated beside the ID range because rows outside the view can have IDs
    // between its ends, and they must stay.
    Statement remove = db_.prepare(QStringLiteral("DELETE FROM ") + quotedTable_ +
                                   whereWith(QStringLiteral("ID >= ? AND ID <= ?")));
    qint64 deleted = 0;
    for (size_t start = 0; start < ids.size(); start += kChunk) {
        const size_t end = std::min(ids.size(), start + kChunk) - 1;
        QVariantList params = filter_.params;
        params << ids[start] << ids[end];
        remove.bindAll(params);
        remove.run();
        deleted += db_.changes();
        if (progress && !progress(static_cast<qint64>(end + 1), total)) return 0;  // rolled back
    }
    transaction.commit();
    reload();
    position_ = count_ > 0 ? 0 : -1;
    return deleted;
}

// Asks the database, not the cached blocks; count_ serves only to reserve room.
std::vector<qint64> ContactCursor::snapshotIds() const {
    std::vector<qint64> ids;
    if (!isOpen()) return ids;
    ids.reserve(static_cast<size_t>(std::max<qint64>(count_, 0)));
    Statement query = db_.prepare(QStringLiteral("SELECT ID FROM ") + quotedTable_ + whereWith({}) +
                                  QStringLiteral(" ORDER BY ID"));
    query.bindAll(filter_.params);
    while (query.step()) ids.push_back(query.int64(0));
    return ids;
}

// ------------------------------------------------------------ snapshot

ContactSnapshot::ContactSnapshot(SqliteDb& db, const ContactCursor& view)
    : db_(db), table_(view.tableName()), columns_(view.columns()), ids_(view.snapshotIds()) {}

// The IDs are taken as given, without checking that they are in the view or still exist.
ContactSnapshot::ContactSnapshot(SqliteDb& db, const ContactCursor& view, RowIds ids)
    : db_(db), table_(view.tableName()), columns_(view.columns()), ids_(std::move(ids)) {}

// Reads the row afresh on each call, so it shows what was written since the run began. The keys
// are spelled as the engine reports the columns, and look-ups in the result are case-sensitive.
QHash<QString, QVariant> ContactSnapshot::row(qint64 position) const {
    QHash<QString, QVariant> values;
    Statement query = db_.prepare(QStringLiteral("SELECT * FROM ") + SqliteDb::quoteIdentifier(table_) +
                                  QStringLiteral(" WHERE ID = ?"));
    query.bind(1, idAt(position));
    if (query.step())
        for (int c = 0; c < query.columnCount(); ++c) values.insert(query.columnName(c), query.value(c));
    return values;
}

// Unknown columns and the ID are skipped, and if nothing is left no statement runs and the result
// is false. Values are bound as given, without the step in post() that turns empty text into NULL.
bool ContactSnapshot::update(qint64 position, const QHash<QString, QVariant>& values) {
    QStringList sets;
    QVariantList params;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Only the table's own columns reach the statement text.
        auto found = std::find_if(columns_.begin(), columns_.end(),
                                  [&](const QString& c) { return c.compare(it.key(), Qt::CaseInsensitive) == 0; });
        if (found == columns_.end() || found->compare(kColID, Qt::CaseInsensitive) == 0) continue;
        sets << SqliteDb::quoteIdentifier(*found) + QStringLiteral(" = ?");
        params << it.value();
    }
    if (sets.isEmpty()) return false;
    params << idAt(position);
    Statement update = db_.prepare(QStringLiteral("UPDATE ") + SqliteDb::quoteIdentifier(table_) +
                                   QStringLiteral(" SET ") + sets.join(QStringLiteral(", ")) +
                                   QStringLiteral(" WHERE ID = ?"));
    update.bindAll(params);
    update.run();
    // SQLite counts a matched row as changed even when the values are the same, so 0 means the row
    // is gone.
    return db_.changes() > 0;
}

}  // namespace tarnwick
