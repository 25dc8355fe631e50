// Server passwords kept inside the contact database, for a desktop without a
// credential store: only while the database is encrypted, so they are never
// on disk in clear (the settings file never holds them). The operator chooses
// this when told that the store is missing.
#pragma once

#include <functional>

#include "settings/credential_store.h"

namespace tarnwick {

class SqliteDb;

class DatabaseCredentialStore : public ICredentialStore {
public:
    // `encrypted` tells whether the file is encrypted now; while it is not,
    // the store does not answer.
    DatabaseCredentialStore(SqliteDb& db, std::function<bool()> encrypted)
        : db_(db), encrypted_(std::move(encrypted)) {}
    ReadResult read(const QString& key) override;
    bool write(const QString& key, const QString& password) override;
    bool remove(const QString& key) override;

private:
    bool usable() const;
    SqliteDb& db_;
    std::function<bool()> encrypted_;
};

}  // namespace tarnwick
