// Server passwords without a desktop credential store: kept in the contact
// database only while it is encrypted, never in a clear file.
#include <gtest/gtest.h>

#include <QFile>

#include "base/data_folder.h"
#include "contacts/database.h"
#include "contacts/encryption.h"
#include "settings/database_credentials.h"

using namespace tarnwick;

namespace {

QByteArray fileBytes() {
    QFile f(databaseFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ServerPasswordsInDatabase, KeptOnlyWhileTheDatabaseIsEncryptedAndDroppedWhenItIsDecrypted) {
    const QString key = serverCredentialKey("smtp.example.com", "me");
    const QString password = QStringLiteral("needle-password-4711");
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    cdb.ensureBaseTables();
    DatabaseCredentialStore inDatabase(cdb.db(), [&cdb] { return cdb.isEncrypted(); });
    FallbackCredentialStore store(std::make_unique<MemoryCredentialStore>(false));
    store.setSecondary(&inDatabase);

    // A clear database does not answer: the password stays in memory.
    EXPECT_FALSE(store.write(key, password));
    EXPECT_EQ(inDatabase.read(key).status, ICredentialStore::Status::Unavailable);
    EXPECT_EQ(store.read(key).password, password);
    EXPECT_FALSE(cdb.db().scalar("SELECT name FROM sqlite_master WHERE name = 'ServerPasswords'").isValid());

    // Encrypted, the database keeps it, and the file shows nothing of it.
    ASSERT_EQ(reEncryptDatabase(cdb, "secret"), QString());
    EXPECT_TRUE(store.write(key, password));
    EXPECT_EQ(inDatabase.read(key).status, ICredentialStore::Status::Found);
    EXPECT_EQ(inDatabase.read(key).password, password);
    cdb.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_FALSE(fileBytes().contains(password.toUtf8()));
    {
        // A second copy of the program reads it from the database.
        ContactDatabase other;
        other.setAskPassword([](QByteArray& pw) {
            if (pw == "secret") return false;
            pw = "secret";
            return true;
        });
        ASSERT_TRUE(other.openDatabase()) << other.lastError().toStdString();
        DatabaseCredentialStore theirs(other.db(), [&other] { return other.isEncrypted(); });
        EXPECT_EQ(theirs.read(key).password, password);
    }

    // Decrypted, the file holds no password at all.
    ASSERT_EQ(reEncryptDatabase(cdb, ""), QString());
    EXPECT_FALSE(fileBytes().contains(password.toUtf8()));
    EXPECT_FALSE(cdb.db().scalar("SELECT name FROM sqlite_master WHERE name = 'ServerPasswords'").isValid());
    EXPECT_EQ(inDatabase.read(key).status, ICredentialStore::Status::Unavailable);
}

}  // namespace
