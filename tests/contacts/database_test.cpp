/*
 * Starts the contact database from the states a data folder can be in (no folder, an older file, a
 * current one, garbage) and reads the result back with plain SQL and file checks. openDatabase()
 * makes or upgrades the file; ensureBaseTables(), called after it, adds what is missing, such as
 * the first group's row. Several tests stop after the first call to see what it does alone. The
 * data folder path comes from the environment, and tests that count files or backups rely on it
 * starting out empty. The rest covers text length limits, renamed tables and naming rules.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <sys/stat.h>

#include "contacts/column_list.h"
#include "base/data_folder.h"
#include "contacts/database.h"
#include "contacts/schema.h"

using namespace tarnwick;

namespace {

// Gives the permission bits alone, or -1 when the path cannot be read, a value that no comparison
// with a mode such as 0600 can match by accident.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// Leaves out SQLite's own tables, such as sqlite_sequence, and sorts by name so that whole lists
// can be compared.
QStringList userTables(SqliteDb& db) {
    QStringList names;
    Statement st(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    while (st.step()) names << st.text(0);
    return names;
}

// Gives bare file names. Callers put dataFolderPath(), which ends in a slash, in front of them.
QStringList backupCopies() {
    return QDir(dataFolderPath()).entryList({QStringLiteral("Tarnwickbak*")}, QDir::Files);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file as an older edition left it: no System table, Templates without Files.
void writeOldFile(const QString& extraSql = {}) {
    ASSERT_TRUE(ensureDataFolder());
    SqliteDb db;
    db.open(databaseFilePath());
    // Customers gets today's columns here. A file whose contact tables are old as well is written
    // out by hand in the test of the bounce columns.
    createDefaultContactTable(db, kFirstContactTable);
    createTable(db, tablesTableDefinition());
    createTable(db, filtersTableDefinition());
    db.exec(QStringLiteral("CREATE TABLE Templates (Name VARCHAR(50), Subject VARCHAR(500), IsHTML BOOLEAN, Template TEXT)"));
    db.exec(QStringLiteral("INSERT INTO Tables (TableName, GroupName) VALUES ('Customers', 'Старая группа')"));
    db.exec(QStringLiteral("INSERT INTO Templates (Name, Subject, IsHTML, Template) VALUES ('t1', 's1', 1, '<p>x</p>')"));
    db.exec(QStringLiteral("INSERT INTO Customers (Email, Field0) VALUES ('old@example.com', 'Old')"));
    // Lets a case add its own System table, for instance one that holds version 2; without one the
    // file counts as version 1.
    if (!extraSql.isEmpty()) db.exec(extraSql);
}

TEST(ContactDatabase, FirstStartInEmptyDataFolderCreatesTablesFirstGroupAndColumnList) {
    // A folder left over from an earlier run would turn this first start into a later one, and the
    // checks for new tables and modes would mean nothing.
    ASSERT_FALSE(QDir(dataFolderPath()).exists());
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase()) << cdb.lastError().toStdString();
    cdb.ensureBaseTables();
    EXPECT_TRUE(cdb.isNewDatabase());
    SqliteDb& db = cdb.db();

    EXPECT_EQ(fileMode(QDir::cleanPath(dataFolderPath())), 0700);
    EXPECT_EQ(fileMode(databaseFilePath()), 0600);
    EXPECT_EQ(userTables(db), (QStringList{"Customers", "Filters", "MailingRunOutcomes", "MailingRuns",
                                           "ServerSends", "System", "Tables", "Templates"}));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM System").toInt(), 1);
    EXPECT_EQ(db.scalar("SELECT Version FROM System").toInt(), kSchemaVersion);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM Tables").toInt(), 1);
    EXPECT_EQ(db.scalar("SELECT TableName || '|' || GroupName FROM Tables").toString(), QStringLiteral("Customers|Группа 1"));
    EXPECT_TRUE(db.scalar("SELECT GroupOrder FROM Tables").isNull());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM Filters").toInt(), 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM Templates").toInt(), 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM Customers").toInt(), 0);

    EXPECT_EQ(db.columnNames("Customers"),
              (QStringList{"ID", "Email", "SentDate", "SentTime", "Sent", "SendError", "ToSend", "BounceDate",
                           "BounceStatus", "BounceReason", "SoftBounces", "BounceMark", "MessageId", "Field0", "Field1", "Field2",
                           "Field3", "Field4"}));
    EXPECT_EQ(db.columnNames("Tables"), (QStringList{"ID", "GroupOrder", "TableName", "GroupName"}));
    EXPECT_EQ(db.columnNames("Filters"), (QStringList{"Name", "Expression", "HumanExpression"}));
    EXPECT_EQ(db.columnNames("Templates"), (QStringList{"Name", "Subject", "IsHTML", "Template", "Files"}));
    EXPECT_EQ(db.columnNames("System"), (QStringList{"Version"}));

    // Unique indexes refuse duplicates where the schema says so.
    db.exec("INSERT INTO Customers (Email) VALUES ('a@example.com')");
    EXPECT_THROW(db.exec("INSERT INTO Customers (Email) VALUES ('a@example.com')"), DbError);
    // This insert repeats the group name and the next one the table name, with the other value new
    // each time, so each refusal points to its own unique index.
    EXPECT_THROW(db.exec("INSERT INTO Tables (TableName, GroupName) VALUES ('Table2', 'Группа 1')"), DbError);
    EXPECT_THROW(db.exec("INSERT INTO Tables (TableName, GroupName) VALUES ('Customers', 'Другая')"), DbError);
    db.exec("INSERT INTO Filters (Name) VALUES ('f'); INSERT INTO Filters (Name) VALUES ('f')");  // not unique

    const QString listFile = columnListFilePath("Customers");
    EXPECT_EQ(fileMode(listFile), 0600);
    ColumnList loaded;
    ASSERT_TRUE(loadColumnList(db, "Customers", loaded));
    EXPECT_EQ(loaded, buildDefaultColumns());
    EXPECT_TRUE(backupCopies().isEmpty());
    QStringList files = QDir(dataFolderPath()).entryList(QDir::Files | QDir::Hidden);
    // SQLite may keep these two files beside a WAL database while it is open, so they are taken
    // out before the folder's contents are compared exactly.
    files.removeAll("Tarnwick.db-wal");
    files.removeAll("Tarnwick.db-shm");
    EXPECT_EQ(files, (QStringList{"Customers", "Tarnwick.db"}));
}

TEST(ContactDatabase, TwoRunningCopiesShareTheFile) {
    ContactDatabase first;
    ASSERT_TRUE(first.openDatabase());
    first.ensureBaseTables();
    ContactDatabase second;
    ASSERT_TRUE(second.openDatabase());
    second.ensureBaseTables();
    EXPECT_FALSE(second.isNewDatabase());
    Statement reading(second.db(), QStringLiteral("SELECT Email FROM Customers"));
    EXPECT_FALSE(reading.step());
    first.db().exec("INSERT INTO Customers (Email) VALUES ('shared@example.com')");
    // The statement has already run to its end, so it is started over. The second run reads the
    // file anew and sees the row that the other copy stored in between.
    reading.reset();
    ASSERT_TRUE(reading.step());
    EXPECT_EQ(reading.text(0), "shared@example.com");
    EXPECT_EQ(first.db().scalar("PRAGMA journal_mode").toString(), "wal");
}

TEST(DataFolder, FollowsXdgDataHomeWithHomeFallback) {
    const QString home = qEnvironmentVariable("HOME");
    struct Case {
        const char* xdg;  // nullptr: unset
        QString expected;
    };
    // A relative path is ignored just like an empty or missing one and leads to the folder under
    // HOME. A trailing slash must not be doubled.
    const Case cases[] = {
        {"/srv/data", "/srv/data/Tarnwick/"},
        {"/srv/data/", "/srv/data/Tarnwick/"},
        {"relative/dir", home + "/.local/share/Tarnwick/"},
        {"", home + "/.local/share/Tarnwick/"},
        {nullptr, home + "/.local/share/Tarnwick/"},
    };
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    for (const Case& c : cases) {
        if (c.xdg) qputenv("XDG_DATA_HOME", c.xdg);
        else qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(dataFolderPath(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    // The data folder of whatever runs later in this process depends on this variable. The loop
    // uses EXPECT because an ASSERT would leave the test early and skip this line.
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(databaseFilePath(), dataFolderPath() + "Tarnwick.db");
}

TEST(ContactDatabase, SecondStartKeepsDataAndMakesNoBackup) {
    {
        ContactDatabase cdb;
        ASSERT_TRUE(cdb.openDatabase());
        cdb.ensureBaseTables();
        cdb.db().exec("INSERT INTO Customers (Email, Field0) VALUES ('x@example.com', 'X')");
    }
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    cdb.ensureBaseTables();
    EXPECT_FALSE(cdb.isNewDatabase());
    EXPECT_EQ(cdb.db().scalar("SELECT Field0 FROM Customers WHERE Email='x@example.com'").toString(), "X");
    EXPECT_EQ(cdb.db().scalar("SELECT count(*) FROM Tables").toInt(), 1);
    EXPECT_TRUE(backupCopies().isEmpty());
}

TEST(ContactDatabase, OldFileWithoutSystemIsUpgradedOnceWithOneBackup) {
    writeOldFile();
    // Taken before the upgrade, so the backup can be compared byte for byte; a copy made after the
    // first change to the file would differ.
    const QByteArray before = readAll(databaseFilePath());
    {
        ContactDatabase cdb;
        ASSERT_TRUE(cdb.openDatabase()) << cdb.lastError().toStdString();
        cdb.ensureBaseTables();
        EXPECT_FALSE(cdb.isNewDatabase());
        SqliteDb& db = cdb.db();
        EXPECT_EQ(db.scalar("SELECT Version FROM System").toInt(), kSchemaVersion);
        EXPECT_TRUE(db.columnNames("Templates").contains("Files"));
        // The run history's tables come with the upgrade.
        EXPECT_TRUE(db.tableExists("MailingRuns"));
        EXPECT_TRUE(db.tableExists("MailingRunOutcomes"));
        EXPECT_EQ(db.scalar("SELECT Template FROM Templates WHERE Name='t1'").toString(), "<p>x</p>");
        EXPECT_EQ(db.scalar("SELECT GroupName FROM Tables WHERE TableName='Customers'").toString(), "Старая группа");
        EXPECT_EQ(db.scalar("SELECT count(*) FROM Customers").toInt(), 1);
        const QStringList copies = backupCopies();
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(cdb.lastBackupPath(), dataFolderPath() + copies.first());
        EXPECT_TRUE(copies.first().contains(QRegularExpression("^Tarnwickbak[0-9]+$")));
        EXPECT_EQ(readAll(cdb.lastBackupPath()), before);
        EXPECT_EQ(fileMode(cdb.lastBackupPath()), 0600);
        // The column list of an old file is not rebuilt: it was not new.
        EXPECT_FALSE(QFile::exists(columnListFilePath("Customers")));
    }
    // The first start has stored the current version, so this one finds nothing to upgrade and
    // makes no second copy.
    ContactDatabase again;
    ASSERT_TRUE(again.openDatabase());
    again.ensureBaseTables();
    EXPECT_EQ(backupCopies().size(), 1);
}

TEST(ContactDatabase, UpgradeGivesEveryOlderContactTableTheBounceColumnsKeepingItsRows) {
    ASSERT_TRUE(ensureDataFolder());
    {
        SqliteDb db;
        db.open(databaseFilePath());
        // arg() replaces each %1 in the string, so both the CREATE and the INSERT get the table
        // name. The columns are written out here because today's definition would already bring
        // the bounce columns.
        for (const char* table : {"Customers", "Table7"})
            db.exec(QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY, Email VARCHAR(50), SentDate DATE_TEXT, "
                                   "SentTime TIME_TEXT, Sent INTEGER, SendError VARCHAR(75), ToSend BOOLEAN, "
                                   "Field0 VARCHAR(500)); INSERT INTO %1 (Email, Field0) VALUES ('a@example.com', 'A')")
                        .arg(table));
        createTable(db, tablesTableDefinition());
        db.exec("INSERT INTO Tables (TableName, GroupName) VALUES ('Customers', 'G1'), ('Table7', 'G7')");
        db.exec("CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES (3)");
    }
    ContactDatabase cdb;
    // ensureBaseTables() is not called: the new columns have to be there after openDatabase()
    // alone.
    ASSERT_TRUE(cdb.openDatabase()) << cdb.lastError().toStdString();
    for (const char* table : {"Customers", "Table7"}) {
        SCOPED_TRACE(table);
        const QStringList columns = cdb.db().columnNames(table);
        for (const char* column : {"BounceDate", "BounceStatus", "BounceReason", "SoftBounces", "BounceMark", "MessageId"})
            EXPECT_TRUE(columns.contains(column)) << column;
        EXPECT_EQ(cdb.db().scalar(QStringLiteral("SELECT Field0 FROM %1").arg(table)).toString(), "A");
        // The reason keeps its length rule like every text column.
        EXPECT_EQ(textLimit(cdb.db(), table, "BounceReason"), kBounceReasonLength);
    }
}

TEST(ContactDatabase, SchemaVersionReadAndUpgradeDecision) {
    struct Case {
        const char* name;
        const char* sql;
        int version;
        bool upgraded;
    };
    // The rows hold only while kSchemaVersion is 6: that file is left alone, and any other stored
    // value, even the newer 7, gets a backup and ends at the current version. When the constant is
    // raised, the row named "current" has to move with it. 'abc' stays text although the column is
    // declared INTEGER.
    const Case cases[] = {
        {"no System", "", 1, true},
        {"older", "CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES (2)", 2, true},
        {"run history", "CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES (3)", 3, true},
        {"servers' counts", "CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES (4)", 4, true},
        {"previous", "CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES (5)", 5, true},
        {"current", "CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES (6)", 6, false},
        {"empty System", "CREATE TABLE System (Version INTEGER)", 0, true},
        {"unreadable", "CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES ('abc')", 0, true},
        {"newer", "CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES (7)", 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use one data folder, so the previous database and its backup have to go first;
        // otherwise the number of copies would grow from case to case.
        QFile::remove(databaseFilePath());
        for (const QString& b : backupCopies()) QFile::remove(dataFolderPath() + b);
        writeOldFile(QString::fromUtf8(c.sql));
        ContactDatabase cdb;
        // writeOldFile() does not create the table of the servers' counts and ensureBaseTables()
        // is not called here, so the check on that table at the end shows whether an upgrade ran.
        // The version 6 file stays without it.
        ASSERT_TRUE(cdb.openDatabase()) << cdb.lastError().toStdString();
        EXPECT_EQ(backupCopies().size(), c.upgraded ? 1 : 0);
        EXPECT_EQ(cdb.readSchemaVersion(), kSchemaVersion);
        EXPECT_EQ(cdb.db().scalar("SELECT count(*) FROM System").toInt(), 1);
        // The upgrade brings the servers' hourly counts.
        EXPECT_EQ(cdb.db().tableExists(kServerSendsTable), c.upgraded);
    }
}

TEST(ContactDatabase, ReadSchemaVersionReportsStoredValue) {
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    cdb.db().exec("DROP TABLE System");
    // No System table at all reads as 1, while a System table without a Version column reads as 0,
    // so the two states can be told apart.
    EXPECT_EQ(cdb.readSchemaVersion(), 1);
    cdb.db().exec("CREATE TABLE System (Other INTEGER)");
    EXPECT_EQ(cdb.readSchemaVersion(), 0);
    cdb.db().exec("DROP TABLE System; CREATE TABLE System (Version INTEGER); INSERT INTO System VALUES (7)");
    EXPECT_EQ(cdb.readSchemaVersion(), 7);
    // Has to replace the stored 7, not add a row beside it; with two rows it would be unclear
    // which version counts.
    cdb.writeSchemaVersion();
    EXPECT_EQ(cdb.readSchemaVersion(), kSchemaVersion);
    EXPECT_EQ(cdb.db().scalar("SELECT count(*) FROM System").toInt(), 1);
}

TEST(ContactDatabase, FailedUpgradeLeavesBackupAndFileUnchanged) {
    // A System table without the Version column cannot take the version row.
    writeOldFile(QStringLiteral("CREATE TABLE System (Other INTEGER)"));
    ContactDatabase cdb;
    EXPECT_FALSE(cdb.openDatabase());
    EXPECT_FALSE(cdb.lastError().isEmpty());
    EXPECT_FALSE(cdb.isOpen());
    // The copy is made before the change that fails, so it is there although openDatabase()
    // returned false.
    ASSERT_EQ(backupCopies().size(), 1);
    SqliteDb db;
    db.open(databaseFilePath());
    EXPECT_FALSE(db.columnNames("Templates").contains("Files"));  // the change was rolled back
}

TEST(ContactDatabase, FirstGroupRowAvoidsTakenGroupName) {
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    cdb.ensureBaseTables();
    SqliteDb& db = cdb.db();
    // Removes the Customers row and gives its usual group name to Table2. Group names are unique,
    // so adding Customers under 'Группа 1' again would be refused, and the second call has to go
    // on to the next number.
    db.exec("DELETE FROM Tables; INSERT INTO Tables (TableName, GroupName) VALUES ('Table2', 'Группа 1')");
    cdb.ensureBaseTables();
    EXPECT_EQ(db.scalar("SELECT GroupName FROM Tables WHERE TableName='Customers'").toString(), "Группа 2");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM Tables").toInt(), 2);
}

TEST(ContactDatabase, FileThatIsNotADatabaseFailsToOpenAndStaysUntouched) {
    struct Case {
        const char* name;
        QByteArray content;
        bool withPrompt;
    };
    const Case cases[] = {
        {"text file", QByteArray("[UserInformation]\nName=x\n"), true},
        {"page-sized garbage, no prompt", QByteArray(4096, '\x5a'), false},
        {"page-sized garbage, prompt cancelled", QByteArray(4096, '\x5a'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ensureDataFolder());
        QFile f(databaseFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        ContactDatabase cdb;
        int prompts = 0;
        if (c.withPrompt)
            cdb.setAskPassword([&prompts](QByteArray&) {
                ++prompts;
                return false;
            });
        EXPECT_FALSE(cdb.openDatabase());
        EXPECT_FALSE(cdb.lastError().isEmpty());
        EXPECT_EQ(readAll(databaseFilePath()), c.content);
        // The text is 25 bytes long. A SQLite file is made of whole pages of at least 512 bytes,
        // so this cannot be a database and no password is asked for. 4096 is a multiple of 512 and
        // might be a database that needs a password, so for that size the number of prompts is not
        // checked.
        if (c.content.size() % 512 != 0) {
            EXPECT_EQ(prompts, 0);
        }
    }
}

TEST(ContactDatabase, LongTextIsCutToColumnLength) {
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    cdb.ensureBaseTables();
    SqliteDb& db = cdb.db();
    struct Case {
        const char* table;
        const char* column;
        int limit;
    };
    const Case cases[] = {
        {"Customers", "Email", 50}, {"Customers", "SendError", 75}, {"Customers", "Field3", 50},
        {"Tables", "GroupName", 50}, {"Filters", "Expression", 500}, {"Templates", "Name", 50},
        {"Templates", "Subject", 500},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        EXPECT_EQ(textLimit(db, c.table, c.column), c.limit);
        // Goes 20 characters over the limit. The letter takes two bytes in UTF-8, so 50 stored
        // characters are 100 bytes; a limit counted in bytes would leave 25 and fail the
        // comparison.
        const QString longText = QString(c.limit + 20, QChar(u'ж'));
        const QString table = SqliteDb::quoteIdentifier(c.table);
        const QString col = SqliteDb::quoteIdentifier(c.column);
        ++row;
        // A row in Tables needs both names, and both are unique, so it gets a table name of its
        // own; `row` is 4 for this case, which gives T4.
        if (QString(c.table) == "Tables")
            db.prepare(QStringLiteral("INSERT INTO Tables (TableName, GroupName) VALUES ('T%1', ?)").arg(row)).bind(1, longText).run();
        else
            db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(table, col)).bind(1, longText).run();
        // The row is looked up by rowid because Filters and Templates have no ID column. It has to
        // be read before another insert moves it on.
        const qint64 id = db.lastInsertRowId();
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(col, table), {id}).toString(),
                  QString(c.limit, QChar(u'ж')));
        db.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid=?").arg(table, col)).bind(1, longText + "x").bind(2, id).run();
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT length(%1) FROM %2 WHERE rowid=?").arg(col, table), {id}).toInt(), c.limit);
    }
    // Memo has no limit; required names refuse empty text.
    db.prepare("INSERT INTO Templates (Template) VALUES (?)").bind(1, QString(5000, 'm')).run();
    EXPECT_EQ(db.scalar("SELECT length(Template) FROM Templates WHERE rowid=?", {db.lastInsertRowId()}).toInt(), 5000);
    EXPECT_THROW(db.exec("INSERT INTO Tables (TableName, GroupName) VALUES ('', 'g')"), DbError);
    EXPECT_THROW(db.exec("INSERT INTO Tables (TableName) VALUES ('Table9')"), DbError);
}

TEST(ContactDatabase, RenamedTableKeepsIndexesAndLengthRule) {
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    cdb.ensureBaseTables();
    SqliteDb& db = cdb.db();
    createDefaultContactTable(db, "Table2");
    // SQLite keeps index names when a table is renamed and wants them unique in the whole
    // database, so making Table2 again would fail if the old index names stayed in use.
    renameTable(db, "Table2", "Table3");
    // The old name is free again, indexes included.
    createDefaultContactTable(db, "Table2");
    db.prepare("INSERT INTO Table3 (Email) VALUES (?)").bind(1, QString(80, 'e')).run();
    EXPECT_EQ(db.scalar("SELECT length(Email) FROM Table3").toInt(), 50);
    // Fifty letters equal what the 80 were cut to, so the refusal shows that the unique index came
    // along with the rename and sees the shortened text.
    EXPECT_THROW(db.prepare("INSERT INTO Table3 (Email) VALUES (?)").bind(1, QString(50, 'e')).run(), DbError);
    addColumn(db, "Table3", ColumnDefinition{"Field5", ColumnType::Text, kImportedFieldLength, false});
    db.prepare("UPDATE Table3 SET Field5 = ?").bind(1, QString(600, 'f')).run();
    EXPECT_EQ(db.scalar("SELECT length(Field5) FROM Table3").toInt(), 500);
}

TEST(ContactDatabase, BulkLoadWithoutTriggersIsCutAfterwards) {
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    SqliteDb& db = cdb.db();
    TableDefinition def{"Table7", {}, {}};
    addContactBaseColumns(def, false);
    def.columns.push_back(ColumnDefinition{"Field0", ColumnType::Text, kImportedFieldLength, false});
    // The last argument leaves out the length triggers, so the next insert stores all 70 and 700
    // characters.
    createTable(db, def, false);
    db.prepare("INSERT INTO Table7 (Email, Field0) VALUES (?, ?)").bind(1, QString(70, 'e')).bind(2, QString(700, 'f')).run();
    db.prepare("INSERT INTO Table7 (Email, Field0) VALUES (?, ?)").bind(1, QString("short")).bindNull(2).run();
    // Cuts the rows that are already stored; the triggers rebuilt next act on later writes only.
    // Row 3 shows their part: without them its 90 characters would stay.
    applyTextLimits(db, "Table7");
    rebuildTextLimitTriggers(db, "Table7");
    EXPECT_EQ(db.scalar("SELECT length(Email) || ',' || length(Field0) FROM Table7 WHERE ID=1").toString(), "50,500");
    EXPECT_EQ(db.scalar("SELECT Email FROM Table7 WHERE ID=2").toString(), "short");
    EXPECT_TRUE(db.scalar("SELECT Field0 FROM Table7 WHERE ID=2").isNull());
    db.prepare("INSERT INTO Table7 (Email) VALUES (?)").bind(1, QString(90, 'g')).run();
    EXPECT_EQ(db.scalar("SELECT length(Email) FROM Table7 WHERE ID=3").toInt(), 50);
}

TEST(ContactDatabase, DatesAndTimesAreStoredAsSortableText) {
    ContactDatabase cdb;
    ASSERT_TRUE(cdb.openDatabase());
    cdb.ensureBaseTables();
    SqliteDb& db = cdb.db();
    // By date the order is c, a, b, unlike the order of insertion. Year-month-day text with
    // leading zeros compares just as the dates do, so sorting needs no conversion.
    db.exec("INSERT INTO Customers (Email, SentDate, SentTime) VALUES ('a@x', '2024-12-01', '09:05:00'),"
            " ('b@x', '2025-01-02', '10:00:00'), ('c@x', '2024-02-10', '23:59:59')");
    EXPECT_EQ(db.scalar("SELECT group_concat(Email) FROM (SELECT Email FROM Customers ORDER BY SentDate)").toString(),
              "c@x,a@x,b@x");
    EXPECT_EQ(db.scalar("SELECT typeof(SentDate) || typeof(SentTime) FROM Customers LIMIT 1").toString(), "texttext");
}

TEST(SchemaNames, ContactTableAndColumnKinds) {
    for (const char* name : {"Customers", "Table2", "Table10"}) EXPECT_TRUE(isContactTableName(name)) << name;
    // A contact table's name also serves as a file name in columnListFilePath(), so a name with a
    // path in it has to be refused; further down, "../x" yields an empty path.
    for (const char* name : {"Tables", "Table", "Table2x", "../Customers", "System"}) EXPECT_FALSE(isContactTableName(name)) << name;
    for (const char* c : {"Email", "Field0", "Field12"}) EXPECT_TRUE(isDataColumn(c)) << c;
    for (const char* c : {"ID", "SentDate", "SentTime", "Sent", "SendError", "ToSend"}) {
        EXPECT_TRUE(isSystemColumn(c)) << c;
        EXPECT_FALSE(isDataColumn(c)) << c;
    }
    // The four escaped bytes are one character but two UTF-16 units in a QString, so a limit of 2
    // keeps three units; counting units would split the pair. The literal is broken before "bc"
    // because the compiler would otherwise read those letters as more hex digits.
    EXPECT_EQ(cutToLimit(QString::fromUtf8("a\xF0\x9F\x98\x80" "bc"), 2), QString::fromUtf8("a\xF0\x9F\x98\x80"));
    EXPECT_EQ(columnListFilePath("../x"), QString());
    EXPECT_EQ(columnListFilePath("Table2"), dataFolderPath() + "Table2");
}

}  // namespace
