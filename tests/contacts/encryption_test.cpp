#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <deque>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/data_folder.h"
#include "contacts/database.h"
#include "contacts/encryption.h"

using namespace tarnwick;

namespace {

const char kNeedle[] = "needle.contact@example.com";

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A database with one row in every table the operator fills.
void fillDatabase(ContactDatabase& cdb) {
    ASSERT_TRUE(cdb.openDatabase());
    cdb.ensureBaseTables();
    SqliteDb& db = cdb.db();
    db.prepare("INSERT INTO Customers (Email, Field0) VALUES (?, 'Иван')").bind(1, QString(kNeedle)).run();
    createDefaultContactTable(db, "Table2");
    db.exec("INSERT INTO Tables (TableName, GroupName) VALUES ('Table2', 'Вторая')");
    db.exec("INSERT INTO Filters (Name, Expression, HumanExpression) VALUES ('f1', 'Email LIKE ''%x%''', 'x')");
    db.exec("INSERT INTO Templates (Name, Subject, IsHTML, Template, Files) VALUES ('t1', 'S', 1, '<b>T</b>', '')");
}

void expectAllData(SqliteDb& db) {
    EXPECT_EQ(db.scalar("SELECT Field0 FROM Customers WHERE Email=?", {QString(kNeedle)}).toString(), "Иван");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM Tables").toInt(), 2);
    EXPECT_EQ(db.scalar("SELECT Name FROM Filters").toString(), "f1");
    EXPECT_EQ(db.scalar("SELECT Template FROM Templates").toString(), "<b>T</b>");
    EXPECT_EQ(db.scalar("SELECT Version FROM System").toInt(), kSchemaVersion);
}

bool opensWith(const QByteArray& key) {
    try {
        SqliteDb db;
        db.open(databaseFilePath(), key);
        return db.scalar("SELECT count(*) FROM Customers WHERE Email=?", {QString(kNeedle)}).toInt() == 1;
    } catch (const DbError&) {
        return false;
    }
}

// Answers the prompt with `key`; asked again, that key was wrong: give up.
ContactDatabase::AskPasswordFn answerWith(QByteArray key) {
    return [key = std::move(key)](QByteArray& pw) {
        if (pw == key) return false;
        pw = key;
        return true;
    };
}

// The prompt as an operator would answer it, one reply per showing.
struct ScriptedPrompt {
    std::deque<PasswordPromptReply> replies;
    std::deque<bool> confirmations;
    int shown = 0;
    DatabasePasswordUi ui() {
        return DatabasePasswordUi{[this] {
                                      ++shown;
                                      if (replies.empty()) return PasswordPromptReply{};
                                      auto r = replies.front();
                                      replies.pop_front();
                                      return r;
                                  },
                                  [this] {
                                      if (confirmations.empty()) return false;
                                      bool c = confirmations.front();
                                      confirmations.pop_front();
                                      return c;
                                  }};
    }
};

PasswordPromptReply okReply(const char* pw) { return {PasswordPromptChoice::Ok, QString::fromUtf8(pw)}; }

struct EncryptedDatabase : testing::Test {
    void SetUp() override {
        ContactDatabase cdb;
        fillDatabase(cdb);
        ASSERT_EQ(reEncryptDatabase(cdb, "secret"), QString());
        EXPECT_TRUE(cdb.isEncrypted());
    }
};

TEST_F(EncryptedDatabase, HoldsNoPlaintextContactBytes) {
    const QByteArray bytes = readAll(databaseFilePath());
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains(kNeedle));
    EXPECT_FALSE(bytes.contains("SQLite format 3"));
    EXPECT_FALSE(QFile::exists(databaseFilePath() + ".rekey"));
}

TEST_F(EncryptedDatabase, WrongPasswordAsksAgainRightOneOpensWithAllData) {
    ScriptedPrompt prompt;
    prompt.replies = {okReply("wrong"), okReply(""), okReply("secret")};
    ContactDatabase cdb;
    cdb.setAskPassword(makeAskPassword(prompt.ui(), cdb.filePath()));
    ASSERT_TRUE(cdb.openDatabase()) << cdb.lastError().toStdString();
    EXPECT_EQ(prompt.shown, 3);
    cdb.ensureBaseTables();
    expectAllData(cdb.db());
    EXPECT_EQ(cdb.password(), QByteArray("secret"));
}

TEST_F(EncryptedDatabase, CancelEndsStartAndLeavesFileUntouched) {
    const QByteArray before = readAll(databaseFilePath());
    ScriptedPrompt prompt;
    prompt.replies = {okReply("wrong"), PasswordPromptReply{PasswordPromptChoice::Cancel, {}}};
    ContactDatabase cdb;
    cdb.setAskPassword(makeAskPassword(prompt.ui(), cdb.filePath()));
    EXPECT_FALSE(cdb.openDatabase());
    EXPECT_EQ(prompt.shown, 2);
    EXPECT_EQ(readAll(databaseFilePath()), before);
    EXPECT_TRUE(opensWith("secret"));
}

TEST_F(EncryptedDatabase, CreateNewDeclinedShowsPromptAgainConfirmedStartsEmpty) {
    ScriptedPrompt prompt;
    prompt.replies = {okReply("guess"), PasswordPromptReply{PasswordPromptChoice::CreateNew, {}},
                      PasswordPromptReply{PasswordPromptChoice::CreateNew, {}}};
    prompt.confirmations = {false, true};
    ContactDatabase cdb;
    cdb.setAskPassword(makeAskPassword(prompt.ui(), cdb.filePath()));
    ASSERT_TRUE(cdb.openDatabase()) << cdb.lastError().toStdString();
    EXPECT_EQ(prompt.shown, 3);
    cdb.ensureBaseTables();
    EXPECT_TRUE(cdb.isNewDatabase());
    EXPECT_FALSE(cdb.isEncrypted());
    EXPECT_EQ(cdb.db().scalar("SELECT count(*) FROM Customers").toInt(), 0);
    EXPECT_EQ(cdb.db().scalar("SELECT GroupName FROM Tables").toString(), "Группа 1");
    EXPECT_TRUE(readAll(databaseFilePath()).startsWith("SQLite format 3"));
}

TEST(ReEncryptDatabase, PlainToEncryptedToNewPasswordToPlainKeepsData) {
    {
        ContactDatabase cdb;
        fillDatabase(cdb);
    }
    struct Step {
        QByteArray from;
        QByteArray to;
    };
    // Also a password with characters above 127 (single-byte).
    const QByteArray latin = passwordKey(QString::fromUtf8("пароль Ёж"));
    const Step steps[] = {{"", "first"}, {"first", latin}, {latin, ""}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.to.toStdString());
        ContactDatabase cdb;
        cdb.setAskPassword(answerWith(s.from));
        ASSERT_TRUE(cdb.openDatabase()) << cdb.lastError().toStdString();
        int reopened = 0;
        cdb.setReopenedHandler([&reopened] { ++reopened; });
        ASSERT_EQ(reEncryptDatabase(cdb, s.to), QString());
        EXPECT_EQ(reopened, 1);
        expectAllData(cdb.db());  // the open connection goes on working
        EXPECT_TRUE(opensWith(s.to));
        if (!s.from.isEmpty() || !s.to.isEmpty()) {
            EXPECT_FALSE(opensWith(s.from));
        }
        EXPECT_EQ(readAll(databaseFilePath()).contains(kNeedle), s.to.isEmpty());
    }
}

TEST(ReEncryptDatabase, FailureLeavesOldFileWithOldPassword) {
    ContactDatabase cdb;
    fillDatabase(cdb);
    ASSERT_EQ(reEncryptDatabase(cdb, "old"), QString());
    // The separate file cannot be made: its name is taken by a folder.
    ASSERT_TRUE(QDir().mkdir(databaseFilePath() + ".rekey"));
    const QByteArray before = readAll(databaseFilePath());
    int reopened = 0;
    cdb.setReopenedHandler([&reopened] { ++reopened; });
    const QString error = reEncryptDatabase(cdb, "new");
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(cdb.password(), QByteArray("old"));
    ASSERT_TRUE(cdb.isOpen());
    expectAllData(cdb.db());
    EXPECT_EQ(readAll(databaseFilePath()), before);
    EXPECT_TRUE(opensWith("old"));
    EXPECT_FALSE(opensWith("new"));
}

// The process dies at each point of the change; the file must open with one
// of the two passwords, and with the new one once the rename is done.
TEST(ReEncryptDatabase, ChangeKilledAtAnyPointLeavesFileOpeningWithOldOrNewPassword) {
    const std::pair<ReEncryptStage, bool> stages[] = {
        {ReEncryptStage::CopyWritten, false}, {ReEncryptStage::OldClosed, false}, {ReEncryptStage::Replaced, true}};
    {
        ContactDatabase cdb;
        fillDatabase(cdb);
        ASSERT_EQ(reEncryptDatabase(cdb, "old"), QString());
    }
    for (const auto& [stage, expectNew] : stages) {
        SCOPED_TRACE(static_cast<int>(stage));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ContactDatabase cdb;
            cdb.setAskPassword(answerWith("old"));
            if (!cdb.openDatabase()) ::_exit(3);
            reEncryptDatabase(cdb, "new", [stop = stage](ReEncryptStage s) {
                if (s == stop) ::_exit(9);
            });
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9);
        EXPECT_EQ(opensWith("new"), expectNew);
        EXPECT_EQ(opensWith("old"), !expectNew);
        if (expectNew) {
            // Put it back for the next round.
            ContactDatabase cdb;
            cdb.setAskPassword(answerWith("new"));
            ASSERT_TRUE(cdb.openDatabase());
            ASSERT_EQ(reEncryptDatabase(cdb, "old"), QString());
        }
    }
    // A copy left behind by a killed change does not stop the next one.
    ContactDatabase cdb;
    cdb.setAskPassword(answerWith("old"));
    ASSERT_TRUE(cdb.openDatabase());
    EXPECT_EQ(reEncryptDatabase(cdb, "third"), QString());
    EXPECT_TRUE(opensWith("third"));
}

TEST(ChangeEncryption, DialogChoicesDecideWhetherTheFileIsRewritten) {
    ContactDatabase cdb;
    fillDatabase(cdb);
    // A view with a statement in the middle of its rows, as the grid holds one.
    std::optional<Statement> view(std::in_place, cdb.db(), QStringLiteral("SELECT * FROM Customers"));
    ASSERT_TRUE(view->step());
    int reopened = 0;
    int closed = 0;
    cdb.setClosingHandler([&] {
        ++closed;
        view.reset();
    });
    cdb.setReopenedHandler([&] {
        EXPECT_EQ(closed, reopened + 1);
        ++reopened;
        view.emplace(cdb.db(), QStringLiteral("SELECT * FROM Customers"));
        EXPECT_TRUE(view->step());
    });
    bool shownEncrypted = true;
    auto answer = [&](std::optional<DbSettingsRequest> reply) {
        return [&shownEncrypted, reply](bool encrypted) {
            shownEncrypted = encrypted;
            return reply;
        };
    };
    // Cancel, and "ОК" without the box on a plain file: nothing happens.
    EXPECT_EQ(changeEncryption(cdb, answer(std::nullopt)), QString());
    EXPECT_FALSE(shownEncrypted);
    EXPECT_EQ(changeEncryption(cdb, answer(DbSettingsRequest{false, {}})), QString());
    EXPECT_EQ(reopened, 0);
    EXPECT_TRUE(opensWith(""));
    // Ticked with a password: encrypted; the dialog then starts ticked.
    EXPECT_EQ(changeEncryption(cdb, answer(DbSettingsRequest{true, "pw"})), QString());
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(opensWith("pw"));
    EXPECT_EQ(changeEncryption(cdb, answer(std::nullopt)), QString());
    EXPECT_TRUE(shownEncrypted);
    // Unticked on an encrypted file: decrypted.
    EXPECT_EQ(changeEncryption(cdb, answer(DbSettingsRequest{false, {}})), QString());
    EXPECT_EQ(reopened, 2);
    EXPECT_TRUE(opensWith(""));
}

TEST(EncryptionDialogCheck, RefusesEmptyPasswordAndMismatchedConfirmation) {
    struct Case {
        bool encrypt;
        const char* password;
        const char* confirmation;
        DbSettingsCheck expected;
    };
    const Case cases[] = {
        {true, "", "", DbSettingsCheck::EmptyPassword},
        {true, "", "x", DbSettingsCheck::EmptyPassword},
        {true, "abc", "abd", DbSettingsCheck::ConfirmationMismatch},
        {true, "abc", "", DbSettingsCheck::ConfirmationMismatch},
        {true, "abc", "abc", DbSettingsCheck::Ok},
        {false, "", "", DbSettingsCheck::Ok},
        {false, "a", "b", DbSettingsCheck::Ok},
    };
    for (const Case& c : cases) EXPECT_EQ(checkDbSettings(c.encrypt, c.password, c.confirmation), c.expected) << c.password << "/" << c.confirmation;
    EXPECT_EQ(dbSettingsCheckMessage(DbSettingsCheck::EmptyPassword), "Пароль должен быть задан!");
    EXPECT_EQ(dbSettingsCheckMessage(DbSettingsCheck::ConfirmationMismatch),
              "Пароль подтвержден неверно!\nПароль и подтверждение должны совпадать.");
}

TEST(EncryptionDialogCheck, PasswordCharactersAreSingleBytePrintables) {
    // Above 127 the codes are those of windows-1251: Cyrillic, "№", "«".
    for (char16_t c : {u' ', u'a', u'~', u'ж', u'Я', u'ё', u'№', u'\u00ab'}) EXPECT_TRUE(isPasswordCharacter(QChar(c))) << int(c);
    for (char16_t c : {u'\u0001', u'\t', u'\u001f', u'\u007f', u'\u0080', u'\u00e4', u'\u0100', u'\u4e2d'})
        EXPECT_FALSE(isPasswordCharacter(QChar(c))) << int(c);
    EXPECT_EQ(passwordKey(QString::fromUtf8("Пароль 1")), QByteArray("\xcf\xe0\xf0\xee\xeb\xfc 1"));
}

}  // namespace

namespace {

// Runs `work` in a child process that is killed with SIGKILL at the point
// where `work` calls the function it is handed; true when it died so.
bool killedAt(const std::function<void(const std::function<void()>& die)>& work) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        work([] { ::kill(::getpid(), SIGKILL); });
        ::_exit(4);  // never got to the point
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace

// kill -9 while the password is removed, once the clear copy is written: the
// next start removes that copy before anything reads the folder, and the
// file still opens with its old password, all data there.
TEST(InterruptedEncryptionChange, ClearCopyLeftByAKilledRemovalIsGoneAtStart) {
    {
        ContactDatabase cdb;
        fillDatabase(cdb);
        ASSERT_EQ(reEncryptDatabase(cdb, "secret"), QString());
    }
    const QString copy = databaseFilePath() + ".rekey";
    ASSERT_TRUE(killedAt([](const std::function<void()>& die) {
        ContactDatabase cdb;
        cdb.setAskPassword(answerWith("secret"));
        if (!cdb.openDatabase()) return;
        reEncryptDatabase(cdb, QByteArray(), [&die](ReEncryptStage s) {
            if (s == ReEncryptStage::CopyWritten) die();
        });
    }));
    // The fault as it was: a readable copy of every contact beside the file.
    ASSERT_TRUE(readAll(copy).contains(kNeedle));

    EXPECT_EQ(recoverInterruptedEncryptionChange(databaseFilePath()), InterruptedChange::RolledBack);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(QFile::exists(copy + suffix)) << suffix;
    EXPECT_TRUE(opensWith("secret"));
    EXPECT_FALSE(readAll(databaseFilePath()).contains(kNeedle));
    EXPECT_EQ(recoverInterruptedEncryptionChange(databaseFilePath()), InterruptedChange::None);
}

// Whichever the files allow: a complete copy with no database file beside it
// is all that is left and takes the file's place; a copy whose rollback
// journal is still there was never finished and goes.
TEST(InterruptedEncryptionChange, CompleteCopyWithoutTheFileFinishesTheChange) {
    {
        ContactDatabase cdb;
        fillDatabase(cdb);
        ASSERT_EQ(reEncryptDatabase(cdb, "secret"), QString());
    }
    const QString copy = databaseFilePath() + ".rekey";
    ASSERT_TRUE(QFile::rename(databaseFilePath(), copy));
    EXPECT_EQ(recoverInterruptedEncryptionChange(databaseFilePath()), InterruptedChange::Finished);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(opensWith("secret"));

    ASSERT_TRUE(QFile::copy(databaseFilePath(), copy));
    ASSERT_TRUE(QFile::remove(databaseFilePath()));
    QFile journal(copy + "-journal");
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write("unfinished");
    journal.close();
    EXPECT_EQ(recoverInterruptedEncryptionChange(databaseFilePath()), InterruptedChange::RolledBack);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QFile::exists(copy + "-journal"));
}
