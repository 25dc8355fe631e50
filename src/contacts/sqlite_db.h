// RAII access to the SQLCipher engine: a connection, prepared statements that
// are reset and reused, transactions that roll back unless committed. Every
// failure throws DbError carrying the engine's code and text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick {

// How long a connection waits for another one that holds the file (the
// window and tarnwick-send alike) before a statement fails.
inline constexpr int kBusyTimeoutMs = 5000;

// The operator's text for a database file that another connection held
// longer than `waitedMs`: what holds it and what to do.
QString busyDatabaseText(const QString& path, int waitedMs);

class DbError : public StorageError {
public:
    DbError(int code, const QString& message);
    int code() const { return code_; }           // primary result code (SQLITE_*)
    int extendedCode() const { return extended_; }
    QString message() const { return message_; }
    bool isConstraint() const;                    // UNIQUE, NOT NULL, ...
    bool isUniqueViolation() const;
    bool isNotADatabase() const;                  // wrong key or foreign file

private:
    friend class SqliteDb;
    friend class Statement;
    int code_;
    int extended_ = 0;
    QString message_;
};

class Statement;

class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;
    SqliteDb(SqliteDb&& other) noexcept;
    SqliteDb& operator=(SqliteDb&& other) noexcept;

    // Opens (or creates) the file. With a non-empty key the file is encrypted
    // with it; the key is checked at once, so a wrong key throws here with
    // isNotADatabase(). Sets WAL journal and a busy time-out so that several
    // running copies share the file.
    void open(const QString& path, const QByteArray& key = {}, int busyTimeoutMs = kBusyTimeoutMs);
    // Another connection to the file `other` has open, with its key and the
    // set-ups added to it: for a thread of its own.
    void openLike(const SqliteDb& other);
    // Something every connection to the file needs (SQL functions): run now,
    // and again on each openLike() copy; once per function.
    using ConnectionSetup = void (*)(SqliteDb&);
    void addConnectionSetup(ConnectionSetup setup);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    QString path() const { return path_; }

    // Runs one or more statements without parameters (fixed program text only).
    void exec(const QString& sql);
    Statement prepare(const QString& sql);

    // Convenience: first column of the first row, or an invalid QVariant.
    QVariant scalar(const QString& sql, const QVariantList& params = {});

    qint64 lastInsertRowId() const;
    int changes() const;
    bool tableExists(const QString& name);
    QStringList columnNames(const QString& table);  // PRAGMA table_info order

    sqlite3* handle() const { return db_; }

    // Calls `handler(context)` about every `instructions` engine steps of a
    // statement running on this connection, on its own thread; a non-zero
    // return interrupts the statement. A null handler removes it. The handler
    // must not use this connection.
    void setProgressHandler(int instructions, int (*handler)(void*), void* context);

    // Quotes an identifier for SQL text ("a""b"). Callers must still check
    // that the name comes from the schema the program made.
    static QString quoteIdentifier(const QString& name);

private:
    [[noreturn]] void fail(int rc) const;
    sqlite3* db_ = nullptr;
    QString path_;
    // Kept for openLike(); the key is in the process's memory anyway while
    // the file is open.
    QByteArray key_;
    int busyTimeoutMs_ = kBusyTimeoutMs;
    std::vector<ConnectionSetup> setups_;
};

class Statement {
public:
    Statement() = default;
    Statement(SqliteDb& db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;

    // Parameters count from 1, as in the engine.
    Statement& bind(int index, const QString& value);
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, const QByteArray& blob);
    // UTF-8 text bound without a copy: `utf8` must stay unchanged until the
    // statement is reset or bound again (for loops that reuse one buffer).
    Statement& bindUtf8NoCopy(int index, std::string_view utf8);
    Statement& bind(int index, const QVariant& value);  // null QVariant binds NULL
    Statement& bindNull(int index);
    Statement& bindAll(const QVariantList& values);

    // Advances to the next row; false when done. Throws on error.
    bool step();
    // Runs a statement that returns no rows, then resets it for reuse.
    void run();
    void reset();  // also clears bindings

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    QString text(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QByteArray blob(int column) const;
    QVariant value(int column) const;

private:
    [[noreturn]] void fail(int rc) const;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// Rolls back in its destructor unless committed.
class Transaction {
public:
    explicit Transaction(SqliteDb& db, bool immediate = true);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    SqliteDb& db_;
    bool done_ = false;
};

// A nestable transaction (SAVEPOINT): inside an open transaction it is a
// part of it, outside it is a transaction of its own. Rolls back in its
// destructor unless released.
class Savepoint {
public:
    explicit Savepoint(SqliteDb& db);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();

private:
    SqliteDb& db_;
    QString name_;
    bool done_ = false;
};

}  // namespace tarnwick
