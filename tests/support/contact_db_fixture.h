// A fresh contact database in the test's own data folder, with the base tables.
// Header-only: only test programs that link the contacts library include it.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <memory>

#include "contacts/database.h"
#include "contacts/sqlite_db.h"

namespace tarnwick::testing_contacts {

class ContactDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = std::make_unique<ContactDatabase>();
        ASSERT_TRUE(database_->openDatabase()) << database_->lastError().toStdString();
        database_->ensureBaseTables();
    }
    SqliteDb& db() { return database_->db(); }

    qint64 insertContact(const QString& table, const QString& email, const QString& name = {},
                         const QString& field1 = {}) {
        Statement insert = db().prepare(QStringLiteral("INSERT INTO %1 (Email, Field0, Field1, Sent) VALUES (?, ?, ?, 0)")
                                            .arg(SqliteDb::quoteIdentifier(table)));
        insert.bind(1, email).bind(2, name.isNull() ? QVariant() : QVariant(name));
        insert.bind(3, field1.isNull() ? QVariant() : QVariant(field1));
        insert.run();
        return db().lastInsertRowId();
    }
    qint64 rowCount(const QString& table) {
        return db().scalar(QStringLiteral("SELECT count(*) FROM ") + SqliteDb::quoteIdentifier(table)).toLongLong();
    }

    std::unique_ptr<ContactDatabase> database_;
};

}  // namespace tarnwick::testing_contacts
