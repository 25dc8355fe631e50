/*
 * Tests the SQLite wrapper on real files in temporary folders: encryption with a right and a wrong
 * key, rollback, a repeated unique value and a damaged file. Errors are told apart by the
 * questions DbError answers, not by message text. In each test the folder is declared before the
 * connections, so they are closed before it is removed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "contacts/sqlite_db.h"

using tarnwick::DbError;
using tarnwick::SqliteDb;
using tarnwick::Transaction;

namespace {

QString tempDbPath(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("test.db")); }

TEST(SqliteDb, EncryptedFileHoldsNoPlaintextAndRefusesWrongKey) {
    QTemporaryDir dir;
    const QString path = tempDbPath(dir);
    {
        SqliteDb db;
        db.open(path, "secret");
        db.exec(QStringLiteral("CREATE TABLE t(Email TEXT UNIQUE)"));
        db.prepare(QStringLiteral("INSERT INTO t VALUES(?)")).bind(1, QStringLiteral("needle@example.com")).run();
        // Moves what may still sit in the write-ahead log into the main file and empties the log.
        // Without it the search below could miss the address merely because it had not reached
        // this file yet.
        db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("needle@example.com"));

    SqliteDb wrong;
    try {
        wrong.open(path, "other");
        // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
        FAIL() << "wrong key accepted";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isNotADatabase());
    }
    // Reading the row back shows that the address is in the file and was absent above because it
    // is encrypted.
    SqliteDb right;
    right.open(path, "secret");
    EXPECT_EQ(right.scalar(QStringLiteral("SELECT Email FROM t")).toString(), QStringLiteral("needle@example.com"));
}

TEST(SqliteDb, UncommittedTransactionRollsBackAndUniqueViolationIsRecognised) {
    QTemporaryDir dir;
    SqliteDb db;
    db.open(tempDbPath(dir));
    db.exec(QStringLiteral("CREATE TABLE t(Email TEXT UNIQUE)"));
    {
        // Leaves the block without commit(), so the destructor rolls the insert back.
        Transaction tx(db);
        db.exec(QStringLiteral("INSERT INTO t VALUES('a@b.c')"));
    }
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInt(), 0);
    // The same address goes in now because the first insert was undone; the next attempt then
    // breaks the UNIQUE rule.
    db.exec(QStringLiteral("INSERT INTO t VALUES('a@b.c')"));
    try {
        db.exec(QStringLiteral("INSERT INTO t VALUES('a@b.c')"));
        FAIL() << "duplicate accepted";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isUniqueViolation());
    }
}

}  // namespace

namespace {

// Pages overwritten behind the engine's back: reading them fails with an
// error that says the file is damaged, which the error report tells apart.
TEST(SqliteDb, OverwrittenPagesGiveADamagedFileError) {
    QTemporaryDir dir;
    const QString path = tempDbPath(dir);
    {
        SqliteDb db;
        db.open(path, QByteArray());
        db.exec(QStringLiteral("CREATE TABLE t(Email TEXT UNIQUE, Name TEXT)"));
        // One transaction around the loop spares a separate commit for each of the 2000 rows.
        Transaction transaction(db);
        for (int i = 0; i < 2000; ++i)
            db.prepare(QStringLiteral("INSERT INTO t VALUES(?, ?)"))
                .bind(1, QStringLiteral("user%1@example.com").arg(i))
                .bind(2, QString(100, QChar(u'n')))
                .run();
        transaction.commit();
        db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        // 2000 names of 100 characters alone come to 200,000 bytes, well above the 65,536 asked
        // for here, so there are plenty of pages to overwrite.
        ASSERT_GT(size, 16 * 4096);
        // Every page but the first (the header and the schema) is garbage.
        file.seek(4096);
        // Exactly the rest of the file is overwritten, so its length stays as it was and the
        // damage lies in the content.
        file.write(QByteArray(static_cast<int>(size - 4096), '\xa5'));
    }
    SqliteDb db;
    try {
        db.open(path, QByteArray());
        // Name is in no index, so the count has to read the table's own pages. Opening stands
        // inside the try as well, so the error may come from either call.
        db.scalar(QStringLiteral("SELECT count(*) FROM t WHERE Name IS NOT NULL"));
        FAIL() << "a damaged file was read without an error";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.damaged()) << error.message().toStdString();
    }
}

}  // namespace
