/*
 * Checks the way from INI text to SettingsState and back. A typical test parses text into an
 * IniFile, lets loadSettings build the state, compares fields, then calls saveSettings and looks
 * at the keys that remain. Saving edits the IniFile it is given, so several tests save into the
 * same object twice to show that stale keys and sections go away while foreign lines stay.
 * Passwords travel beside the text through a credential store, and what ends up in the file
 * depends on whether that store answers. The tests that go through settingsFilePath() work on a
 * real file in the data folder; the others stay in memory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <functional>

#include "base/data_folder.h"
#include "settings/credential_store.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"

using namespace tarnwick;

namespace {

IniFile iniFrom(const char* text) {
    IniFile ini;
    ini.parse(QByteArray(text));
    return ini;
}

// For tests that look at the state only. The store is new and empty on each call, so a password in
// the result can come from nowhere but the text.
SettingsState load(const char* text) {
    MemoryCredentialStore store;
    return loadSettings(iniFrom(text), store);
}

// Sets just the name and the address; the other fields keep the defaults of ServerSettings.
ServerSettings server(const char* name, const char* address) {
    ServerSettings s;
    s.displayName = name;
    s.address = address;
    return s;
}

// A file that cannot be opened gives empty bytes, so a test that looks for the absence of a text
// has to know by other means that the file exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SettingsFile, FirstStartWithoutFileGivesEveryDefault) {
    MemoryCredentialStore store;
    // The defaults prove something only if no settings file is there, so a leftover one stops the
    // test.
    ASSERT_FALSE(QFile::exists(settingsFilePath()));
    const SettingsState s = loadSettings(settingsFilePath(), store);
    EXPECT_EQ(s.user, UserInformation{});
    EXPECT_TRUE(s.headers.precedence);
    EXPECT_TRUE(s.headers.unsubscribe);
    EXPECT_TRUE(s.headers.xMailer.isEmpty());
    EXPECT_EQ(s.testMail, TestMailState{});
    EXPECT_TRUE(s.message.isHtml);
    EXPECT_EQ(s.message.previewHtml, "<DIV></DIV>");
    EXPECT_TRUE(s.message.attachments.isEmpty());
    EXPECT_EQ(s.settingsPage, 2);
    EXPECT_TRUE(s.servers.empty());
    EXPECT_FALSE(s.directDelivery);
    // The name is appended without a separator, so the folder path has to end in one itself.
    EXPECT_EQ(settingsFilePath(), dataFolderPath() + "Tarnwick.ini");
}

// The same store serves the save and the load. That is how the password can be part of the final
// comparison although the file must not contain it.
TEST(SettingsFile, SavedFileIsPrivateAndLoadsBackTheSameState) {
    MemoryCredentialStore store;
    SettingsState s;
    s.user = {"Иван", "ООО Ромашка", "ivan@example.com", "reply@example.com"};
    s.headers = {"MyMailer", false, false, "unsub@example.com"};
    s.testMail = {"Тест <t@example.com>", "Проверка", "строка 1\r\nстрока 2"};
    s.message.subject = "Привет, ((B))";
    s.message.isHtml = true;
    s.message.body = "<P>Текст</P>\r\n<P>ещё</P>";
    s.message.attachments = {"/home/u/a b.pdf", "/home/u/c.png"};
    s.settingsPage = 4;
    s.directDelivery = true;
    ServerSettings a = server("alpha", "smtp.a.example");
    a.login = "user";
    a.password = "pw1";
    a.port = 587;
    a.threads = 3;
    a.useTLS = true;
    a.pop3AuthBeforeSmtp = true;
    a.messagesPerConnection = 50;
    // Loading sorts servers by display name without regard to case. "alpha" and "Beta" are in that
    // order already, so the lists can be compared as they are.
    s.servers = {a, server("Beta", "smtp.b.example")};
    s.servers[1].useSSL = true;

    saveSettings(settingsFilePath(), s, store);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(settingsFilePath()).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SettingsState back = loadSettings(settingsFilePath(), store);
    // The preview is not saved; loading derives it from the body. It therefore differs from the
    // state that was saved and is put back before the whole states are compared.
    EXPECT_EQ(back.message.previewHtml, s.message.body);
    back.message.previewHtml = s.message.previewHtml;
    EXPECT_EQ(back, s);
    EXPECT_FALSE(readFile(settingsFilePath()).contains("pw1"));
}

TEST(SettingsFile, TwoLineTestTextIsStoredOnOneLineAndComesBack) {
    MemoryCredentialStore store;
    IniFile ini;
    SettingsState s;
    s.testMail.body = "first line\r\nsecond line";
    saveSettings(ini, s, store);
    // The pair CR LF must become one mark, not two. A raw line break would end the value, and the
    // rest of the text would be read as a line of its own.
    EXPECT_TRUE(ini.serialize().contains("Body=first line<CR>second line\n"));
    EXPECT_EQ(loadSettings(ini, store).testMail.body, "first line\r\nsecond line");
    // Bare line feeds, as a text box on this desktop gives them, do not break the file either.
    s.testMail.body = "a\nb\rc";
    saveSettings(ini, s, store);
    // A lone LF and a lone CR each count as a break. The form is not kept: a mark comes back as CR
    // LF, so this text would load as three lines parted by CR LF.
    EXPECT_TRUE(ini.serialize().contains("Body=a<CR>b<CR>c\n"));
}

TEST(SettingsFile, MessageBodyDependsOnStoredMode) {
    struct Case {
        const char* file;
        bool isHtml;
        const char* preview;
    };
    // Plain text gets one DIV per line, joined by CR LF, with markup escaped: "a<CR>b" gives two
    // DIVs, and "<b>" shows up as text. HTML is taken as it stands once the marks are turned back
    // into breaks. An empty body gives one empty DIV in both modes, and a missing IsHTML means
    // HTML.
    const Case cases[] = {
        {"[EmailTemplate]\nIsHTML=0\nEmailText=a<CR>b\n", false, "<DIV>a</DIV>\r\n<DIV>b</DIV>"},
        {"[EmailTemplate]\nIsHTML=0\nEmailText=\n", false, "<DIV></DIV>"},
        {"[EmailTemplate]\nIsHTML=0\nEmailText=1 < 2 & <b>\n", false, "<DIV>1 &lt; 2 &amp; &lt;b&gt;</DIV>"},
        {"[EmailTemplate]\nIsHTML=1\nEmailText=<P>x</P><CR><P>y</P>\n", true, "<P>x</P>\r\n<P>y</P>"},
        {"[EmailTemplate]\nIsHTML=1\nEmailText=\n", true, "<DIV></DIV>"},
        {"[EmailTemplate]\nEmailText=<b>x</b>\n", true, "<b>x</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const SettingsState s = load(c.file);
        EXPECT_EQ(s.message.isHtml, c.isHtml);
        EXPECT_EQ(s.message.previewHtml, QString::fromUtf8(c.preview));
    }
}

TEST(SettingsFile, ServerSectionsAndDirectDelivery) {
    struct Case {
        const char* name;
        const char* file;
        bool direct;
        QStringList addresses;  // in display order
    };
    // The unnumbered section switches direct delivery on by being there, unless its Threads is 0.
    // Numbered sections are read from 1 up to the first missing number. A section with an empty
    // address or fewer than one thread is passed over and reading goes on, while a gap ends it, so
    // section 3 is lost when 2 is absent.
    const Case cases[] = {
        {"direct with 5 threads", "[EmailServer]\nThreads=5\n", true, {}},
        {"direct off with 0", "[EmailServer]\nThreads=0\n", false, {}},
        {"direct section without Threads", "[EmailServer]\n", true, {}},
        {"empty address skipped, next still read",
         "[EmailServer1]\nAddress=one\n[EmailServer2]\nAddress=\n[EmailServer3]\nAddress=three\n", false, {"one", "three"}},
        {"threads below 1 skipped", "[EmailServer1]\nAddress=one\nThreads=0\n[EmailServer2]\nAddress=two\n", false, {"two"}},
        {"gap ends the list", "[EmailServer1]\nAddress=one\n[EmailServer3]\nAddress=three\n", false, {"one"}},
        {"sorted by display name, case ignored",
         "[EmailServer1]\nAddress=z\nName=zeta\n[EmailServer2]\nAddress=a\nName=Beta\n[EmailServer3]\nAddress=m\nName=alpha\n",
         false, {"m", "a", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsState s = load(c.file);
        EXPECT_EQ(s.directDelivery, c.direct);
        QStringList got;
        for (const auto& server : s.servers) got << server.address;
        EXPECT_EQ(got, c.addresses);
    }
}

TEST(SettingsFile, ServerFieldsAndSecureModes) {
    // The expected warning with a place for the value. It names section 1, the one section these
    // cases use.
    const QString unknown = QString::fromUtf8(
        "Неизвестное значение Secure=\"%1\" в разделе [EmailServer1]: сервер будет использовать STARTTLS.");
    struct Case {
        const char* line;  // the Secure line as written by hand, or none
        bool ssl;
        bool tls;
        const char* warnedValue;  // nullptr: the operator is told nothing
    };
    // The word is trimmed and compared without case. An empty word means no encryption and no
    // warning; any other unknown word falls to TLS with a warning, so a typing error does not end
    // in an unencrypted connection. "STARTTLS" is such a word too: the mode fits, but the operator
    // is still told.
    const Case cases[] = {
        {"Secure=SSL", true, false, nullptr},     {"Secure=TLS", false, true, nullptr},
        {"Secure = SSL", true, false, nullptr},   {"Secure=ssl", true, false, nullptr},
        {"Secure= TLS ", false, true, nullptr},   {"secure =\ttls", false, true, nullptr},
        {"", false, false, nullptr},              {"Secure=", false, false, nullptr},
        {"Secure=   ", false, false, nullptr},    {"Secure=bogus", false, true, "bogus"},
        {"Secure = SSL/TLS ", false, true, "SSL/TLS"}, {"Secure=STARTTLS", false, true, "STARTTLS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QByteArray file = QByteArray("[EmailServer1]\nAddress=mail.example\n") + c.line + "\n";
        MemoryCredentialStore store;
        const SettingsState s = loadSettings(iniFrom(file.constData()), store);
        ASSERT_EQ(s.servers.size(), 1u);
        EXPECT_EQ(s.servers[0].useSSL, c.ssl);
        EXPECT_EQ(s.servers[0].useTLS, c.tls);
        // The value is quoted in the warning after trimming, so "Secure = SSL/TLS " is reported as
        // "SSL/TLS". The whole list is compared, which also rules out a second warning.
        EXPECT_EQ(s.loadWarnings, c.warnedValue ? QStringList{unknown.arg(QString::fromUtf8(c.warnedValue))} : QStringList{});
        // Defaults of the other keys.
        EXPECT_EQ(s.servers[0].displayName, "mail.example");
        EXPECT_EQ(s.servers[0].port, 25);
        EXPECT_EQ(s.servers[0].threads, 10);
        EXPECT_FALSE(s.servers[0].pop3AuthBeforeSmtp);
    }
    // Address and login are longer than the limit and must be cut to 250 characters, not refused.
    // The port keeps its low 16 bits: 65561 - 65536 = 25.
    const SettingsState s = load(QStringLiteral("[EmailServer1]\nAddress=%1\nLogin=%2\nPort=65561\n")
                                     .arg(QString(300, 'a'), QString(260, 'l')).toUtf8().constData());
    ASSERT_EQ(s.servers.size(), 1u);
    EXPECT_EQ(s.servers[0].address.size(), 250);
    EXPECT_EQ(s.servers[0].login.size(), 250);
    EXPECT_EQ(s.servers[0].port, 25);  // 65561 as a 16-bit number
}

// One text per server whose Secure word is unknown, naming its own section;
// after a save the file holds the mode actually used and says nothing more.
TEST(SettingsFile, UnknownSecureIsToldPerServerAndSavedAsTls) {
    MemoryCredentialStore store;
    IniFile ini = iniFrom("[EmailServer1]\nAddress=a.example\nSecure=SSL\n"
                      "[EmailServer2]\nAddress=b.example\nSecure = Yes\n"
                      "[EmailServer3]\nAddress=\nSecure=skipped\n"
                      "[EmailServer4]\nAddress=d.example\nSecure=Шифр\n");
    const SettingsState s = loadSettings(ini, store);
    // Section 3 has no address and gives no server, so its unknown word must not be warned about
    // either.
    ASSERT_EQ(s.servers.size(), 3u);
    EXPECT_EQ(s.loadWarnings,
              (QStringList{QString::fromUtf8("Неизвестное значение Secure=\"Yes\" в разделе [EmailServer2]: "
                                             "сервер будет использовать STARTTLS."),
                           QString::fromUtf8("Неизвестное значение Secure=\"Шифр\" в разделе [EmailServer4]: "
                                             "сервер будет использовать STARTTLS.")}));
    saveSettings(ini, s, store);
    EXPECT_EQ(ini.value("EmailServer1", "Secure"), "SSL");
    EXPECT_EQ(ini.value("EmailServer2", "Secure"), "TLS");
    // Saving numbers the servers anew. The skipped section has no server in the state, so
    // d.example moves from section 4 to section 3 and takes its TLS with it.
    EXPECT_EQ(ini.value("EmailServer3", "Secure"), "TLS");
    EXPECT_TRUE(loadSettings(ini, store).loadWarnings.isEmpty());
}

// Numbers and switches written as most INI writers do, with blanks around
// the value, read as their numbers; free text keeps its blanks both ways.
TEST(SettingsFile, BlanksAroundNumbersAndSwitchesAreIgnoredButTextStaysExact) {
    struct Case {
        const char* name;
        const char* file;
        // Picks the one value a case is about and gives it as an int, so numbers and switches fit
        // into the same table.
        std::function<int(const SettingsState&)> field;
        int expected;
    };
    // These readers give -1 when no server was loaded. That lets a case expect a skipped server,
    // and keeps a wrongly skipped one from being indexed.
    auto port = [](const SettingsState& s) { return s.servers.empty() ? -1 : int(s.servers[0].port); };
    auto threads = [](const SettingsState& s) { return s.servers.empty() ? -1 : s.servers[0].threads; };
    auto pop3 = [](const SettingsState& s) { return s.servers.empty() ? -1 : int(s.servers[0].pop3AuthBeforeSmtp); };
    auto perSession = [](const SettingsState& s) { return s.servers.empty() ? -1 : s.servers[0].messagesPerConnection; };
    // Blanks and tabs on both sides of the value are dropped before it is read. "Threads= 0 " is
    // therefore a real 0 and its server is skipped, hence -1. Out of range numbers are pulled to a
    // usable value: MessagesPerConnection=0 becomes 1 and MaxPerDay=-5 becomes 0.
    const Case cases[] = {
        {"Port = 465", "[EmailServer1]\nAddress=a\nPort = 465\n", port, 465},
        {"Threads = 3 ", "[EmailServer1]\nAddress=a\nThreads = 3 \n", threads, 3},
        {"Threads= 0 skips", "[EmailServer1]\nAddress=a\nThreads= 0 \n", threads, -1},
        {"POP3AuthBeforeSMTP = 1 ", "[EmailServer1]\nAddress=a\nPOP3AuthBeforeSMTP = 1 \n", pop3, 1},
        {"MessagesPerConnection = 20 ", "[EmailServer1]\nAddress=a\nMessagesPerConnection = 20 \n", perSession, 20},
        {"MessagesPerConnection absent", "[EmailServer1]\nAddress=a\n", perSession, 1},
        {"MessagesPerConnection=0 is one", "[EmailServer1]\nAddress=a\nMessagesPerConnection=0\n", perSession, 1},
        {"MaxPerHour = 100 ", "[EmailServer1]\nAddress=a\nMaxPerHour = 100 \n",
         [](const SettingsState& s) { return s.servers.empty() ? -1 : s.servers[0].maxPerHour; }, 100},
        {"MaxPerDay=-5 is none", "[EmailServer1]\nAddress=a\nMaxPerDay=-5\n",
         [](const SettingsState& s) { return s.servers.empty() ? -1 : s.servers[0].maxPerDay; }, 0},
        {"DomainPace Connections = 2", "[DomainPace]\nConnections = 2\n",
         [](const SettingsState& s) { return s.pace.defaults.connections; }, 2},
        {"Precedence = 0 ", "[AdditionalHeaders]\nPrecedence = 0 \n",
         [](const SettingsState& s) { return int(s.headers.precedence); }, 0},
        {"Unsubscribe =\t0", "[AdditionalHeaders]\nUnsubscribe =\t0\n",
         [](const SettingsState& s) { return int(s.headers.unsubscribe); }, 0},
        {"IsHTML = 0", "[EmailTemplate]\nIsHTML = 0\n", [](const SettingsState& s) { return int(s.message.isHtml); }, 0},
        {"SettingsPage = 4 ", "[Settings]\nSettingsPage = 4 \n", [](const SettingsState& s) { return s.settingsPage; }, 4},
        {"EmailServer Threads = 0", "[EmailServer]\nThreads = 0\n",
         [](const SettingsState& s) { return int(s.directDelivery); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.field(load(c.file)), c.expected);
    }

    MemoryCredentialStore store;
    // Only free text here. A blank after the equals sign belongs to the value, so trimming on load
    // or on save would change what the operator wrote.
    IniFile ini = iniFrom("[UserInformation]\nName= Пётр \n[EmailTemplate]\nSubject= Hello, ((B))\n"
                      "[SendTestMail]\nSubject=\ttab first\n");
    const SettingsState s = loadSettings(ini, store);
    EXPECT_EQ(s.user.name, QString::fromUtf8(" Пётр "));
    EXPECT_EQ(s.message.subject, " Hello, ((B))");
    EXPECT_EQ(s.testMail.subject, "\ttab first");
    saveSettings(ini, s, store);
    const QByteArray written = ini.serialize();
    // The line breaks at both ends of the pattern pin it to a whole line, so a lost or an added
    // blank breaks the match.
    EXPECT_TRUE(written.contains("\nName= Пётр \n"));
    EXPECT_TRUE(written.contains("\nSubject= Hello, ((B))\n"));
    EXPECT_TRUE(written.contains("\nSubject=\ttab first\n"));
}

TEST(SettingsFile, RemovedServerAndSecureModeLeaveNoStaleSections) {
    MemoryCredentialStore store;
    IniFile ini;
    SettingsState s;
    s.servers = {server("a", "a.example"), server("b", "b.example"), server("c", "c.example")};
    s.servers[1].useSSL = true;
    s.directDelivery = true;
    // The first save fills three numbered sections and the one for direct delivery, so that the
    // second save has something to take away.
    saveSettings(ini, s, store);
    EXPECT_TRUE(ini.hasSection("EmailServer3"));
    // b moves up to section 1 and c to section 2. Section 3 must then be deleted, or c would come
    // back twice at the next load.
    s.servers.erase(s.servers.begin());
    s.servers[0].useSSL = false;
    s.directDelivery = false;
    saveSettings(ini, s, store);
    EXPECT_TRUE(ini.hasSection("EmailServer1"));
    EXPECT_TRUE(ini.hasSection("EmailServer2"));
    EXPECT_FALSE(ini.hasSection("EmailServer3"));
    EXPECT_FALSE(ini.hasSection("EmailServer"));
    // No encryption is stored as a missing key, not as an empty or special word.
    EXPECT_FALSE(ini.hasKey("EmailServer1", "Secure"));
    const SettingsState back = loadSettings(ini, store);
    ASSERT_EQ(back.servers.size(), 2u);
    EXPECT_EQ(back.servers[0].address, "b.example");
    EXPECT_FALSE(back.servers[0].useSSL);
}

TEST(SettingsFile, OldXMailerPlaceIsReadThenMoved) {
    MemoryCredentialStore store;
    IniFile ini = iniFrom("[UserInformation]\nXMailer=Old Mailer\n");
    SettingsState s = loadSettings(ini, store);
    EXPECT_EQ(s.headers.xMailer, "Old Mailer");
    // Loading reads the old key but leaves it alone; it is this save that writes the new key and
    // deletes the old one.
    saveSettings(ini, s, store);
    EXPECT_FALSE(ini.hasKey("UserInformation", "XMailer"));
    EXPECT_EQ(ini.value("AdditionalHeaders", "XMailer"), "Old Mailer");
    // The newer place wins even when it is empty.
    EXPECT_EQ(load("[UserInformation]\nXMailer=Old\n[AdditionalHeaders]\nXMailer=\n").headers.xMailer, "");
}

TEST(SettingsFile, FewerAttachmentsDeleteTheHigherKeys) {
    MemoryCredentialStore store;
    IniFile ini;
    SettingsState s;
    s.message.attachments = {"/a", "/b", "/c"};
    saveSettings(ini, s, store);
    s.message.attachments = {"/only"};
    // The second save goes into the same IniFile, where File1 to File3 still stand. File1 is
    // overwritten and the higher numbers have to be deleted, or removed attachments would return
    // with the next load.
    saveSettings(ini, s, store);
    EXPECT_EQ(ini.value("EmailTemplate", "File1"), "/only");
    EXPECT_FALSE(ini.hasKey("EmailTemplate", "File2"));
    EXPECT_FALSE(ini.hasKey("EmailTemplate", "File3"));
    EXPECT_EQ(loadSettings(ini, store).message.attachments, QStringList{"/only"});
}

TEST(SettingsFile, PageAndSwitchesReadIntegersWithDefaultsForUnreadable) {
    struct Case {
        const char* value;
        int page;
    };
    // Decimal numbers and hexadecimal ones with 0x or $ are read, and 3 to 6 are taken as pages. A
    // number outside the known pages, such as 7, and text that is not wholly a number, such as
    // "3x", both give page 2.
    const Case cases[] = {{"3", 3}, {"4", 4}, {"0x3", 3}, {"$4", 4}, {"1", 2}, {"0", 2}, {"5", 5}, {"6", 6}, {"7", 2}, {"abc", 2}, {"3x", 2}, {"", 2}};
    for (const Case& c : cases) {
        const QByteArray file = QByteArray("[Settings]\nSettingsPage=") + c.value + "\n";
        EXPECT_EQ(load(file.constData()).settingsPage, c.page) << c.value;
    }
    // An unreadable switch keeps its default, which is on for Precedence. Any number but zero is
    // on, so 7 counts as set, and 0x0 is a proper zero that turns off the HTML default.
    const SettingsState s = load("[AdditionalHeaders]\nPrecedence=junk\nUnsubscribe=7\n[EmailTemplate]\nIsHTML=0x0\n");
    EXPECT_TRUE(s.headers.precedence);
    EXPECT_TRUE(s.headers.unsubscribe);
    EXPECT_FALSE(s.message.isHtml);
}

TEST(SettingsFile, DamagedOrForeignFileStillGivesUsableState) {
    QByteArray garbage;
    // 7919 is odd, so the products run through all 256 byte values before they repeat. The 4096
    // bytes hold each value 16 times, line breaks, brackets and zero bytes included, and are the
    // same in each run.
    for (int i = 0; i < 4096; ++i) garbage.append(static_cast<char>((i * 7919) % 256));
    // The last text breaks a section header, a key without a value and a value without a key, then
    // gives a good address with an unreadable thread count and port. That server may load, but
    // only with the defaults 10 and 25.
    const QByteArray files[] = {
        garbage,
        QByteArray("<?xml version=\"1.0\"?><settings/>"),
        QByteArray("[UserInformation\nName\n=x\n[EmailServer1]\nAddress=ok.example\nThreads=many\nPort=-\n"),
    };
    for (const QByteArray& data : files) {
        // The folder has to exist before the file in it can be opened for writing.
        ASSERT_TRUE(ensureDataFolder());
        QFile f(settingsFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        MemoryCredentialStore store;
        const SettingsState s = loadSettings(settingsFilePath(), store);
        EXPECT_EQ(s.settingsPage, 2);
        // A file that yields no server passes as well; the loop just demands that any server found
        // has usable numbers.
        for (const auto& server : s.servers) {
            EXPECT_EQ(server.threads, 10);
            EXPECT_EQ(server.port, 25);
        }
        saveSettings(settingsFilePath(), s, store);  // and can be written over
    }
}

TEST(SettingsFile, UnwritableFileReportsUnableToWrite) {
    ASSERT_TRUE(ensureDataFolder());
    // A plain file stands where the path needs a folder. The write then fails for each user, root
    // included, which a test built on permissions could not promise.
    QFile blocker(dataFolderPath() + "notafolder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dataFolderPath() + "notafolder/Tarnwick.ini";
    MemoryCredentialStore store;
    try {
        saveSettings(path, SettingsState{}, store);
        // Reached only when saving reports nothing. An exception of another type is not caught
        // below and fails the test too.
        FAIL() << "no error";
    } catch (const SettingsWriteError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Unable to write to " + path);
    }
}

TEST(SettingsFile, ColumnWidthSectionsAndUnknownLinesSurviveSave) {
    MemoryCredentialStore store;
    IniFile ini = iniFrom("; operator's note\n[Customers]\nColumnWidth0=120\nColumnWidth3=40\n\n[UserInformation]\nName=x\n");
    // The state has no place for column widths or comments. They survive because saving changes
    // the parsed file in place instead of writing a new one from the state, and the sections keep
    // their order as well.
    saveSettings(ini, loadSettings(ini, store), store);
    EXPECT_EQ(ini.value("customers", "columnwidth0"), "120");
    EXPECT_EQ(ini.value("Customers", "ColumnWidth3"), "40");
    EXPECT_TRUE(ini.serialize().startsWith("; operator's note\n[Customers]\n"));
}

// The pace section: names in lower case, lines without a name or repeating
// one left out, and no section at all for a file without a pace.
TEST(SettingsFile, DomainPaceLinesAreCleanedAndAnEmptyPaceWritesNothing) {
    MemoryCredentialStore store;
    IniFile ini = iniFrom("[DomainPace]\nDomain1= GMail.com \nConnections1=1\nDomain2=\nConnections2=5\n"
                          "Domain3=gmail.com\nConnections3=9\n");
    SettingsState s = loadSettings(ini, store);
    // " GMail.com " is trimmed and put in lower case. The nameless second entry does not end the
    // list, unlike a gap between servers: the third is still read, then dropped because it repeats
    // the first. The first one wins, so Connections is 1 and not 9, and the missing PerMinute is
    // 0.
    EXPECT_EQ(s.pace.domains, (std::vector<DomainPaceSettings>{{"gmail.com", 1, 0}}));
    saveSettings(ini, s, store);
    EXPECT_EQ(ini.value("DomainPace", "Domain1"), "gmail.com");
    EXPECT_FALSE(ini.hasKey("DomainPace", "Domain2"));
    // An empty pace has to delete the section written by the save before.
    s.pace = {};
    saveSettings(ini, s, store);
    EXPECT_FALSE(ini.hasSection("DomainPace"));
}

// A file as saveSettings writes it comes back byte for byte through the state.
TEST(SettingsFile, FileToStateToFileIsExact) {
    // Keys and sections stand in the order and form that saving uses, since the comparison is by
    // bytes. A key added to the saved format has to be added here too, or the test fails.
    const QByteArray file =
        "[UserInformation]\nName=Пётр\nOrganization=Org\nEmail=p@example.com\nReplyTo=r@example.com\n"
        "[AdditionalHeaders]\nXMailer=X 1.0\nPrecedence=0\nUnsubscribe=1\nUnsubscribeEmail=u@example.com\n"
        "[SendTestMail]\nEmailAddress=Тест <t@example.com>\nSubject=s\nBody=one<CR><CR>three\n"
        "[EmailTemplate]\nSubject=Hello ((B))\nIsHTML=0\nEmailText=line a<CR>line b\nFile1=/tmp/a.pdf\nFile2=/tmp/b c.png\n"
        "[Settings]\nSettingsPage=3\n"
        "[Customers]\nColumnWidth0=100\n"
        "[EmailServer]\nThreads=20\n"
        "[EmailServer1]\nAddress=a.example\nThreads=2\nName=Alpha\nPort=465\nLogin=al\nPassword=file secret\nSecure=SSL\nPOP3AuthBeforeSMTP=1\n"
        "MessagesPerConnection=100\nMaxPerHour=100\nMaxPerDay=2000\n"
        "[EmailServer2]\nAddress=b.example\nThreads=10\nName=beta\nPort=25\nLogin=\nPOP3AuthBeforeSMTP=0\n"
        "[DomainPace]\nConnections=2\nPerMinute=60\nDomain1=gmail.com\nConnections1=1\nPerMinute1=20\n"
        "Domain2=mail.ru\nConnections2=3\nPerMinute2=0\n";
    // The store behind this one does not answer, so the password written in the file has to stay
    // there. With a working store the line would vanish and the bytes would differ.
    FallbackCredentialStore noStore(std::make_unique<MemoryCredentialStore>(false));
    IniFile ini;
    ini.parse(file);
    const SettingsState state = loadSettings(ini, noStore);
    EXPECT_FALSE(state.message.isHtml);
    EXPECT_EQ(state.message.previewHtml, "<DIV>line a</DIV>\r\n<DIV>line b</DIV>");
    EXPECT_EQ(state.testMail.body, "one\r\n\r\nthree");
    EXPECT_EQ(state.servers[0].maxPerHour, 100);
    EXPECT_EQ(state.servers[0].maxPerDay, 2000);
    // The keys without a number are the defaults for all domains and carry no domain name; the
    // numbered ones belong to one domain each.
    EXPECT_EQ(state.pace.defaults, (DomainPaceSettings{QString(), 2, 60}));
    EXPECT_EQ(state.pace.domains, (std::vector<DomainPaceSettings>{{"gmail.com", 1, 20}, {"mail.ru", 3, 0}}));
    // The editor gives back the plain text it was given.
    saveSettings(ini, state, noStore);
    EXPECT_EQ(ini.serialize(), file);

    // Once a store answers, it takes the password and the key goes away.
    MemoryCredentialStore store;
    // Parsed afresh from the same bytes, so the earlier save plays no part in this half.
    IniFile moved;
    moved.parse(file);
    saveSettings(moved, loadSettings(moved, store), store);
    // The password line is the one difference allowed; the rest of the file must still match byte
    // for byte.
    QByteArray expected = file;
    expected.replace("Password=file secret\n", "");
    EXPECT_EQ(moved.serialize(), expected);
    EXPECT_EQ(store.entries().value(serverCredentialKey("a.example", "al")), "file secret");
}

// ------------------------------------------------------------ passwords

TEST(SettingsPasswords, StoreTakesPasswordAndFileHoldsNone) {
    MemoryCredentialStore store;
    IniFile ini = iniFrom("[EmailServer1]\nAddress=smtp.example\nLogin=bob\nPassword=from-file\n");
    SettingsState s = loadSettings(ini, store);
    ASSERT_EQ(s.servers.size(), 1u);
    // The store is empty, so the key in the file is used. Loading does not move the password; the
    // save below does.
    EXPECT_EQ(s.servers[0].password, "from-file");
    saveSettings(ini, s, store);
    EXPECT_FALSE(ini.hasKey("EmailServer1", "Password"));
    EXPECT_FALSE(ini.serialize().contains("from-file"));
    EXPECT_EQ(store.entries().value(serverCredentialKey("smtp.example", "bob")), "from-file");
    // The key is gone from the file by now, so this value can only come from the store.
    EXPECT_EQ(loadSettings(ini, store).servers[0].password, "from-file");
    // The store is asked first.
    store.write(serverCredentialKey("smtp.example", "bob"), "from-store");
    // File and store now hold different passwords, so the result shows which of them is preferred.
    ini.setValue("EmailServer1", "Password", "stale");
    EXPECT_EQ(loadSettings(ini, store).servers[0].password, "from-store");
}

TEST(SettingsPasswords, WithoutStorePasswordStaysInMemoryAndOperatorIsToldOnce) {
    int told = 0;
    // The inner store is built as unavailable, so each password ends up in memory. The callback
    // counts how often the operator would be told.
    FallbackCredentialStore store(std::make_unique<MemoryCredentialStore>(false), [&told] { ++told; });
    IniFile ini = iniFrom("[EmailServer1]\nAddress=a.example\nLogin=u1\nPassword=kept as typed \n"
                      "[EmailServer2]\nAddress=b.example\nLogin=u2\n");
    SettingsState s = loadSettings(ini, store);
    ASSERT_EQ(s.servers.size(), 2u);
    // The blank at the end belongs to the password; trimming it here would make the login fail.
    EXPECT_EQ(s.servers[0].password, "kept as typed ");
    // Asked and not there, with nothing lost yet: no word.
    EXPECT_EQ(told, 0);
    s.servers[1].password = "typed this run";
    saveSettings(ini, s, store);
    // Loading was silent because nothing was lost by it. Saving is the first moment at which a
    // password cannot be kept, and one notice stands for the whole run.
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(store.fellBack());
    // The operator's own key is left as it was; the new password is not written.
    EXPECT_EQ(ini.value("EmailServer1", "Password"), "kept as typed ");
    EXPECT_FALSE(ini.hasKey("EmailServer2", "Password"));
    EXPECT_FALSE(ini.serialize().contains("typed this run"));
    // For the rest of the run it is at hand in memory.
    EXPECT_EQ(loadSettings(ini, store).servers[1].password, "typed this run");
    EXPECT_EQ(told, 1);
}

TEST(SettingsPasswords, FallbackUsesPrimaryWhileItAnswers) {
    auto primary = std::make_unique<MemoryCredentialStore>();
    // Taken before the move, since the pointer is empty afterwards. The fallback store owns the
    // object from then on, so raw may be used only while that store lives.
    MemoryCredentialStore* raw = primary.get();
    int told = 0;
    FallbackCredentialStore store(std::move(primary), [&told] { ++told; });
    EXPECT_TRUE(store.write("k", "v"));
    EXPECT_EQ(raw->entries().value("k"), "v");
    EXPECT_EQ(store.read("k").password, "v");
    raw->setAvailable(false);
    // false means the password was not kept beyond this run, not that it is lost: the next read
    // finds it in memory.
    EXPECT_FALSE(store.write("k", "w"));
    EXPECT_EQ(told, 1);
    // The primary still holds the older "v", but it no longer answers, so the value written last
    // must come back.
    EXPECT_EQ(store.read("k").password, "w");
    EXPECT_FALSE(store.write("k2", "x"));
    EXPECT_EQ(told, 1);
}

// ------------------------------------------------------------ the INI file itself

TEST(IniFile, NamesMatchWithoutCaseAndLongValuesComeBackWhole) {
    // The letter takes two bytes in UTF-8, so the value is over 200000 bytes long. The "end" at
    // its tail would be missing if the value were cut anywhere.
    const QString longValue = QString(100000, QChar(u'ю')) + "end";
    IniFile ini;
    ini.setValue("EmailTemplate", "EmailText", longValue);
    ini.setValue("emailtemplate", "SUBJECT", "s");
    IniFile back;
    back.parse(ini.serialize());
    EXPECT_EQ(back.value("EMAILTEMPLATE", "emailtext"), longValue);
    EXPECT_EQ(back.value("EmailTemplate", "Subject"), "s");
    // Both calls must land in one section, which keeps the spelling it was created with.
    EXPECT_EQ(back.sections(), QStringList{"EmailTemplate"});
}

TEST(IniFile, TextValuesCannotInjectKeys) {
    IniFile ini;
    // If the line breaks were written as they are, reading back would find a server section that
    // nobody set up. They have to be replaced, so that the whole text stays the value of Name.
    ini.setValue("UserInformation", "Name", "x\r\n[EmailServer1]\nAddress=evil");
    IniFile back;
    back.parse(ini.serialize());
    EXPECT_FALSE(back.hasSection("EmailServer1"));
    EXPECT_EQ(back.keys("UserInformation"), QStringList{"Name"});
}

TEST(IniFile, ReadsWindows1251AndCrLfFiles) {
    // "[UserInformation]\r\nName=Иван\r\n" in windows-1251.
    const QByteArray cp1251 = "[UserInformation]\r\nName=\xC8\xE2\xE0\xED\r\n";
    IniFile ini;
    ini.parse(cp1251);
    EXPECT_EQ(ini.value("UserInformation", "Name"), QString::fromUtf8("Иван"));
}

TEST(IniFile, IntegerForms) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Hexadecimal fills all 32 bits, so 0xFFFFFFFF is -1, while a decimal number that does not fit
    // is refused instead of wrapped. A prefix without digits, trailing letters and an exponent are
    // refused as well, and so is a digit from another script, although Unicode counts it as a
    // digit.
    const Case cases[] = {{"42", true, 42},        {" 7 ", true, 7},     {"-3", true, -3},  {"0x1F", true, 31},
                          {"$ff", true, 255},      {"0xFFFFFFFF", true, -1}, {"", false, 0}, {"1e3", false, 0},
                          {"0x", false, 0},        {"99999999999", false, 0}, {"12abc", false, 0}, {"٣", false, 0}};
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(IniFile::parseInt(QString::fromUtf8(c.text), v), c.ok) << c.text;
        // After a refusal only the returned false counts; what v holds then is not part of the
        // contract tested here.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace

TEST(SettingsFile, BounceMailboxKeepsItsPasswordInTheStoreOnly) {
    SettingsState state;
    state.bounceMailbox.host = "pop.example.org";
    state.bounceMailbox.port = 995;
    state.bounceMailbox.useSSL = true;
    state.bounceMailbox.login = "bounces";
    state.bounceMailbox.password = "pop-secret";
    MemoryCredentialStore store;
    IniFile ini;
    saveSettings(ini, state, store);
    EXPECT_FALSE(ini.serialize().contains("pop-secret"));
    EXPECT_EQ(ini.value(settings_keys::kBounceMailbox, "Secure"), "SSL");
    EXPECT_EQ(store.read(bounceMailboxCredentialKey("pop.example.org", "bounces")).password, "pop-secret");
    // The password is part of this comparison, so it has to return from the store under the same
    // host and login it was saved with.
    EXPECT_EQ(loadSettings(ini, store).bounceMailbox, state.bounceMailbox);

    // No mailbox: no section; a hand-written unknown word asks for STLS; a bad port takes the default.
    state.bounceMailbox = {};
    // An empty mailbox must also remove the section that the save above wrote into the same file.
    saveSettings(ini, state, store);
    EXPECT_FALSE(ini.hasSection(settings_keys::kBounceMailbox));
    // 70000 does not fit into 16 bits. Unlike a server's port it is not wrapped, which would give
    // 4464, but replaced by 110, the port of a mailbox that does not start on SSL.
    const SettingsState odd = load("[BounceMailbox]\nHost=pop.example.org\nSecure=whatever\nPort=70000\n");
    EXPECT_TRUE(odd.bounceMailbox.useTLS);
    EXPECT_FALSE(odd.bounceMailbox.useSSL);
    EXPECT_EQ(odd.bounceMailbox.port, 110);
    EXPECT_TRUE(odd.bounceMailbox.password.isEmpty());
}

// A new mailbox starts on POP3 over TLS; the operator's word for a login
// without TLS is kept per server and for the mailbox, and absent by default.
TEST(SettingsFile, NewMailboxIsPop3OverTlsAndPlainPasswordsNeedTheOperatorsWord) {
    // There is no mailbox section at all, so the values for a new mailbox apply: SSL on port 995.
    const SettingsState fresh = load("");
    EXPECT_TRUE(fresh.bounceMailbox.useSSL);
    EXPECT_EQ(fresh.bounceMailbox.port, 995);
    EXPECT_FALSE(fresh.bounceMailbox.allowPlainPassword);
    // A mailbox saved before without encryption stays as it was.
    const SettingsState plain = load("[BounceMailbox]\nHost=pop.example.org\nPort=110\nLogin=b\n");
    EXPECT_FALSE(plain.bounceMailbox.useSSL);
    EXPECT_EQ(plain.bounceMailbox.port, 110);
    EXPECT_FALSE(plain.bounceMailbox.allowPlainPassword);

    const SettingsState old = load("[EmailServer1]\nAddress=smtp.example.org\nLogin=u\nPort=25\n");
    ASSERT_EQ(old.servers.size(), 1u);
    EXPECT_FALSE(old.servers[0].allowPlainPassword);

    SettingsState state = old;
    state.servers[0].allowPlainPassword = true;
    state.bounceMailbox = plain.bounceMailbox;
    state.bounceMailbox.allowPlainPassword = true;
    MemoryCredentialStore store;
    IniFile ini;
    saveSettings(ini, state, store);
    // The last argument is the answer for a missing key. With false there, the check passes only
    // if saving really wrote the key.
    EXPECT_TRUE(ini.boolValue("EmailServer1", "AllowPlainPassword", false));
    EXPECT_TRUE(ini.boolValue(settings_keys::kBounceMailbox, "AllowPlainPassword", false));
    const SettingsState back = loadSettings(ini, store);
    EXPECT_TRUE(back.servers[0].allowPlainPassword);
    EXPECT_TRUE(back.bounceMailbox.allowPlainPassword);
}

// Passwords kept in the encrypted database reach the servers and the bounce
// mailbox that have a login and no password yet; a typed one stays.
TEST(SettingsFile, MissingPasswordsComeFromTheDatabasesStore) {
    SettingsState s;
    // One server for each situation: a password typed already, a login without a password, and no
    // login at all.
    ServerSettings kept, missing, noLogin;
    kept.address = "smtp.a.example";
    kept.login = "ann";
    kept.password = "typed";
    missing.address = "smtp.b.example";
    missing.login = "bob";
    noLogin.address = "smtp.c.example";
    s.servers = {kept, missing, noLogin};
    s.bounceMailbox.host = "pop.example";
    s.bounceMailbox.login = "bounces";
    MemoryCredentialStore inDatabase;
    // The store holds another password for ann on purpose; without it, keeping "typed" would prove
    // nothing.
    inDatabase.write(serverCredentialKey("smtp.a.example", "ann"), "stored");
    inDatabase.write(serverCredentialKey("smtp.b.example", "bob"), "bob-secret");
    inDatabase.write(bounceMailboxCredentialKey("pop.example", "bounces"), "pop-secret");
    // Fills the state in place and touches only empty passwords, so it has to run after the
    // settings are loaded.
    fillMissingPasswords(s, inDatabase);
    EXPECT_EQ(s.servers[0].password, "typed");
    EXPECT_EQ(s.servers[1].password, "bob-secret");
    EXPECT_TRUE(s.servers[2].password.isEmpty());
    EXPECT_EQ(s.bounceMailbox.password, "pop-secret");
}

// The send window: times as "HH:MM" (a bad one keeps its default), the column
// letter in upper case, and no section for a file that never had a window.
TEST(SettingsFile, SendWindowRoundTripsAndAnUntouchedWindowWritesNothing) {
    MemoryCredentialStore store;
    IniFile ini = iniFrom("[SendWindow]\nEnabled=1\nFrom= 22:30 \nTo=06:00\nWorkingDaysOnly=1\nContactZone=1\n"
                          "ZoneColumn= e \nFallbackZone= Europe/Moscow \n");
    SettingsState s = loadSettings(ini, store);
    // Times are kept as minutes since midnight: 22:30 is 22 * 60 + 30 = 1350 and 06:00 is 360. A
    // start later than the end is accepted and not swapped, which gives a window across midnight.
    EXPECT_EQ(s.sendWindow, (SendWindowSettings{true, 22 * 60 + 30, 6 * 60, true, true, "E", "Europe/Moscow"}));
    saveSettings(ini, s, store);
    EXPECT_EQ(ini.value("SendWindow", "From"), "22:30");
    EXPECT_EQ(ini.value("SendWindow", "To"), "06:00");
    EXPECT_EQ(ini.value("SendWindow", "ZoneColumn"), "E");
    EXPECT_EQ(loadSettings(ini, store).sendWindow, s.sendWindow);

    // 25 is no hour and "8" lacks its minutes. Each time falls back on its own, and the rest of
    // the section, here Enabled, still counts.
    const SettingsState bad = load("[SendWindow]\nEnabled=1\nFrom=25:00\nTo=8\n");
    EXPECT_TRUE(bad.sendWindow.enabled);
    EXPECT_EQ(bad.sendWindow.fromMinutes, SendWindowSettings{}.fromMinutes);
    EXPECT_EQ(bad.sendWindow.toMinutes, SendWindowSettings{}.toMinutes);

    // A window with nothing but defaults is treated as none, so the section saved above has to go.
    s.sendWindow = {};
    saveSettings(ini, s, store);
    EXPECT_FALSE(ini.hasSection("SendWindow"));
    EXPECT_EQ(load("[Settings]\nSettingsPage=6\n").settingsPage, 6);
}
