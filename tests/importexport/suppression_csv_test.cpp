// The suppression list as a file: what one database marked is written out,
// read into another, and marks the addresses there in every group, also in a
// group replaced by a later import.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "contacts/bounce_marks.h"
#include "contacts/database.h"
#include "contacts/schema.h"
#include "importexport/csv_import.h"
#include "importexport/suppression_csv.h"
#include "support/contact_db_fixture.h"

namespace tarnwick {
namespace {

class SuppressionCsvTest : public testing_contacts::ContactDbTest {
protected:
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QByteArray readFile(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    static void addGroup(SqliteDb& db, const QString& table, const QString& name) {
        createDefaultContactTable(db, table);
        db.exec(QStringLiteral("INSERT INTO Tables (TableName, GroupName) VALUES ('%1', '%2')").arg(table, name));
    }
    static void insert(SqliteDb& db, const QString& table, const QString& email) {
        Statement row = db.prepare(QStringLiteral("INSERT INTO %1 (Email, Sent) VALUES (?, 0)").arg(table));
        row.bind(1, email);
        row.run();
    }
    // "mark/reason" of the row with this address.
    static QString markOf(SqliteDb& db, const QString& table, const QString& email) {
        Statement row = db.prepare(
            QStringLiteral("SELECT coalesce(BounceMark, 0), coalesce(BounceReason, '') FROM %1 WHERE Email = ?").arg(table));
        row.bind(1, email);
        if (!row.step()) return QStringLiteral("missing");
        return QString::number(row.int64(0)) + QLatin1Char('/') + row.text(1);
    }
    // A replacing import of `csv` (address;name, a heading line) into `table`.
    ImportOutcome importGroup(const QString& table, const QByteArray& csv, bool append = false) {
        ImportOptions options;
        options.header = true;
        options.emailColumn = 0;
        options.nameColumn = 1;
        options.append = append;
        return importContacts(db(), table, writeFile(QStringLiteral("group.csv"), csv), options, {});
    }

    QTemporaryDir dir_;
};

TEST_F(SuppressionCsvTest, ExportedListMarksEveryGroupOfAFreshDatabase) {
    insertContact("Customers", "bounced@example.net");
    insertContact("Customers", "left@example.net");
    insertContact("Customers", "complained@example.net");
    insertContact("Customers", "kept@example.net");
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "bounced@example.net", "5.1.1", "550 no such user",
                             QDate(2026, 12, 1)});
    applyBounceNotice(db(), {BounceNotice::Kind::Unsubscribe, "Left@Example.net", "", "Отписка через сайт",
                             QDate(2026, 12, 2)});
    // A reason is the outside world's words: a formula in it stays text.
    applyBounceNotice(db(), {BounceNotice::Kind::Complaint, "complained@example.net", "abuse",
                             "=HYPERLINK(\"http://evil.example\",\"x\")", QDate(2026, 12, 3)});

    const QString file = dir_.filePath("suppressions.csv");
    EXPECT_EQ(exportSuppressionList(db(), file), 3);
    const QByteArray bytes = readFile(file);
    EXPECT_EQ(bytes,
              "address,mark,date,status,reason\r\n"
              "bounced@example.net,bounced,2026-12-01,5.1.1,550 no such user\r\n"
              "complained@example.net,complained,2026-12-03,abuse,"
              "\"'=HYPERLINK(\"\"http://evil.example\"\",\"\"x\"\")\"\r\n"
              + QString("left@example.net,unsubscribed,2026-12-02,,Отписка через сайт\r\n").toUtf8());

    // A fresh database with two groups, the addresses in other case and spread over both.
    ContactDatabase fresh(dir_.filePath("fresh.db"));
    ASSERT_TRUE(fresh.openDatabase()) << fresh.lastError().toStdString();
    fresh.ensureBaseTables();
    SqliteDb& other = fresh.db();
    addGroup(other, "Table2", "Second");
    insert(other, "Customers", "BOUNCED@example.net");
    insert(other, "Customers", "kept@example.net");
    insert(other, "Table2", "bounced@example.net");
    insert(other, "Table2", "left@example.net");
    insert(other, "Table2", "complained@example.net");

    const SuppressionImport imported = importSuppressionList(other, file);
    EXPECT_EQ(imported.addresses, 3);
    EXPECT_EQ(imported.refused, 0);
    EXPECT_EQ(imported.rowsMarked, 4);
    EXPECT_EQ(markOf(other, "Customers", "BOUNCED@example.net"), QString("1/550 no such user"));
    EXPECT_EQ(markOf(other, "Customers", "kept@example.net"), QString("0/"));
    EXPECT_EQ(markOf(other, "Table2", "bounced@example.net"), QString("1/550 no such user"));
    EXPECT_EQ(markOf(other, "Table2", "left@example.net"), QString("3/Отписка через сайт"));
    EXPECT_EQ(markOf(other, "Table2", "complained@example.net"),
              QString("4/=HYPERLINK(\"http://evil.example\",\"x\")"));
    // Written out again, the fresh database's list is the same file.
    const QString again = dir_.filePath("again.csv");
    EXPECT_EQ(exportSuppressionList(other, again), 3);
    EXPECT_EQ(readFile(again), bytes);
}

TEST_F(SuppressionCsvTest, ListedAddressStaysMarkedWhenItsGroupIsReplacedOrItComesBack) {
    const QString list = writeFile("list.csv", "gone@example.net,bounced,2026-11-30,5.1.1,no such user\r\n"
                                               "left@example.net,unsubscribed,2026-11-30,,\r\n"
                                               "back@example.net,complained,2026-11-30,abuse,\r\n");
    EXPECT_EQ(importSuppressionList(db(), list).addresses, 3);

    // A new group from a file: the two listed addresses come in marked and counted.
    ImportOutcome outcome =
        importGroup("Customers", "E-mail;Name\r\nGONE@example.net;A\r\nnew@example.net;B\r\nleft@example.net;C\r\n");
    ASSERT_TRUE(outcome.loaded);
    EXPECT_TRUE(outcome.tableReplaced);
    EXPECT_EQ(outcome.rowsAdded, 3);
    EXPECT_EQ(outcome.rowsSuppressed, 2);
    EXPECT_TRUE(suppressedImportText(outcome).contains(QString("в списке исключений (возврат, жалоба или отписка): 2")))
        << suppressedImportText(outcome).toStdString();
    EXPECT_EQ(markOf(db(), "Customers", "GONE@example.net"), QString("1/no such user"));
    EXPECT_EQ(markOf(db(), "Customers", "left@example.net"), QString("3/"));
    EXPECT_EQ(markOf(db(), "Customers", "new@example.net"), QString("0/"));

    // The group replaced again by another file: still marked.
    outcome = importGroup("Customers", "E-mail;Name\r\nleft@example.net;C\r\nother@example.net;D\r\n");
    EXPECT_TRUE(outcome.tableReplaced);
    EXPECT_EQ(outcome.rowsSuppressed, 1);
    EXPECT_EQ(markOf(db(), "Customers", "left@example.net"), QString("3/"));
    EXPECT_EQ(markOf(db(), "Customers", "other@example.net"), QString("0/"));

    // The operator clears a mark: the address leaves the list, and the next
    // replacing import leaves it unmarked.
    const qint64 id = db().scalar("SELECT ID FROM Customers WHERE Email = 'left@example.net'").toLongLong();
    clearBounceMarks(db(), "Customers", {id});
    outcome = importGroup("Customers", "E-mail;Name\r\nleft@example.net;C\r\ngone@example.net;A\r\n");
    EXPECT_EQ(outcome.rowsSuppressed, 1);
    EXPECT_EQ(markOf(db(), "Customers", "left@example.net"), QString("0/"));
    EXPECT_EQ(markOf(db(), "Customers", "gone@example.net"), QString("1/no such user"));
    // A group without a listed address says nothing.
    outcome = importGroup("Customers", "E-mail;Name\r\nfresh@example.net;E\r\n");
    EXPECT_EQ(outcome.rowsSuppressed, 0);
    EXPECT_TRUE(suppressedImportText(outcome).isEmpty());
    // A listed contact added to the group later comes in marked; the rows
    // already there are not counted again.
    outcome = importGroup("Customers", "E-mail;Name\r\nBack@example.net;F\r\nfresh2@example.net;G\r\n", true);
    EXPECT_FALSE(outcome.tableReplaced);
    EXPECT_EQ(outcome.rowsSuppressed, 1);
    EXPECT_EQ(markOf(db(), "Customers", "Back@example.net"), QString("4/"));
    EXPECT_EQ(markOf(db(), "Customers", "fresh2@example.net"), QString("0/"));
}

TEST_F(SuppressionCsvTest, ReadsListsFromElsewhereAndRefusesWhatItCannotTell) {
    insertContact("Customers", "semi@example.net");
    insertContact("Customers", "-dash@example.net");
    insertContact("Customers", "bare@example.net");
    insertContact("Customers", "soft@example.net");
    const struct {
        const char* line;
        qint64 taken;
    } cases[] = {
        {"semi@example.net;complained;2026-01-05;abuse;spam button", 1},
        {"'-dash@example.net;bounced;;;", 1},  // written so that a spreadsheet keeps it text
        {"bare@example.net", 1},               // no mark: unsubscribed
        {"soft@example.net;soft-bounced;2026-01-05;4.2.2;full", 1},
        {"someone@example.net;forgotten", 0},  // a mark this program does not know
        {"not an address;bounced", 0},
        {"\"a <b@example.net>\";bounced", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const SuppressionImport r =
            importSuppressionList(db(), writeFile("one.csv", QByteArray("Email;Mark\r\n") + c.line + "\r\n"));
        EXPECT_EQ(r.addresses, c.taken);
        EXPECT_EQ(r.refused, 1 - c.taken);
    }
    EXPECT_EQ(markOf(db(), "Customers", "semi@example.net"), QString("4/spam button"));
    EXPECT_EQ(markOf(db(), "Customers", "-dash@example.net"), QString("1/"));
    EXPECT_EQ(markOf(db(), "Customers", "bare@example.net"), QString("3/"));
    EXPECT_EQ(markOf(db(), "Customers", "soft@example.net"), QString("2/full"));
    // A date that is not one becomes the day of the import.
    importSuppressionList(db(), writeFile("date.csv", "late@example.net,bounced,yesterday,,\r\n"));
    EXPECT_EQ(db().scalar("SELECT MarkDate FROM Suppression WHERE Address = 'late@example.net'").toString(),
              QDate::currentDate().toString(kDateFormat));
    EXPECT_THROW(importSuppressionList(db(), dir_.filePath("missing.csv")), AppError);
    EXPECT_THROW(exportSuppressionList(db(), dir_.filePath("no/such/folder.csv")), AppError);
}

}  // namespace
}  // namespace tarnwick
