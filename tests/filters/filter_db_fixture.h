// A fresh database with the base tables, a few contacts in "Customers", and
// the active filter wired to the two real contact views.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include <memory>

#include "contacts/contact_cursor.h"
#include "contacts/database.h"
#include "contacts/schema.h"
#include "filters/filter_builder.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it must live in the global namespace
// beside QString. With it, failed comparisons print readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace testsupport {

// Tests reach the database through active_ and read results from work_, grid_ and the recorded
// callbacks.
class FilterDbTest : public testing::Test {
protected:
    void SetUp() override {
        database_ = std::make_unique<tarnwick::ContactDatabase>(
            QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))).filePath(QStringLiteral("filters.db")));
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so the tests
        // need not check their pointers.
        ASSERT_TRUE(database_->openDatabase()) << database_->lastError().toStdString();
        // The tables must exist before the cursors open one of them.
        database_->ensureBaseTables();
        grid_ = std::make_unique<tarnwick::ContactCursor>(db());
        work_ = std::make_unique<tarnwick::ContactCursor>(db());
        grid_->open(tarnwick::kFirstContactTable);
        work_->open(tarnwick::kFirstContactTable);
        // Errors are stored as caption and text joined by a colon, and tests compare that whole
        // string.
        views_ = std::make_unique<tarnwick::CursorFilterViews>(
            db(), *grid_, *work_, [this] { ++countUpdates_; }, [this](const QString& t) { status_ = t; },
            [this](const QString& text, const QString& caption) { errors_ << caption + QStringLiteral(": ") + text; });
        active_ = std::make_unique<tarnwick::ActiveFilter>(*views_, &db());
    }

    tarnwick::SqliteDb& db() { return database_->db(); }

    // Omitted values are stored as NULL, which differs from 0 or empty text in comparisons.
    void addContact(const QString& email, const QString& name, const QVariant& sent = QVariant(),
                    const QVariant& sentDate = QVariant(), const QVariant& field1 = QVariant()) {
        db().prepare(QStringLiteral("INSERT INTO Customers (Email, Field0, Sent, SentDate, Field1) VALUES (?, ?, ?, ?, ?)"))
            .bind(1, email).bind(2, name).bind(3, sent).bind(4, sentDate).bind(5, field1).run();
        // Both cursors are refreshed so that their counts include the new row.
        grid_->refresh();
        work_->refresh();
    }

    // The e-mail addresses in the working view, in order.
    QStringList shownEmails() {
        QStringList emails;
        for (qint64 i = 0; i < work_->count(); ++i) emails << work_->valueAt(i, QStringLiteral("Email")).toString();
        return emails;
    }

    bool customersTableExists() { return db().tableExists(tarnwick::kFirstContactTable); }

    // Members are destroyed in reverse order, so the filter and views go before the cursors and
    // database they refer to. Keep this order.
    std::unique_ptr<tarnwick::ContactDatabase> database_;
    std::unique_ptr<tarnwick::ContactCursor> grid_;
    std::unique_ptr<tarnwick::ContactCursor> work_;
    std::unique_ptr<tarnwick::CursorFilterViews> views_;
    std::unique_ptr<tarnwick::ActiveFilter> active_;
    int countUpdates_ = 0;
    QString status_;
    QStringList errors_;
};

}  // namespace testsupport
