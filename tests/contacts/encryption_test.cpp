#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <deque>
#include <sys/wait.h>
#include <unistd.h>

#include "base/data_folder.h"
#include "contacts/database.h"
#include "contacts/encryption.h"

using namespace tarnwick;

namespace {

const char kNeedle[] = "needle.contact@example.com";

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A database with one row in every table the operator fills.
void FillDatabase(ContactDatabase& cdb) {
    ASSERT_TRUE(cdb.OpenDatabase());
    cdb.EnsureBaseTables();
    SqliteDb& db = cdb.db();
    db.prepare("INSERT INTO Customers (Email, Field0) VALUES (?, 'Иван')").bind(1, QString(kNeedle)).run();
    CreateDefaultContactTable(db, "Table2");
    db.exec("INSERT INTO Tables (TableName, GroupName) VALUES ('Table2', 'Вторая')");
    db.exec("INSERT INTO Filters (Name, Expression, HumanExpression) VALUES ('f1', 'Email LIKE ''%x%''', 'x')");
    db.exec("INSERT INTO Templates (Name, Subject, IsHTML, Template, Files) VALUES ('t1', 'S', 1, '<b>T</b>', '')");
}

void ExpectAllData(SqliteDb& db) {
    EXPECT_EQ(db.scalar("SELECT Field0 FROM Customers WHERE Email=?", {QString(kNeedle)}).toString(), "Иван");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM Tables").toInt(), 2);
    EXPECT_EQ(db.scalar("SELECT Name FROM Filters").toString(), "f1");
    EXPECT_EQ(db.scalar("SELECT Template FROM Templates").toString(), "<b>T</b>");
    EXPECT_EQ(db.scalar("SELECT Version FROM System").toInt(), 2);
}

bool OpensWith(const QByteArray& key) {
    try {
        SqliteDb db;
        db.open(DatabaseFilePath(), key);
        return db.scalar("SELECT count(*) FROM Customers WHERE Email=?", {QString(kNeedle)}).toInt() == 1;
    } catch (const DbError&) {
        return false;
    }
}

// Answers the prompt with `key`; asked again, that key was wrong: give up.
ContactDatabase::AskPasswordFn AnswerWith(QByteArray key) {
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

PasswordPromptReply Ok(const char* pw) { return {PasswordPromptChoice::Ok, QString::fromUtf8(pw)}; }

struct EncryptedDatabase : testing::Test {
    void SetUp() override {
        ContactDatabase cdb;
        FillDatabase(cdb);
        ASSERT_EQ(ReEncryptDatabase(cdb, "secret"), QString());
        EXPECT_TRUE(cdb.isEncrypted());
    }
};

TEST_F(EncryptedDatabase, HoldsNoPlaintextContactBytes) {
    const QByteArray bytes = ReadAll(DatabaseFilePath());
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains(kNeedle));
    EXPECT_FALSE(bytes.contains("SQLite format 3"));
    EXPECT_FALSE(QFile::exists(DatabaseFilePath() + ".rekey"));
}

TEST_F(EncryptedDatabase, WrongPasswordAsksAgainRightOneOpensWithAllData) {
    ScriptedPrompt prompt;
    prompt.replies = {Ok("wrong"), Ok(""), Ok("secret")};
    ContactDatabase cdb;
    cdb.setAskPassword(MakeAskPassword(prompt.ui(), cdb.filePath()));
    ASSERT_TRUE(cdb.OpenDatabase()) << cdb.lastError().toStdString();
    EXPECT_EQ(prompt.shown, 3);
    cdb.EnsureBaseTables();
    ExpectAllData(cdb.db());
    EXPECT_EQ(cdb.password(), QByteArray("secret"));
}

TEST_F(EncryptedDatabase, CancelEndsStartAndLeavesFileUntouched) {
    const QByteArray before = ReadAll(DatabaseFilePath());
    ScriptedPrompt prompt;
    prompt.replies = {Ok("wrong"), PasswordPromptReply{PasswordPromptChoice::Cancel, {}}};
    ContactDatabase cdb;
    cdb.setAskPassword(MakeAskPassword(prompt.ui(), cdb.filePath()));
    EXPECT_FALSE(cdb.OpenDatabase());
    EXPECT_EQ(prompt.shown, 2);
    EXPECT_EQ(ReadAll(DatabaseFilePath()), before);
    EXPECT_TRUE(OpensWith("secret"));
}

TEST_F(EncryptedDatabase, CreateNewDeclinedShowsPromptAgainConfirmedStartsEmpty) {
    ScriptedPrompt prompt;
    prompt.replies = {Ok("guess"), PasswordPromptReply{PasswordPromptChoice::CreateNew, {}},
                      PasswordPromptReply{PasswordPromptChoice::CreateNew, {}}};
    prompt.confirmations = {false, true};
    ContactDatabase cdb;
    cdb.setAskPassword(MakeAskPassword(prompt.ui(), cdb.filePath()));
    ASSERT_TRUE(cdb.OpenDatabase()) << cdb.lastError().toStdString();
    EXPECT_EQ(prompt.shown, 3);
    cdb.EnsureBaseTables();
    EXPECT_TRUE(cdb.isNewDatabase());
    EXPECT_FALSE(cdb.isEncrypted());
    EXPECT_EQ(cdb.db().scalar("SELECT count(*) FROM Customers").toInt(), 0);
    EXPECT_EQ(cdb.db().scalar("SELECT GroupName FROM Tables").toString(), "Группа 1");
    EXPECT_TRUE(ReadAll(DatabaseFilePath()).startsWith("SQLite format 3"));
}

TEST(ReEncryptDatabase, PlainToEncryptedToNewPasswordToPlainKeepsData) {
    {
        ContactDatabase cdb;
        FillDatabase(cdb);
    }
    struct Step {
        QByteArray from;
        QByteArray to;
    };
    // Also a password with characters above 127 (single-byte).
    const QByteArray latin = PasswordKey(QString::fromUtf8("пароль Ёж"));
    const Step steps[] = {{"", "first"}, {"first", latin}, {latin, ""}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.to.toStdString());
        ContactDatabase cdb;
        cdb.setAskPassword(AnswerWith(s.from));
        ASSERT_TRUE(cdb.OpenDatabase()) << cdb.lastError().toStdString();
        int reopened = 0;
        cdb.setReopenedHandler([&reopened] { ++reopened; });
        ASSERT_EQ(ReEncryptDatabase(cdb, s.to), QString());
        EXPECT_EQ(reopened, 1);
        ExpectAllData(cdb.db());  // the open connection goes on working
        EXPECT_TRUE(OpensWith(s.to));
        if (!s.from.isEmpty() || !s.to.isEmpty()) {
            EXPECT_FALSE(OpensWith(s.from));
        }
        EXPECT_EQ(ReadAll(DatabaseFilePath()).contains(kNeedle), s.to.isEmpty());
    }
}

TEST(ReEncryptDatabase, FailureLeavesOldFileWithOldPassword) {
    ContactDatabase cdb;
    FillDatabase(cdb);
    ASSERT_EQ(ReEncryptDatabase(cdb, "old"), QString());
    // The separate file cannot be made: its name is taken by a folder.
    ASSERT_TRUE(QDir().mkdir(DatabaseFilePath() + ".rekey"));
    const QByteArray before = ReadAll(DatabaseFilePath());
    int reopened = 0;
    cdb.setReopenedHandler([&reopened] { ++reopened; });
    const QString error = ReEncryptDatabase(cdb, "new");
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(cdb.password(), QByteArray("old"));
    ASSERT_TRUE(cdb.isOpen());
    ExpectAllData(cdb.db());
    EXPECT_EQ(ReadAll(DatabaseFilePath()), before);
    EXPECT_TRUE(OpensWith("old"));
    EXPECT_FALSE(OpensWith("new"));
}

// The process dies at each point of the change; the file must open with one
// of the two passwords, and with the new one once the rename is done.
TEST(ReEncryptDatabase, ChangeKilledAtAnyPointLeavesFileOpeningWithOldOrNewPassword) {
    const std::pair<ReEncryptStage, bool> stages[] = {
        {ReEncryptStage::CopyWritten, false}, {ReEncryptStage::OldClosed, false}, {ReEncryptStage::Replaced, true}};
    {
        ContactDatabase cdb;
        FillDatabase(cdb);
        ASSERT_EQ(ReEncryptDatabase(cdb, "old"), QString());
    }
    for (const auto& [stage, expectNew] : stages) {
        SCOPED_TRACE(static_cast<int>(stage));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ContactDatabase cdb;
            cdb.setAskPassword(AnswerWith("old"));
            if (!cdb.OpenDatabase()) ::_exit(3);
            ReEncryptDatabase(cdb, "new", [stop = stage](ReEncryptStage s) {
                if (s == stop) ::_exit(9);
            });
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9);
        EXPECT_EQ(OpensWith("new"), expectNew);
        EXPECT_EQ(OpensWith("old"), !expectNew);
        if (expectNew) {
            // Put it back for the next round.
            ContactDatabase cdb;
            cdb.setAskPassword(AnswerWith("new"));
            ASSERT_TRUE(cdb.OpenDatabase());
            ASSERT_EQ(ReEncryptDatabase(cdb, "old"), QString());
        }
    }
    // A copy left behind by a killed change does not stop the next one.
    ContactDatabase cdb;
    cdb.setAskPassword(AnswerWith("old"));
    ASSERT_TRUE(cdb.OpenDatabase());
    EXPECT_EQ(ReEncryptDatabase(cdb, "third"), QString());
    EXPECT_TRUE(OpensWith("third"));
}

TEST(ChangeEncryption, DialogChoicesDecideWhetherTheFileIsRewritten) {
    ContactDatabase cdb;
    FillDatabase(cdb);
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
    EXPECT_EQ(ChangeEncryption(cdb, answer(std::nullopt)), QString());
    EXPECT_FALSE(shownEncrypted);
    EXPECT_EQ(ChangeEncryption(cdb, answer(DbSettingsRequest{false, {}})), QString());
    EXPECT_EQ(reopened, 0);
    EXPECT_TRUE(OpensWith(""));
    // Ticked with a password: encrypted; the dialog then starts ticked.
    EXPECT_EQ(ChangeEncryption(cdb, answer(DbSettingsRequest{true, "pw"})), QString());
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(OpensWith("pw"));
    EXPECT_EQ(ChangeEncryption(cdb, answer(std::nullopt)), QString());
    EXPECT_TRUE(shownEncrypted);
    // Unticked on an encrypted file: decrypted.
    EXPECT_EQ(ChangeEncryption(cdb, answer(DbSettingsRequest{false, {}})), QString());
    EXPECT_EQ(reopened, 2);
    EXPECT_TRUE(OpensWith(""));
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
    for (const Case& c : cases) EXPECT_EQ(CheckDbSettings(c.encrypt, c.password, c.confirmation), c.expected) << c.password << "/" << c.confirmation;
    EXPECT_EQ(DbSettingsCheckMessage(DbSettingsCheck::EmptyPassword), "Пароль должен быть задан!");
    EXPECT_EQ(DbSettingsCheckMessage(DbSettingsCheck::ConfirmationMismatch),
              "Пароль подтвержден неверно!\r\nПароль и подтверждение должны совпадать.");
}

TEST(EncryptionDialogCheck, PasswordCharactersAreSingleBytePrintables) {
    // Above 127 the codes are those of windows-1251: Cyrillic, "№", "«".
    for (char16_t c : {u' ', u'a', u'~', u'ж', u'Я', u'ё', u'№', u'\u00ab'}) EXPECT_TRUE(IsPasswordCharacter(QChar(c))) << int(c);
    for (char16_t c : {u'\u0001', u'\t', u'\u001f', u'\u007f', u'\u0080', u'\u00e4', u'\u0100', u'\u4e2d'})
        EXPECT_FALSE(IsPasswordCharacter(QChar(c))) << int(c);
    EXPECT_EQ(PasswordKey(QString::fromUtf8("Пароль 1")), QByteArray("\xcf\xe0\xf0\xee\xeb\xfc 1"));
}

}  // namespace
