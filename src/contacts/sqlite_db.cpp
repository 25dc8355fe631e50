/*
 * Wraps the SQLCipher build of SQLite in owning C++ types and turns engine errors into DbError. A
 * connection is opened, keyed and checked in one step; statements prepared on it are bound,
 * stepped and read, then reset for the next use. Transactions and savepoints undo their work on
 * destruction unless they were committed or released, so an exception thrown between the two
 * leaves no partial change.
 */
#include "contacts/sqlite_db.h"

// Must stand before the include: the header declares sqlite3_key only when this is defined.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <QStringList>

#include "base/translation.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

// The low byte of an extended code is the primary code: 2067 (unique violation) & 0xff = 19
// (constraint). The flag passed to the base class is set when the file is corrupt or is no
// database.
DbError::DbError(int code, const QString& message)
    : StorageError(message.toStdString(), (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB),
      code_(code & 0xff),
      extended_(code),
      message_(message) {}

bool DbError::isConstraint() const { return code_ == SQLITE_CONSTRAINT; }
bool DbError::isUniqueViolation() const {
    // The message text serves for errors that carry only the primary code.
    return extended_ == SQLITE_CONSTRAINT_UNIQUE || extended_ == SQLITE_CONSTRAINT_PRIMARYKEY ||
           (code_ == SQLITE_CONSTRAINT && message_.contains(QLatin1String("UNIQUE")));
}
// With an encrypted file, a wrong key gives this code too, since the pages then decrypt to no
// valid header.
bool DbError::isNotADatabase() const { return code_ == SQLITE_NOTADB; }

// ---------------------------------------------------------------- SqliteDb

SqliteDb::~SqliteDb() { close(); }

// The source is left with a null handle, so only one object closes the connection. A Statement
// holds the raw handle and keeps working after the move.
SqliteDb::SqliteDb(SqliteDb&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      key_(std::move(other.key_)),
      busyTimeoutMs_(other.busyTimeoutMs_) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        key_ = std::move(other.key_);
        busyTimeoutMs_ = other.busyTimeoutMs_;
    }
    return *this;
}

QString busyDatabaseText(const QString& path, int waitedMs) {
    return translate("Файл базы данных %1 занят: в него пишет другая копия Тарнвика или tarnwick-send, или его держит "
                     "другая программа (например, оболочка sqlite). Ожидание (%2 с) истекло. Дождитесь, пока она "
                     "закончит, или закройте ее, и повторите.")
        .arg(path)
        .arg(qMax(1, (waitedMs + 999) / 1000));
}

namespace {
// The engine's "database is locked" says nothing an operator can act on.
QString operatorText(sqlite3* db, int code, const QString& engineText) {
    // Masking catches the extended forms as well, such as 517 (busy snapshot) & 0xff = 5 (busy).
    const int primary = code & 0xff;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return engineText;
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    return busyDatabaseText(file ? QString::fromUtf8(file) : QString(), kBusyTimeoutMs);
}
}  // namespace

void SqliteDb::fail(int rc) const {
    // Message and code belong to the latest call on the handle, so both are read before anything
    // else uses it. Without a handle, the text comes from `rc` alone.
    const QString text = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int extended = db_ ? sqlite3_extended_errcode(db_) : rc;
    const int code = extended ? extended : rc;
    throw DbError(code, operatorText(db_, code, text));
}

void SqliteDb::open(const QString& path, const QByteArray& key, int busyTimeoutMs) {
    close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // The engine can hand back a handle even when opening fails; it must be closed, after its
        // message has been copied.
        if (db) sqlite3_close(db);
        throw DbError(rc, text);
    }
    // Set before the checks below because exec() and fail() work on db_. If a check throws,
    // close() drops the handle and the key again.
    db_ = db;
    path_ = path;
    key_ = key;
    busyTimeoutMs_ = busyTimeoutMs;
    try {
        if (!key.isEmpty()) {
            // The key has to be set before the first read of the file. This call does not verify
            // it; a wrong key shows only at the schema query below.
            const int krc = sqlite3_key(db_, key.constData(), key.size());
            if (krc != SQLITE_OK) fail(krc);
        }
        // Set before the first query, so that the schema read and the switch to WAL also wait for
        // a lock.
        sqlite3_busy_timeout(db_, busyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
        // Reading the schema proves the key (or that the file is a database at all).
        exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // WAL mode is stored in the file, but foreign key enforcement belongs to the connection
        // and is off by default in a standard build, so it is set at every open.
        exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    } catch (...) {
        close();
        throw;
    }
}

void SqliteDb::openLike(const SqliteDb& other) {
    // open() starts with close(), which clears key_. Were `other` this same object, the key passed
    // by reference would be gone before it was used.
    if (!other.isOpen() || &other == this) throw std::logic_error("openLike needs another open connection");
    open(other.path_, other.key_, other.busyTimeoutMs_);
    for (const ConnectionSetup setup : other.setups_) addConnectionSetup(setup);
}

void SqliteDb::addConnectionSetup(ConnectionSetup setup) {
    // Runs before it is recorded, so a setup that throws is not remembered. Adding the same one
    // twice runs it twice but lists it once for openLike().
    setup(*this);
    if (std::find(setups_.begin(), setups_.end(), setup) == setups_.end()) setups_.push_back(setup);
}

void SqliteDb::close() {
    if (db_ != nullptr) {
        // The v2 form accepts statements that are still open: the engine frees the connection once
        // the last of them is finalized.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    key_.clear();
    setups_.clear();
}

void SqliteDb::setProgressHandler(int instructions, int (*handler)(void*), void* context) {
    // A handler that returns nonzero interrupts the running statement, which then fails with an
    // error. A null handler turns the callback off. `context` must outlive its use by the
    // connection.
    if (db_ != nullptr) sqlite3_progress_handler(db_, instructions, handler, context);
}

void SqliteDb::exec(const QString& sql) {
    char* err = nullptr;
    // Accepts several statements in one string. If one fails, those before it stay in effect
    // unless a transaction encloses them.
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString text = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        // The engine allocated the message, so it is freed here, after the copy and before the
        // throw.
        sqlite3_free(err);
        const int code = sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : rc;
        throw DbError(code, operatorText(db_, code, text));
    }
}

Statement SqliteDb::prepare(const QString& sql) { return Statement(*this, sql); }

QVariant SqliteDb::scalar(const QString& sql, const QVariantList& params) {
    Statement st(*this, sql);
    st.bindAll(params);
    // No row and a NULL value both come back as an invalid QVariant. Rows after the first are not
    // read.
    if (!st.step()) return {};
    return st.value(0);
}

qint64 SqliteDb::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
// Counts the rows of the latest finished INSERT, UPDATE or DELETE, without those changed by
// triggers, so it must be read before the next such statement.
int SqliteDb::changes() const { return sqlite3_changes(db_); }

bool SqliteDb::tableExists(const QString& name) {
    // The engine treats table names as case-insensitive, so both sides are lowered.
    return scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND lower(name)=lower(?)"),
                  {name}).toLongLong() > 0;
}

QStringList SqliteDb::columnNames(const QString& table) {
    QStringList names;
    Statement st(*this, QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table)));
    while (st.step()) names << st.text(1);
    return names;
}

QString SqliteDb::quoteIdentifier(const QString& name) {
    QString quoted = name;
    // A quote inside the name is doubled: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// ---------------------------------------------------------------- Statement

Statement::Statement(SqliteDb& db, const QString& sql) : db_(db.handle()) {
    const QByteArray utf8 = sql.toUtf8();
    // Compiles only the first statement of `sql`; a script belongs in exec(). On failure the
    // engine leaves stmt_ null, so nothing leaks although the destructor does not run.
    const int rc = sqlite3_prepare_v2(db_, utf8.constData(), utf8.size(), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(rc);
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Statement::fail(int rc) const {
    const QString text = QString::fromUtf8(sqlite3_errmsg(db_));
    const int extended = sqlite3_extended_errcode(db_);
    const int code = extended ? extended : rc;
    throw DbError(code, operatorText(db_, code, text));
}

Statement& Statement::bind(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes the engine copy the bytes, which is needed because `utf8` ends with
    // this call.
    const int rc = sqlite3_bind_text(stmt_, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, qint64 value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, const QByteArray& blob) {
    const int rc = sqlite3_bind_blob(stmt_, index, blob.constData(), blob.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bindUtf8NoCopy(int index, std::string_view utf8) {
    // SQLITE_STATIC keeps only the pointer: the caller's bytes must stay alive and unchanged until
    // the parameter is bound again, the statement is reset through reset() or run(), or it is
    // destroyed.
    const int rc = sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bindNull(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, const QVariant& value) {
    if (!value.isValid() || value.isNull()) return bindNull(index);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        // Booleans are bound as the integers 0 and 1.
        return bind(index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return bind(index, value.toDouble());
    case QMetaType::QByteArray:
        return bind(index, value.toByteArray());
    default:
        // Other types are stored as the text that toString() gives.
        return bind(index, value.toString());
    }
}

Statement& Statement::bindAll(const QVariantList& values) {
    // Parameters count from 1, so values[0] goes to the first "?". A longer list than the
    // statement has placeholders throws; a shorter one leaves the rest as they were, NULL after a
    // reset().
    for (int i = 0; i < values.size(); ++i) bind(i + 1, values[i]);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

void Statement::run() {
    try {
        // Result rows are discarded. The reset on both paths ends the statement's hold on its
        // locks and clears its parameters; the error was copied into the exception before that.
        while (step()) {
        }
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

void Statement::reset() {
    // Returns the error of the last step again, which step() has already thrown, so the result is
    // ignored. The engine would keep bindings across a reset; they are cleared here, so each use
    // must bind every parameter anew.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }
QString Statement::columnName(int column) const { return QString::fromUtf8(sqlite3_column_name(stmt_, column)); }
// Ask this before reading the value: a converting read such as text() on a number leaves the
// reported type undefined.
bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

QString Statement::text(int column) const {
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
    // NULL gives a null QString.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column)) : QString();
}

qint64 Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

QByteArray Statement::blob(int column) const {
    // The engine returns a null pointer for an empty blob as well, so it reads the same as NULL
    // here; isNull() tells them apart.
    const void* data = sqlite3_column_blob(stmt_, column);
    return data ? QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, column)) : QByteArray();
}

QVariant Statement::value(int column) const {
    // Follows the type of the stored value, not the declared type of the column.
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return QVariant(int64(column));
    case SQLITE_FLOAT: return QVariant(real(column));
    case SQLITE_BLOB: return QVariant(blob(column));
    case SQLITE_NULL: return QVariant();
    default: return QVariant(text(column));
    }
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(SqliteDb& db, bool immediate) : db_(db) {
    // IMMEDIATE takes the write lock now, so a busy database is reported before any work is done;
    // a plain BEGIN takes it at the first write. Transactions do not nest; use a Savepoint inside
    // one.
    db_.exec(immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

Transaction::~Transaction() {
    if (!done_) {
        try {
            db_.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // Nothing sensible to do in a destructor; the engine rolls back on close.
        }
    }
}

void Transaction::commit() {
    db_.exec(QStringLiteral("COMMIT"));
    // Set only after COMMIT succeeded: if it throws, the destructor still rolls back.
    done_ = true;
}

// ---------------------------------------------------------------- Savepoint

Savepoint::Savepoint(SqliteDb& db) : db_(db) {
    static int counter = 0;
    // The counter gives nested savepoints different names, such as sp1 and sp2, so each rolls back
    // to its own point.
    name_ = QStringLiteral("sp%1").arg(++counter);
    db_.exec(QStringLiteral("SAVEPOINT ") + name_);
}

Savepoint::~Savepoint() {
    if (!done_) {
        try {
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes
            // it.
            db_.exec(QStringLiteral("ROLLBACK TO ") + name_);
            db_.exec(QStringLiteral("RELEASE ") + name_);
        } catch (...) {
            // The engine rolls back on close.
        }
    }
}

void Savepoint::release() {
    // Inside a transaction this only merges the changes into it, and an outer rollback still
    // undoes them. Without one, releasing the outermost savepoint commits.
    db_.exec(QStringLiteral("RELEASE ") + name_);
    done_ = true;
}

}  // namespace tarnwick
