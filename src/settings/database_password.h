// The database password kept for tarnwick-send in the desktop's credential
// store, where the window puts it only when the operator asks for it, so that
// a command started from cron can open an encrypted database without a prompt.
#pragma once

#include <QString>

#include "settings/credential_store.h"

namespace tarnwick {

// The credential store's key of a database file's password: "database:" and
// the file's canonical path, the same whichever spelling of the data folder
// the window or the command was given.
QString databaseCredentialKey(const QString& databaseFile);

// Whether the store holds a password for the file.
bool databasePasswordRemembered(ICredentialStore& store, const QString& databaseFile);

// After the database's encryption was changed: the password is written when
// the file is encrypted and the operator asked for it (a changed password
// replaces the old one); otherwise any earlier entry is removed, so a stale
// or dropped password never stays behind. False when the store did not do it.
bool rememberDatabasePassword(ICredentialStore& store, const QString& databaseFile, bool encrypted,
                              const QString& password, bool remember);

}  // namespace tarnwick
