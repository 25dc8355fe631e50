#include "contacts/scoped_pragma.h"

#include "contacts/sqlite_db.h"

namespace tarnwick {

ScopedPragma::ScopedPragma(SqliteDb& db, const QString& name, const QString& value)
    : db_(db), name_(name), previous_(db.scalar(QStringLiteral("PRAGMA ") + name)) {
    db_.exec(QStringLiteral("PRAGMA ") + name_ + QLatin1Char('=') + value);
}

ScopedPragma::~ScopedPragma() {
    if (restored_) return;
    try {
        restore();
    } catch (...) {
        // The setting ends with the connection.
    }
}

void ScopedPragma::restore() {
    // Set before the write, so the destructor does not repeat a restore() that threw.
    restored_ = true;
    db_.exec(QStringLiteral("PRAGMA ") + name_ + QLatin1Char('=') + previous_.toString());
}

}  // namespace tarnwick
