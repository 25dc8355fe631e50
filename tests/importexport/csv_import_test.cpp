/*
 * Follows a CSV file into a group's contact table: analysis guesses separator, header and columns,
 * the dialog state lets the user correct the guesses, and importContacts writes the rows. An
 * import either replaces the table, building its columns and column list from the file, or appends
 * and leaves both as they are. The tests compare the table, the list and the outcome's counts
 * afterwards. The closing tests cover a table and list that no longer match, as after a killed
 * process. Input is written to real files, so reading, decoding and splitting are exercised too.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/data_folder.h"
#include "contacts/column_list.h"
#include "contacts/database.h"
#include "contacts/schema.h"
#include "support/contact_db_fixture.h"
#include "importexport/csv_import.h"

namespace tarnwick {
namespace {

using testing_contacts::ContactDbTest;

// Gives an empty path if the file cannot be opened. The QFile closes on return, so the bytes are
// flushed before anyone reads them. Opening for writing truncates, which lets loops reuse one file
// name.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return path;
}

// The name stands before the address here, so the order in the file differs from the order in the
// column list.
const QByteArray kWithHeader = QStringLiteral("Name;E-mail;City\r\nИван;ivan@example.com;Москва\r\n"
                                              "Пётр;petr@example.com;Омск\r\n")
                                   .toUtf8();

TEST(ImportAnalysis, GuessesSeparatorHeaderAndColumns) {
    QTemporaryDir dir;
    struct Case {
        QByteArray content;
        QChar separator;
        bool header;
        int emailColumn;
        int nameChoice;
    };
    // A header is expected in exactly the rows whose first line holds no address. Content without
    // a separator falls back to the comma.
    const Case cases[] = {
        {kWithHeader, u';', true, 1, 1},
        {QByteArray("Ivan;ivan@example.com;Moscow\nPetr;petr@example.com;Omsk\n"), u';', false, 1, 1},
        {QByteArray("ivan@example.com\npetr@example.com\n"), u',', false, 0, 0},           // single column: no name
        {QByteArray("ivan@example.com,Ivan\n"), u',', false, 0, 2},                        // name guessed in B
        {QByteArray("a,b\nc,d\nivan@example.com,x\n"), u',', true, 0, 2},                   // no address in two lines
        {QByteArray("only one line without address"), u',', true, 0, 0},
    };
    for (const auto& c : cases) {
        const ImportAnalysis a = analyseImportFile(writeFile(dir, QStringLiteral("f.csv"), c.content));
        EXPECT_EQ(a.separator, c.separator) << c.content.constData();
        EXPECT_EQ(a.headerGuess, c.header) << c.content.constData();
        EXPECT_EQ(a.emailColumn, c.emailColumn) << c.content.constData();
        EXPECT_EQ(a.nameChoice, c.nameChoice) << c.content.constData();
    }
}

TEST(ImportAnalysis, UnreadableOrEmptyFilesAreRefusedWithTheirTexts) {
    QTemporaryDir dir;
    // A folder cannot be read as a file and gets the same text as a missing one. A file holding
    // just a byte order mark counts as empty.
    const std::pair<QString, QString> cases[] = {
        {dir.filePath(QStringLiteral("missing.csv")),
         QStringLiteral("Файл занят другой программой!\nЕсли файл открыт в Excel, то закройте его и попробуйте еще раз.")},
        {dir.path(), QStringLiteral("Файл занят другой программой!\nЕсли файл открыт в Excel, то закройте его и попробуйте еще раз.")},
        {writeFile(dir, QStringLiteral("empty.csv"), {}), QStringLiteral("Файл не содержит данных!")},
        {writeFile(dir, QStringLiteral("bom.csv"), QByteArray("\xEF\xBB\xBF")), QStringLiteral("Файл не содержит данных!")},
    };
    for (const auto& [path, text] : cases) {
        try {
            analyseImportFile(path);
            // Reached when nothing was thrown; without it a file wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const AppError& e) {
            EXPECT_EQ(e.message(), text);
        }
    }
}

TEST(ImportDialog, PreviewShowsTenLinesAndTheHeaderToggleKeepsChoices) {
    QTemporaryDir dir;
    QByteArray content = "Name,Mail,Town\n";
    // With the line of names this makes 500 lines, far more than the preview may show.
    for (int i = 0; i < 499; ++i) content += QStringLiteral("n%1,m%1@example.com,t%1\n").arg(i).toUtf8();
    ImportDialogState state(analyseImportFile(writeFile(dir, QStringLiteral("f.csv"), content)));

    EXPECT_TRUE(state.header());
    EXPECT_EQ(state.columnTitles(), (QStringList{"A - Name", "B - Mail", "C - Town"}));
    // Ten records under the line of names, as the preview's title says.
    EXPECT_EQ(state.previewRows().size(), 10);
    EXPECT_EQ(state.previewRows().first(), (QStringList{"n0", "m0@example.com", "t0"}));
    EXPECT_EQ(state.previewRows().last(), (QStringList{"n9", "m9@example.com", "t9"}));
    EXPECT_EQ(state.columnWidths(), (QList<int>{90, 90, 90}));
    EXPECT_EQ(state.nameItems().first(), QStringLiteral("(Нет)"));
    EXPECT_EQ(state.emailColumn(), 1);
    EXPECT_EQ(state.nameChoice(), 1);
    EXPECT_TRUE(state.okEnabled());

    // Choice 3 is column C. It has to survive both header switches below, and options() finally
    // reports it as nameColumn 2, counted from 0.
    state.setNameChoice(3);
    state.setHeader(false);
    EXPECT_EQ(state.columnTitles(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(state.previewRows().size(), 10);
    // With the header off, the line of names becomes an ordinary record and takes one of the ten
    // places.
    EXPECT_EQ(state.previewRows().first(), (QStringList{"Name", "Mail", "Town"}));
    EXPECT_EQ(state.nameChoice(), 3);
    EXPECT_EQ(state.emailColumn(), 1);
    state.setHeader(true);
    EXPECT_EQ(state.importLines().size(), 10);
    EXPECT_EQ(state.headerLine(), QStringLiteral("Name,Mail,Town"));

    // An empty string means the choices can be used; otherwise confirm returns the text to show,
    // here because -1 stands for no address column.
    EXPECT_EQ(state.confirm(), QString());
    state.setEmailColumn(-1);
    EXPECT_EQ(state.confirm(), QStringLiteral("Пожалуйста, выберите колонку с адресом E-mail"));

    // Append is offered only when the group has contacts.
    state.setAppend(true);
    // The wish to append is remembered but held back while the table is empty. It takes effect
    // once the table has rows, without a second setAppend.
    EXPECT_FALSE(state.options().append);
    state.setTableHasRows(true);
    EXPECT_TRUE(state.options().append);
    EXPECT_EQ(state.options().nameColumn, 2);
}

class ImportTest : public ContactDbTest {
protected:
    // Reads one column in ID order. NULL comes back as "<null>" to tell it from empty text. Column
    // and table names cannot be bound as parameters, so they are quoted into the SQL.
    QStringList column(const QString& name, const QString& table = kFirstContactTable) {
        QStringList values;
        Statement q = db().prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY ID")
                                       .arg(SqliteDb::quoteIdentifier(name), SqliteDb::quoteIdentifier(table)));
        while (q.step()) values << (q.isNull(0) ? QStringLiteral("<null>") : q.text(0));
        return values;
    }
    QTemporaryDir dir;
};

TEST_F(ImportTest, ReplacingImportRebuildsTableAndColumnListFromTheFile) {
    const QString file = writeFile(dir, QStringLiteral("f.csv"), kWithHeader);
    // No separator is set here or in the other imports, though their files use both ";" and ",":
    // importContacts has to find it in the file.
    ImportOptions o;
    o.header = true;
    o.emailColumn = 1;
    o.nameColumn = 0;
    const ImportOutcome outcome = importContacts(db(), kFirstContactTable, file, o);
    EXPECT_TRUE(outcome.tableReplaced);
    EXPECT_EQ(outcome.rowsAdded, 2);
    EXPECT_EQ(column(QStringLiteral("Email")), (QStringList{"ivan@example.com", "petr@example.com"}));
    // The name goes to Field0, and the remaining columns follow in file order without the address,
    // so City, third in the file, becomes Field1.
    EXPECT_EQ(column(QStringLiteral("Field0")), (QStringList{"Иван", "Пётр"}));
    EXPECT_EQ(column(QStringLiteral("Field1")), (QStringList{"Москва", "Омск"}));
    EXPECT_EQ(column(QStringLiteral("Sent")), (QStringList{"0", "0"}));
    EXPECT_EQ(textLimit(db(), kFirstContactTable, QStringLiteral("Field1")), kImportedFieldLength);
    // The rebuilt table still cuts a too long value written later.
    db().exec(QStringLiteral("UPDATE Customers SET Field1 = printf('%.600c', 'x')"));
    EXPECT_EQ(column(QStringLiteral("Field1")), QStringList(2, QString(kImportedFieldLength, QChar(u'x'))));
    db().exec(QStringLiteral("UPDATE Customers SET Field1 = 'Москва' WHERE Email = 'ivan@example.com'"));
    db().exec(QStringLiteral("UPDATE Customers SET Field1 = 'Омск' WHERE Email = 'petr@example.com'"));

    // Letters follow the list, not the file: the address is A although it stands second in the
    // file. Address and name have fixed titles, and the header supplies the others.
    ColumnList expected = {
        {QStringLiteral("Email"), QStringLiteral("A - E-mail"), kEmailColumnWidth, true, false},
        {QStringLiteral("Field0"), QStringLiteral("B - Имя"), 80, true, false},
        {QStringLiteral("Field1"), QStringLiteral("C - City"), 80, true, false},
    };
    addStatusColumns(expected);
    EXPECT_EQ(outcome.columns, expected);
    // The list returned by the import and the one loaded afterwards must be the same, or the next
    // start would show other columns than the import reported.
    ColumnList stored;
    ASSERT_TRUE(loadColumnList(db(), kFirstContactTable, stored));
    EXPECT_EQ(stored, expected);
    // Every listed field exists in the rebuilt table.
    const QStringList tableColumns = db().columnNames(kFirstContactTable);
    for (const ColumnEntry& entry : stored) EXPECT_TRUE(tableColumns.contains(entry.fieldName)) << entry.fieldName.toStdString();
}

TEST_F(ImportTest, ColumnTitlesWithoutHeaderOrNameColumn) {
    struct Case {
        QByteArray content;
        int emailColumn;
        int nameColumn;
        QStringList titles;  // data columns only
        QStringList field0;
    };
    // Without a header the number in a title is the field's index plus one. With a name column
    // Moscow is Field1, "Поле 2"; without one it is Field0, "Поле 1". A file of bare addresses
    // still gets a Field0 in the table, left NULL.
    const Case cases[] = {
        {QByteArray("Ivan;ivan@example.com;Moscow\n"), 1, 0, {"A - E-mail", "B - Имя", "C - Поле 2"}, {"Ivan"}},
        {QByteArray("ivan@example.com;Moscow;1\n"), 0, -1, {"A - E-mail", "B - Поле 1", "C - Поле 2"}, {"Moscow"}},
        {QByteArray("ivan@example.com\n"), 0, -1, {"A - E-mail"}, {"<null>"}},
    };
    for (const auto& c : cases) {
        // Append stays off, so each case replaces the table and needs no cleaning up after the one
        // before.
        ImportOptions o;
        o.emailColumn = c.emailColumn;
        o.nameColumn = c.nameColumn;
        const ImportOutcome outcome = importContacts(db(), kFirstContactTable, writeFile(dir, "f.csv", c.content), o);
        QStringList titles;
        // The status columns are in the list but not visible, so this keeps the data columns.
        for (const ColumnEntry& e : outcome.columns)
            if (e.visible) titles << e.title;
        EXPECT_EQ(titles, c.titles) << c.content.constData();
        EXPECT_EQ(column(QStringLiteral("Field0")), c.field0) << c.content.constData();
        EXPECT_EQ(column(QStringLiteral("Email")), QStringList{"ivan@example.com"});
    }
}

TEST_F(ImportTest, DuplicatesShortAndBlankLines) {
    // Seven lines, each counted once: 3 added + 3 skipped + 1 dropped, or 4 + 3 + 0 when
    // duplicates are kept.
    const QByteArray content = "a@example.com,A\nb@example.com,B\n\n  \t\na@example.com,Again\nlonely\nc@example.com,C\n";
    struct Case {
        bool keepDuplicates;
        QStringList emails;
    };
    const Case cases[] = {
        {false, {"a@example.com", "b@example.com", "c@example.com"}},
        {true, {"a@example.com", "b@example.com", "a@example.com", "c@example.com"}},
    };
    for (const auto& c : cases) {
        ImportOptions o;
        o.emailColumn = 0;
        o.nameColumn = 1;
        o.keepDuplicates = c.keepDuplicates;
        const ImportOutcome outcome = importContacts(db(), kFirstContactTable, writeFile(dir, "f.csv", content), o);
        EXPECT_EQ(column(QStringLiteral("Email")), c.emails);
        EXPECT_EQ(outcome.linesSkipped, 3);  // two blank lines and "lonely", which has no name field
        EXPECT_EQ(outcome.rowsDropped, c.keepDuplicates ? 0 : 1);
        EXPECT_EQ(outcome.rowsAdded, static_cast<qint64>(c.emails.size()));
        // The rebuilt table keeps refusing repeated addresses unless they were kept.
        const QString again = QStringLiteral("INSERT INTO Customers (Email) VALUES ('b@example.com')");
        if (c.keepDuplicates) {
            EXPECT_NO_THROW(db().exec(again));
        } else {
            EXPECT_THROW(db().exec(again), DbError);
        }
    }
}

TEST_F(ImportTest, RowsWithoutAnAddressAreKeptAsEmptyCells) {
    // An empty field is stored as no value, as the grid stores an emptied
    // cell: the unique address index lets any number of such rows in.
    const QByteArray content = "a@example.com,A\n,B\n,C\n";
    ImportOptions o;
    o.emailColumn = 0;
    o.nameColumn = 1;
    ImportOutcome outcome = importContacts(db(), kFirstContactTable, writeFile(dir, "f.csv", content), o);
    EXPECT_EQ(outcome.rowsAdded, 3);
    EXPECT_EQ(outcome.rowsDropped, 0);
    // This time the table is kept, so the new row without an address joins the two already there.
    o.append = true;
    outcome = importContacts(db(), kFirstContactTable, writeFile(dir, "g.csv", ",D\n"), o);
    EXPECT_EQ(outcome.rowsAdded, 1);
    EXPECT_EQ(column(QStringLiteral("Email")), (QStringList{"a@example.com", "<null>", "<null>", "<null>"}));
    EXPECT_EQ(column(QStringLiteral("Field0")), (QStringList{"A", "B", "C", "D"}));
}

TEST_F(ImportTest, AppendKeepsTheTableAndItsColumnList) {
    // The file's second line repeats this address. It is dropped as a duplicate, so the name stays
    // "Old" and does not become "x".
    insertContact(kFirstContactTable, QStringLiteral("old@example.com"), QStringLiteral("Old"));
    const ColumnList before = buildDefaultColumns();
    ASSERT_TRUE(saveColumnList(db(), kFirstContactTable, before));
    ImportOptions o;
    o.append = true;
    o.emailColumn = 0;
    o.nameColumn = -1;
    // Without a name column the other fields go to Field0, Field1, ...; a field with no column is dropped.
    const QByteArray content = "new@example.com,f0,f1,f2,f3,f4,f5\nold@example.com,x\n";
    const ImportOutcome outcome = importContacts(db(), kFirstContactTable, writeFile(dir, "f.csv", content), o);
    EXPECT_FALSE(outcome.tableReplaced);
    EXPECT_EQ(outcome.rowsAdded, 1);
    EXPECT_EQ(outcome.rowsDropped, 1);
    EXPECT_EQ(column(QStringLiteral("Email")), (QStringList{"old@example.com", "new@example.com"}));
    EXPECT_EQ(column(QStringLiteral("Field0")), (QStringList{"Old", "f0"}));
    // f4 fills the last of the five default fields. f5 has nowhere to go, yet its row is still
    // added.
    EXPECT_EQ(column(QStringLiteral("Field4")), (QStringList{"<null>", "f4"}));
    ColumnList after;
    ASSERT_TRUE(loadColumnList(db(), kFirstContactTable, after));
    EXPECT_EQ(after, before);
}

TEST_F(ImportTest, MalformedFilesAreDataNeverACrash) {
    const QByteArray longField(200000, 'x');
    struct Case {
        const char* what;
        QByteArray content;
        QStringList emails;
        QStringList field0;
    };
    const Case cases[] = {
        {"nul byte", QByteArray("a@example.com,na", 16) + QByteArray(1, '\0') + QByteArray("me\n"), {"a@example.com"},
         {QStringLiteral("na") + QChar(0) + QStringLiteral("me")}},
        {"unterminated quote", QByteArray("a@example.com,\"never closed, still\n"), {"a@example.com"}, {"\"never closed"}},
        {"windows-1251", QByteArray("a@example.com,\xC8\xE2\xE0\xED\n"), {"a@example.com"}, {QStringLiteral("Иван")}},
        {"utf-8 bom", QByteArray("\xEF\xBB\xBF" "a@example.com,Ivan\r\n"), {"a@example.com"}, {"Ivan"}},
        {"very long line", QByteArray("a@example.com,") + longField + "\n", {"a@example.com"},
         {QString(kImportedFieldLength, QChar(u'x'))}},
    };
    for (const auto& c : cases) {
        ImportOptions o;
        o.emailColumn = 0;
        o.nameColumn = 1;
        importContacts(db(), kFirstContactTable, writeFile(dir, "f.csv", c.content), o);
        EXPECT_EQ(column(QStringLiteral("Email")), c.emails) << c.what;
        EXPECT_EQ(column(QStringLiteral("Field0")), c.field0) << c.what;
    }
}

TEST_F(ImportTest, LargeFilesReadInPiecesLoseNoLine) {
    // A CR LF pair straddling the first megabyte, then lines long enough to
    // cross later piece borders, in windows-1251.
    const int firstLength = (1 << 20) - 1;
    QByteArray content = "first@example.com,";
    content += QByteArray(firstLength - content.size(), 'x');
    content += "\r\n";
    const int lines = 30000;
    // These lines take 84 to 92 bytes each, about 2.7 million in all. The first megabyte is pure
    // ASCII, so the bytes that reveal the encoding appear only after it.
    for (int i = 0; i < lines; ++i)
        content += "m" + QByteArray::number(i) + "@example.com,\xC8\xE2\xE0\xED " + QByteArray::number(i) + "," +
                   QByteArray(60, 'y') + "\r\n";
    ImportOptions o;
    o.emailColumn = 0;
    o.nameColumn = 1;
    const ImportOutcome outcome = importContacts(db(), kFirstContactTable, writeFile(dir, "big.csv", content), o);
    EXPECT_EQ(outcome.rowsAdded, lines + 1);
    // If the divided CR LF were taken for two line ends, the blank line between them would be
    // counted here.
    EXPECT_EQ(outcome.linesSkipped, 0);
    const QStringList names = column(QStringLiteral("Field0"));
    ASSERT_EQ(names.size(), lines + 1);
    // names[0] belongs to the long first line, so line i of the loop is found at i + 1.
    EXPECT_EQ(names[1], QStringLiteral("Иван 0"));
    EXPECT_EQ(names.last(), QStringLiteral("Иван %1").arg(lines - 1));
}

TEST_F(ImportTest, StoppedImportLeavesTheGroupAsItWas) {
    insertContact(kFirstContactTable, QStringLiteral("old@example.com"), QStringLiteral("Old"));
    QByteArray content;
    for (int i = 0; i < 10000; ++i) content += QStringLiteral("m%1@example.com,n%1,x\n").arg(i).toUtf8();
    ImportOptions o;
    o.emailColumn = 0;
    o.nameColumn = 1;
    // Returning false from the progress callback stops the import, and the caller learns of it
    // through the exception rather than an outcome.
    EXPECT_THROW(importContacts(db(), kFirstContactTable, writeFile(dir, "f.csv", content), o,
                                [](qint64, qint64) { return false; }),
                 ImportCancelled);
    EXPECT_EQ(column(QStringLiteral("Email")), QStringList{"old@example.com"});
    // This file has three columns, so a rebuilt table would end at Field1. Field4 shows that the
    // old table is still in place.
    EXPECT_TRUE(db().columnNames(kFirstContactTable).contains(QStringLiteral("Field4")));

    // The start values differ, so the equality checked at the end also proves that the callback
    // ran.
    qint64 lastDone = -1, lastTotal = 0;
    const ImportOutcome outcome = importContacts(db(), kFirstContactTable, writeFile(dir, "f.csv", content), o,
                                                 [&](qint64 done, qint64 total) {
                                                     lastDone = done;
                                                     lastTotal = total;
                                                     return true;
                                                 });
    EXPECT_EQ(outcome.rowsAdded, 10000);
    EXPECT_EQ(lastDone, lastTotal);
}

TEST_F(ImportTest, OnlyAGroupsTableCanBeImportedInto) {
    ImportOptions o;
    const QString file = writeFile(dir, "f.csv", "a@example.com\n");
    // Existing is not enough: "Tables" is in the database and is refused all the same. The second
    // name carries a quote mark and a statement of its own.
    for (const QString& table : {QStringLiteral("Tables"), QStringLiteral("Customers\"; DROP TABLE Tables; --"),
                                 QStringLiteral("Table9")})
        EXPECT_THROW(importContacts(db(), table, file, o), DbError) << table.toStdString();
    EXPECT_TRUE(db().tableExists(QStringLiteral("Tables")));
}

// kill -9 right after a replacing import committed, before its column list
// reached the file: the table has the new columns while the file still lists
// the old ones. At the next load the list committed with the table takes the
// file's place, so every letter points at the column the import gave it.
TEST(ImportCrash, KilledAfterCommitLeavesTheListMatchingTheTable) {
    {
        // Closed at the end of this block, before the fork, because an open SQLite connection must
        // not be carried into a child process. Parent and child each open their own afterwards.
        ContactDatabase cdb;
        ASSERT_TRUE(cdb.openDatabase());
        cdb.ensureBaseTables();  // the default list: Field0 .. Field4
    }
    QTemporaryDir dir;
    // Written before the fork, so the child just reads it. Its four columns give the address and
    // Field0 to Field2.
    const QString file = writeFile(dir, QStringLiteral("f.csv"),
                                   "Name;E-mail;City;Code\r\nIvan;ivan@example.com;Omsk;X1\r\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ContactDatabase cdb;
        // Exit code 3 means no database, 4 that the import returned without being killed. _exit
        // skips destructors and exit handlers, so the child does not delete the temporary folder
        // the parent still uses.
        if (!cdb.openDatabase()) ::_exit(3);
        ImportOptions o;
        o.header = true;
        o.emailColumn = 1;
        o.nameColumn = 0;
        importContacts(cdb.db(), kFirstContactTable, file, o, [](qint64 done, qint64 total) {
            // The test depends on the last progress call coming between the commit and the writing
            // of the list file. SIGKILL cannot be caught, so no cleanup in the child can write the
            // file after all.
            if (done == total) ::kill(::getpid(), SIGKILL);  // committed, the file not yet written
            return true;
        });
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Insists on death by this signal; a child that ended with code 3 or 4 fails here, and the raw
    // status is printed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    SqliteDb& db = cdb.db();
    // The fault as it was: the file still lists columns the table lost.
    ColumnList onDisk;
    {
        // The inner block closes the file before loadColumnList replaces its contents below.
        QFile f(columnListFilePath(kFirstContactTable));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_TRUE(parseColumnList(f.readAll(), onDisk));
    }
    EXPECT_EQ(onDisk, buildDefaultColumns());
    // The default list has Field3 and this file does not reach it, so its absence shows that the
    // new table was committed before the kill.
    EXPECT_FALSE(db.columnNames(kFirstContactTable).contains(QStringLiteral("Field3")));

    ColumnList expected = {
        {QStringLiteral("Email"), QStringLiteral("A - E-mail"), kEmailColumnWidth, true, false},
        {QStringLiteral("Field0"), QStringLiteral("B - Имя"), 80, true, false},
        {QStringLiteral("Field1"), QStringLiteral("C - City"), 80, true, false},
        {QStringLiteral("Field2"), QStringLiteral("D - Code"), 80, true, false},
    };
    addStatusColumns(expected);
    ColumnList loaded;
    // More than a read in this state: it also writes the waiting list to the file and removes it
    // from the database, which the checks below confirm.
    ASSERT_TRUE(loadColumnList(db, kFirstContactTable, loaded));
    EXPECT_EQ(loaded, expected);
    // Put in place for good: the file holds it, and the database no more.
    QFile f(columnListFilePath(kFirstContactTable));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), serializeColumnList(expected));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM PendingColumnLists")).toInt(), 0);
}

// A list left from a table replaced without any list committed with it (an
// older program's crash): a list naming columns the table lacks is rebuilt
// from the table's own columns, never kept with letters pointing nowhere.
TEST_F(ImportTest, ListNamingColumnsTheTableLacksIsRebuiltFromTheTable) {
    // Two columns are too few for the default list saved below, which names fields up to Field4.
    const QString file = writeFile(dir, QStringLiteral("f.csv"), "a@example.com;x\n");
    ImportOptions o;
    o.emailColumn = 0;
    importContacts(db(), kFirstContactTable, file, o);
    // Overwrites the list the import has just stored, which brings about the mismatch on purpose.
    ASSERT_TRUE(saveColumnList(db(), kFirstContactTable, buildDefaultColumns()));
    ColumnList loaded;
    ASSERT_TRUE(loadColumnList(db(), kFirstContactTable, loaded));
    const QStringList tableColumns = db().columnNames(kFirstContactTable);
    for (const ColumnEntry& e : loaded) EXPECT_TRUE(tableColumns.contains(e.fieldName)) << e.fieldName.toStdString();
    // Must stop the test when it fails, since the next lines index entries 1 and 2.
    ASSERT_GE(loaded.size(), 3u);
    EXPECT_EQ(loaded[1].fieldName, QStringLiteral("Field0"));
    EXPECT_EQ(loaded[2].fieldName, QStringLiteral("Field1"));
    // Titles of a rebuilt list are numbered differently from those of an import: the third column
    // is "Поле 1" here, while an import without a header calls it "Поле 2".
    EXPECT_EQ(loaded[2].title, QStringLiteral("C - Поле 1"));
}

}  // namespace
}  // namespace tarnwick
