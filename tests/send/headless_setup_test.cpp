// A server without a display: tarnwick-send imports the contacts and stores
// the message into an empty data folder, and the next run mails them. The
// real program runs as a child; what it left is read back with the
// program's own readers, as the window would read it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <set>
#include <string>

#include "base/data_folder.h"
#include "contacts/column_list.h"
#include "contacts/database.h"
#include "contacts/encryption.h"
#include "contacts/groups.h"
#include "contacts/sqlite_db.h"
#include "mailing/group_lock.h"
#include "send/send_command.h"
#include "settings/credential_store.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"
#include "support/fake_smtp_sink.h"
#include "support/gmime_reader.h"

namespace tarnwick {
namespace {

// exitCode stays at -1 when the program crashed or did not end by itself, so a crash is not
// mistaken for one of its own exit codes.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// The test and the program share nothing but the environment and the disk. The child inherits HOME
// and the rest, so both sides find the same data folder, and a test checks a run by opening the
// files it left.
class HeadlessSetupTest : public ::testing::Test {
protected:
    // The texts as written, and no desktop session: no D-Bus, no display,
    // as under cron.
    static QProcessEnvironment cronLike() {
        // Starts from the test's own environment so that the child keeps HOME. LANGUAGE is set
        // because several tests look for Russian words in the error output.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ru"));
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        return env;
    }
    // Blocks until the child ends and returns its code and both outputs. The checks inside are
    // EXPECT, as ASSERT cannot be used in a function that returns a value.
    Result run(const QStringList& arguments, const QProcessEnvironment& env = cronLike()) {
        QProcess process;
        process.setProcessEnvironment(env);
        // The arguments go to the program as a list with no shell between, so spaces and markers
        // such as ((B)) need no quoting.
        process.start(QStringLiteral(TARNWICK_SEND_EXE), arguments);
        EXPECT_TRUE(process.waitForStarted(30000));
        Result r;
        EXPECT_TRUE(process.waitForFinished(300000)) << "tarnwick-send did not end";
        // The exit code means something only after a normal exit; after a crash it is replaced
        // with -1.
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(process.readAllStandardError());
        return r;
    }

    // A file beside the data folder (never inside it: the folder starts absent).
    QString writeFile(const QString& name, const QByteArray& bytes) {
        // Overwrites a file of the same name. The QFile closes on return, so the bytes are on disk
        // before a child is started with this path.
        const QString path = QDir(qEnvironmentVariable("HOME")).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // The settings file as an operator types it from the man page.
    void writeSettingsByHand(const QByteArray& text) {
        // The folder has to be made first, since opening a QFile for writing creates the file but
        // not its directory.
        ASSERT_TRUE(ensureDataFolder());
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The group's table, read as the window reads the groups; empty when none.
    static QString tableOf(SqliteDb& db, const QString& group) {
        // The name must match exactly. The table is looked up because the group's name is only its
        // title, while SQL and the group's lock need the table.
        for (const ContactGroup& g : loadGroups(db))
            if (g.groupName == group) return g.tableName;
        return {};
    }
    struct Contacts {
        QStringList emails;
        QStringList names;  // Field0
        qint64 sent = 0;
    };
    // Opens the database anew on each call and closes it on return, so it sees what the last child
    // wrote and is out of the way before the next one runs. A group that does not exist gives the
    // same empty result as one without contacts.
    Contacts contactsOf(const QString& group) {
        Contacts c;
        ContactDatabase database;
        EXPECT_TRUE(database.openDatabase());
        SqliteDb& db = database.db();
        const QString table = tableOf(db, group);
        if (table.isEmpty()) return c;
        // A table name cannot be bound as a parameter, so it is quoted into the text. The order by
        // ID lets the tests compare whole lists instead of sets.
        Statement rows = db.prepare(QStringLiteral("SELECT Email, Field0, Sent FROM ") +
                                    SqliteDb::quoteIdentifier(table) + QStringLiteral(" ORDER BY ID"));
        while (rows.step()) {
            c.emails << rows.text(0);
            c.names << rows.text(1);
            // Adds up the Sent column: two contacts mailed once each give 2.
            c.sent += rows.text(2).toLongLong();
        }
        return c;
    }
};

TEST_F(HeadlessSetupTest, FromAnEmptyDataFolderToADeliveredMailing) {
    testsupport::FakeSmtpSink sink;
    // The test means something only if nothing was there before; the settings written next are
    // what creates the folder.
    ASSERT_FALSE(QFileInfo::exists(dataFolderPath()));
    // The sender and the server as the man page's FILES section names them.
    writeSettingsByHand(QStringLiteral("[UserInformation]\nName=Sales\nEmail=sales@example.com\n"
                                       "[EmailServer1]\nAddress=127.0.0.1\nPort=%1\nThreads=2\nName=sink\n")
                            .arg(sink.port())
                            .toUtf8());
    // An export of a Russian spreadsheet: windows-1251, semicolons, a header.
    const QString csv = writeFile(QStringLiteral("clients.csv"),
                                  "E-mail;\xC8\xEC\xFF;Code\r\nivan@example.com;\xC8\xE2\xE0\xED;A-17\r\n"
                                  "anna@example.org;\xC0\xED\xED\xE0;B-42\r\n");
    // The page is UTF-8 while the contact list is windows-1251. Both have to be decoded properly
    // for the greeting and the name to come together in one message.
    const QString page = writeFile(QStringLiteral("offer.html"),
                                   "<p>\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD0\xB9"
                                   "\xD1\x82\xD0\xB5, ((B))!</p>\n<p>Your code: ((C))</p>\n");

    // Three separate runs follow, and each finds the work of the one before only on disk. The
    // first two are asserted, because mailing without the contacts or the message would fail for
    // an unrelated reason.
    const Result imported = run({QStringLiteral("--import"), csv, QStringLiteral("--group"), QStringLiteral("Clients")});
    ASSERT_EQ(imported.exitCode, kExitAllSent) << imported.err.toStdString();
    const Result stored = run({QStringLiteral("--set-message"), page, QStringLiteral("--subject"),
                               QStringLiteral("Code ((C)) for ((B))")});
    ASSERT_EQ(stored.exitCode, kExitAllSent) << stored.err.toStdString();
    // Importing and storing the message must not contact the server; only the third run may.
    EXPECT_EQ(sink.connections(), 0);

    const Result mailed = run({QStringLiteral("--group"), QStringLiteral("Clients")});
    EXPECT_EQ(mailed.exitCode, kExitAllSent) << mailed.err.toStdString();
    ASSERT_EQ(sink.messages(), 2);
    const std::vector<std::string> recipients = sink.recipients();
    // Compared as sets, since the order in which the two messages arrive is not fixed.
    EXPECT_EQ(std::set<std::string>(recipients.begin(), recipients.end()),
              (std::set<std::string>{"ivan@example.com", "anna@example.org"}));
    // Each contact's own message, as a mail reader shows it.
    std::set<std::string> seen;
    for (const std::string& data : sink.messageData()) {
        const testsupport::ReadMessage message = testsupport::readWithGMime(data);
        ASSERT_TRUE(message.parsed);
        const testsupport::ReadPart* html = message.part("text/html");
        ASSERT_NE(html, nullptr) << data;
        // Subject and body are joined into one string, so a message with one contact's subject and
        // the other's text would not match either expected entry.
        seen.insert(message.subject + " | " + html->content);
    }
    EXPECT_EQ(seen, (std::set<std::string>{
                        "Code A-17 for Иван | <p>Здравствуйте, Иван!</p>\r\n<p>Your code: A-17</p>",
                        "Code B-42 for Анна | <p>Здравствуйте, Анна!</p>\r\n<p>Your code: B-42</p>"}));
    const Contacts contacts = contactsOf(QStringLiteral("Clients"));
    EXPECT_EQ(contacts.names, (QStringList{QStringLiteral("Иван"), QStringLiteral("Анна")}));
    EXPECT_EQ(contacts.sent, 2);

    // The window opens the same message: the editor's body and the subject.
    MemoryCredentialStore store;
    const SettingsState settings = loadSettings(settingsFilePath(), store);
    EXPECT_TRUE(settings.message.isHtml);
    EXPECT_EQ(settings.message.subject, QStringLiteral("Code ((C)) for ((B))"));
    // The markers are stored unfilled. The page was written with LF and a final line end; it comes
    // back with CRLF between the lines and nothing after the last.
    EXPECT_EQ(settings.message.previewHtml, QStringLiteral("<p>Здравствуйте, ((B))!</p>\r\n<p>Your code: ((C))</p>"));
    ASSERT_EQ(settings.servers.size(), 1u);
    EXPECT_EQ(settings.servers[0].port, sink.port());
}

TEST_F(HeadlessSetupTest, ImportReadsTheFileAsGuessedOrAsTold) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList options;
        const char* firstName;
    };
    const QByteArray utf16le("a\0n\0n\0@\0e\0x\0.\0c\0o\0m\0,\0A\0n\0n\0\n\0", 30);
    // The first two cases carry no options and must be recognised from the bytes alone. The rest
    // are told one thing each, and the last shows that the told encoding wins: the bytes D0 90 are
    // one letter in UTF-8 but two in windows-1251, "Рђ".
    const std::vector<Case> cases = {
        {"utf-8, commas, header", "email,name\nann@ex.com,Ann\n", {}, "Ann"},
        {"windows-1251, semicolons", "E-mail;\xC8\xEC\xFF\r\nivan@ex.com;\xC8\xE2\xE0\xED\r\n", {}, "Иван"},
        {"tabs, told", "ann@ex.com\tAnn Lee\tParis\n", {QStringLiteral("--separator"), QStringLiteral("tab")}, "Ann Lee"},
        {"utf-16 without its mark, told", utf16le, {QStringLiteral("--encoding"), QStringLiteral("utf-16le")}, "Ann"},
        // Valid UTF-8 ("А"), read as the operator says it is.
        {"windows-1251 that looks like utf-8", "ann@ex.com;\xD0\x90\n",
         {QStringLiteral("--encoding"), QStringLiteral("windows-1251")}, "Рђ"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new group for each case, G1, G2 and so on, so contacts from an earlier case cannot
        // make up for a failed import.
        const QString group = QStringLiteral("G%1").arg(++n);
        const QString file = writeFile(QStringLiteral("%1.csv").arg(n), c.bytes);
        const Result r =
            run(QStringList{QStringLiteral("--import"), file, QStringLiteral("--group"), group} + c.options);
        EXPECT_EQ(r.exitCode, kExitAllSent) << c.name << ": " << r.err.toStdString();
        const Contacts contacts = contactsOf(group);
        // One contact exactly: a header line taken for a contact would make two. value(0) below
        // gives an empty string when there is none, so a failed case is reported and the next
        // still runs.
        EXPECT_EQ(contacts.emails.size(), 1) << c.name;
        EXPECT_EQ(contacts.names.value(0), QString::fromUtf8(c.firstName)) << c.name;
    }
}

TEST_F(HeadlessSetupTest, ImportAddsToTheGroupOrReplacesItAndLeavesAGroupBeingMailedAlone) {
    const QString first = writeFile(QStringLiteral("a.csv"), "email,name\nann@ex.com,Ann\nbob@ex.com,Bob\n");
    const QString second = writeFile(QStringLiteral("b.csv"), "email,name,city\nbob@ex.com,Bob,Rome\ncy@ex.com,Cy,Oslo\n");
    const QStringList group{QStringLiteral("--group"), QStringLiteral("List")};
    ASSERT_EQ(run(QStringList{QStringLiteral("--import"), first} + group).exitCode, kExitAllSent);

    Result r = run(QStringList{QStringLiteral("--import"), second} + group);
    EXPECT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();
    EXPECT_EQ(contactsOf(QStringLiteral("List")).emails,
              (QStringList{QStringLiteral("ann@ex.com"), QStringLiteral("bob@ex.com"), QStringLiteral("cy@ex.com")}));

    r = run(QStringList{QStringLiteral("--import"), second, QStringLiteral("--replace")} + group);
    EXPECT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();
    EXPECT_EQ(contactsOf(QStringLiteral("List")).emails,
              (QStringList{QStringLiteral("bob@ex.com"), QStringLiteral("cy@ex.com")}));
    {
        // The replaced group's columns follow the new file's header.
        ContactDatabase database;
        // The block closes this database before the next child is started, as does the one below
        // that reads the table's name.
        ASSERT_TRUE(database.openDatabase());
        ColumnList columns;
        ASSERT_TRUE(loadColumnList(database.db(), tableOf(database.db(), QStringLiteral("List")), columns));
        QStringList titles;
        for (const ColumnEntry& column : columns) titles << column.title;
        EXPECT_TRUE(titles.join(QLatin1Char('|')).contains(QStringLiteral("city"))) << titles.join('|').toStdString();
    }

    // Another copy mailing the group holds its lock: the import waits for no
    // one and changes nothing.
    QString table;
    {
        ContactDatabase database;
        ASSERT_TRUE(database.openDatabase());
        table = tableOf(database.db(), QStringLiteral("List"));
    }
    // The lock is taken on the table, not on the group's title, and held to the end of the test,
    // so the child started next finds it taken.
    GroupLock held = lockGroup(table);
    ASSERT_TRUE(held.held());
    r = run(QStringList{QStringLiteral("--import"), first, QStringLiteral("--replace")} + group);
    EXPECT_EQ(r.exitCode, kExitNotStarted);
    EXPECT_TRUE(r.err.contains(QStringLiteral("уже идет"))) << r.err.toStdString();
    EXPECT_EQ(contactsOf(QStringLiteral("List")).emails.size(), 2);
}

// An address book has no CSV lines: its addresses are found in its rows.
TEST_F(HeadlessSetupTest, ImportTakesAnAddressBookLikeTheWindow) {
    const QString cards = writeFile(QStringLiteral("people.vcf"),
                                    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@ex.com\r\nEND:VCARD\r\n"
                                    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Ray\r\nEMAIL:bob@ex.com\r\nEND:VCARD\r\n");
    // No separator or encoding is told; the program has to see by itself that the file is an
    // address book. The addresses are expected in the order of the cards.
    const Result r = run({QStringLiteral("--import"), cards, QStringLiteral("--group"), QStringLiteral("Cards")});
    EXPECT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();
    EXPECT_EQ(contactsOf(QStringLiteral("Cards")).emails,
              (QStringList{QStringLiteral("ann@ex.com"), QStringLiteral("bob@ex.com")}));
}

TEST_F(HeadlessSetupTest, RefusesWhatItCannotDoAndLeavesTheDataFolderAsItWas) {
    // The contact list and the page are good files, so that each case below fails for the one
    // mistake it is about. The others are bad in one way: no address in the rows, no text, or a
    // file type that is not accepted.
    const QString csv = writeFile(QStringLiteral("c.csv"), "ann@ex.com,Ann\n");
    const QString noAddress = writeFile(QStringLiteral("n.csv"), "name,city\nAnn,Paris\n");
    const QString page = writeFile(QStringLiteral("m.html"), "<p>Hi</p>");
    const QString empty = writeFile(QStringLiteral("e.txt"), "\n");
    const QString doc = writeFile(QStringLiteral("m.doc"), "Hi");
    // said is a piece of the error text that names the mistake: the option that is missing, the
    // value that was refused or the reason.
    struct Case {
        QStringList arguments;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--import"), csv}, "--group"},
        {{QStringLiteral("--replace"), QStringLiteral("--group"), QStringLiteral("G")}, "--import"},
        {{QStringLiteral("--import"), csv, QStringLiteral("--group"), QStringLiteral("G"), QStringLiteral("--encoding"),
          QStringLiteral("koi8-r")},
         "koi8-r"},
        {{QStringLiteral("--import"), csv, QStringLiteral("--group"), QStringLiteral("G"), QStringLiteral("--separator"),
          QStringLiteral("ab")},
         "ab"},
        {{QStringLiteral("--import"), csv, QStringLiteral("--group"), QStringLiteral("G"), QStringLiteral("--dry-run")},
         "не сочетаются"},
        {{QStringLiteral("--import"), csv + QStringLiteral(".none"), QStringLiteral("--group"), QStringLiteral("G")},
         "Не удалось открыть"},
        {{QStringLiteral("--import"), noAddress, QStringLiteral("--group"), QStringLiteral("G")}, "ни одного адреса"},
        {{QStringLiteral("--subject"), QStringLiteral("Hi")}, "--set-message"},
        {{QStringLiteral("--set-message"), doc}, ".html"},
        {{QStringLiteral("--set-message"), empty}, "пуст"},
        {{QStringLiteral("--set-message"), page, QStringLiteral("--attach"), page + QStringLiteral(".none")},
         "Не удалось открыть"},
        // A message that cannot be stored stops the import that came with it.
        {{QStringLiteral("--import"), csv, QStringLiteral("--group"), QStringLiteral("G"), QStringLiteral("--set-message"),
          doc},
         ".html"},
    };
    // The cases share one data folder, so a database or settings file left behind by one case
    // would show up at its own check and at those after it.
    for (const Case& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exitCode, kExitNotStarted) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << c.arguments.join(' ').toStdString() << ": "
                                                                << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(databaseFilePath())) << c.arguments.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(settingsFilePath())) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(HeadlessSetupTest, SetMessageStoresTheMessageAloneAndTheWindowReadsItBack) {
    // What the operator typed by hand stays as it was, a password key too:
    // storing the message goes to no credential store and rewrites no server.
    writeSettingsByHand("[EmailTemplate]\nSubject=Old subject\nFile1=/old/price-list.pdf\n"
                        "[EmailServer1]\nAddress=smtp.example.com\nLogin=me\nPassword=kept\n"
                        "[Company1]\nColumnWidth0=120\n");
    const QString text = writeFile(QStringLiteral("letter.txt"), "Dear ((B)),\r\nsee you.\r\n");
    const QString attachment = writeFile(QStringLiteral("flyer.pdf"), "%PDF-1.4");

    const Result r = run({QStringLiteral("--set-message"), text, QStringLiteral("--attach"), attachment});
    ASSERT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();

    // Read first as plain keys, to see what stands in the file itself, and then through
    // loadSettings, to see what the window would make of it.
    IniFile ini;
    ASSERT_TRUE(ini.load(settingsFilePath()));
    EXPECT_EQ(ini.value(QStringLiteral("EmailServer1"), QStringLiteral("Password")), QStringLiteral("kept"));
    EXPECT_EQ(ini.value(QStringLiteral("Company1"), QStringLiteral("ColumnWidth0")), QStringLiteral("120"));
    MemoryCredentialStore store;
    const SettingsState settings = loadSettings(ini, store);
    EXPECT_FALSE(settings.message.isHtml);
    EXPECT_EQ(settings.message.subject, QStringLiteral("Old subject"));  // no --subject: the stored one
    // The last line end is dropped, the one between the lines stays CRLF. The preview below is
    // made from the same text, with one DIV for each line.
    EXPECT_EQ(settings.message.body, QStringLiteral("Dear ((B)),\r\nsee you."));
    EXPECT_EQ(settings.message.previewHtml, QStringLiteral("<DIV>Dear ((B)),</DIV>\r\n<DIV>see you.</DIV>"));
    // The new list takes the place of the old one: the File1 typed by hand is no longer among the
    // attachments.
    EXPECT_EQ(settings.message.attachments, QStringList{QFileInfo(attachment).absoluteFilePath()});
    // Loading the settings has put nothing into the store, so the password typed by hand stays in
    // the file alone.
    EXPECT_TRUE(store.entries().isEmpty());
}

TEST_F(HeadlessSetupTest, SaysThatTheDesktopsStoreNeedsASessionWhenAPasswordIsMissing) {
    testsupport::FakeSmtpSink sink;
    // The server has a Login but no Password key, and the child has no desktop session to ask for
    // one, so the run has to be refused before it connects.
    writeSettingsByHand(QStringLiteral("[UserInformation]\nEmail=sales@example.com\n"
                                       "[EmailTemplate]\nSubject=Hello\nIsHTML=0\nEmailText=Hello ((B))\n"
                                       "[EmailServer1]\nAddress=127.0.0.1\nPort=%1\nLogin=sales\nName=sink\n")
                            .arg(sink.port())
                            .toUtf8());
    const QString csv = writeFile(QStringLiteral("c.csv"), "ann@ex.com,Ann\n");
    // The import succeeds without the server's password, because it needs only the database. This
    // also prepares the group that the refused run is asked to mail.
    ASSERT_EQ(run({QStringLiteral("--import"), csv, QStringLiteral("--group"), QStringLiteral("G")}).exitCode,
              kExitAllSent);
    Result r = run({QStringLiteral("--group"), QStringLiteral("G")});
    EXPECT_EQ(r.exitCode, kExitNotStarted);
    // The message has to name the cause, the usual situation and the way out: D-Bus, cron and
    // keeping the password in an encrypted database.
    EXPECT_TRUE(r.err.contains(QStringLiteral("D-Bus")) && r.err.contains(QStringLiteral("cron")) &&
                r.err.contains(QStringLiteral("зашифрованной базе")))
        << r.err.toStdString();
    EXPECT_EQ(sink.connections(), 0);

    // The database's own password: the store cannot give it, the file can.
    {
        ContactDatabase database;
        ASSERT_TRUE(database.openDatabase());
        // The callback stands in for the settings dialog: it asks for encryption with this
        // password whatever its argument is. An empty returned text means the change was made, and
        // the block closes the database before the child opens it.
        ASSERT_TRUE(changeEncryption(database, [](bool) {
                        return std::optional<DbSettingsRequest>(DbSettingsRequest{true, QStringLiteral("s3cret")});
                    }).isEmpty());
    }
    // The same import that succeeded above. Only the encryption has changed since, so the refusal
    // comes from the database's password and not from the arguments or the file.
    r = run({QStringLiteral("--import"), csv, QStringLiteral("--group"), QStringLiteral("G")});
    EXPECT_EQ(r.exitCode, kExitNotStarted);
    EXPECT_TRUE(r.err.contains(QStringLiteral("D-Bus")) && r.err.contains(QStringLiteral("TARNWICK_DB_PASSWORD_FILE")))
        << r.err.toStdString();
}

}  // namespace
}  // namespace tarnwick
