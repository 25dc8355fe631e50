// The database password kept for tarnwick-send: written only while the file
// is encrypted and the operator asks for it, gone otherwise.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "settings/credential_store.h"
#include "settings/database_password.h"

namespace tarnwick {
namespace {

TEST(DatabasePassword, KeptOnlyWhileEncryptedAndAskedFor) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Tarnwick.db"));
    // Creates an empty file, so that the key is made for a path that exists.
    QFile(file).open(QIODevice::WriteOnly);
    const QString key = databaseCredentialKey(file);
    // A step gives the arguments of one call and the entry that must be in the store after it.
    struct Step {
        const char* what;
        bool encrypted;
        const char* password;
        bool remember;
        const char* held;  // nullptr: no entry afterwards
    };
    // One operator's story through the encryption dialog, step by step.
    const Step steps[] = {
        {"encrypted, not asked for", true, "first", false, nullptr},
        {"encrypted and asked for", true, "first", true, "first"},
        {"password changed, still asked for", true, "second", true, "second"},
        {"password changed, unticked", true, "third", false, nullptr},
        {"asked for again", true, "third", true, "third"},
        {"decrypted", false, "", true, nullptr},
        {"decrypted again, nothing held", false, "", false, nullptr},
    };
    MemoryCredentialStore store;
    // The steps share one store and build on each other, so their order matters: "changed,
    // unticked" proves a removal only because the step before it left "second" behind.
    for (const Step& s : steps) {
        // The call must report success also when there was nothing to remove, as in the last step.
        EXPECT_TRUE(rememberDatabasePassword(store, file, s.encrypted, QString::fromUtf8(s.password), s.remember))
            << s.what;
        if (s.held == nullptr) {
            EXPECT_FALSE(store.entries().contains(key)) << s.what;
            EXPECT_FALSE(databasePasswordRemembered(store, file)) << s.what;
        } else {
            EXPECT_EQ(store.entries().value(key), QString::fromUtf8(s.held)) << s.what;
            EXPECT_TRUE(databasePasswordRemembered(store, file)) << s.what;
        }
        // A new password has to replace the old entry, not join it under another key.
        EXPECT_LE(store.entries().size(), 1) << s.what;
    }

    // A store that does not answer neither takes it nor can promise it is gone.
    store.setAvailable(false);
    EXPECT_FALSE(rememberDatabasePassword(store, file, true, QStringLiteral("x"), true));
    EXPECT_FALSE(rememberDatabasePassword(store, file, false, QString(), false));
}

TEST(DatabasePassword, KeyIsTheSameForEverySpellingOfTheFile) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("data"));
    const QString file = dir.filePath(QStringLiteral("data/Tarnwick.db"));
    QFile(file).open(QIODevice::WriteOnly);
    // The link points to the folder, not to the file, so the last spelling matches only if links
    // in the middle of a path are resolved too.
    QFile::link(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("link")));
    const QString key = databaseCredentialKey(file);
    // The slash after the prefix shows that the key holds an absolute path, so it does not depend
    // on the current directory.
    EXPECT_TRUE(key.startsWith(QStringLiteral("database:/")));
    for (const QString& spelling : {dir.filePath(QStringLiteral("data/./Tarnwick.db")),
                                    dir.filePath(QStringLiteral("data/../data/Tarnwick.db")),
                                    dir.filePath(QStringLiteral("link/Tarnwick.db"))})
        EXPECT_EQ(databaseCredentialKey(spelling), key) << spelling.toStdString();
}

}  // namespace
}  // namespace tarnwick
