/*
 * Keeps server passwords in one table of the contact database, a row for each key. Each operation
 * asks usable() first, then makes sure the table exists, then runs a single statement. A standard
 * exception from the database calls ends there and becomes Unavailable or false.
 */
#include "settings/database_credentials.h"

#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {
void ensureTable(SqliteDb& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ServerPasswords (KeyName TEXT PRIMARY KEY, Password TEXT)"));
}
}  // namespace

// The empty callback is tested before the call, because calling an empty std::function throws, and
// this runs outside the try blocks.
bool DatabaseCredentialStore::usable() const { return db_.isOpen() && encrypted_ && encrypted_(); }

ICredentialStore::ReadResult DatabaseCredentialStore::read(const QString& key) {
    if (!usable()) return {Status::Unavailable, {}};
    try {
        ensureTable(db_);
        const QVariant found =
            db_.scalar(QStringLiteral("SELECT Password FROM ServerPasswords WHERE KeyName = ?"), {QVariant(key)});
        // NotFound says that the database answered and has no password; Unavailable is kept for no
        // answer.
        if (!found.isValid() || found.isNull()) return {Status::NotFound, {}};
        return {Status::Found, found.toString()};
    } catch (const std::exception&) {
        return {Status::Unavailable, {}};
    }
}

bool DatabaseCredentialStore::write(const QString& key, const QString& password) {
    // No row with an empty password is stored, so a later read gives NotFound.
    if (password.isEmpty()) return remove(key);
    if (!usable()) return false;
    try {
        ensureTable(db_);
        Statement insert =
            db_.prepare(QStringLiteral("INSERT OR REPLACE INTO ServerPasswords (KeyName, Password) VALUES (?, ?)"));
        insert.bind(1, key).bind(2, password);
        insert.run();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DatabaseCredentialStore::remove(const QString& key) {
    if (!usable()) return false;
    try {
        ensureTable(db_);
        Statement erase = db_.prepare(QStringLiteral("DELETE FROM ServerPasswords WHERE KeyName = ?"));
        erase.bind(1, key);
        erase.run();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tarnwick
