/*
 * Keeps one password per database file in a credential store, keyed by the file's path, and writes
 * or removes it in a single request.
 */
#include "settings/database_password.h"

#include <QDir>
#include <QFileInfo>

namespace tarnwick {

QString databaseCredentialKey(const QString& databaseFile) {
    const QFileInfo info(databaseFile);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist; the cleaned absolute path then
    // stands in, with symbolic links left unresolved.
    return QStringLiteral("database:") + (canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical);
}

bool databasePasswordRemembered(ICredentialStore& store, const QString& databaseFile) {
    return store.read(databaseCredentialKey(databaseFile)).status == ICredentialStore::Status::Found;
}

bool rememberDatabasePassword(ICredentialStore& store, const QString& databaseFile, bool encrypted,
                              const QString& password, bool remember) {
    const QString key = databaseCredentialKey(databaseFile);
    if (encrypted && remember && !password.isEmpty()) return store.write(key, password);
    // Every store takes the removal of a missing entry as done: one request.
    return store.remove(key);
}

}  // namespace tarnwick
