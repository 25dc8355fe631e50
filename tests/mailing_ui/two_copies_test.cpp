// Two running copies of the program: the group lock across processes, and a
// copy killed in the middle of a mailing, then started again.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <thread>

#include <set>

#include "contacts/groups.h"
#include "mailing/group_lock.h"
#include "mailing/mailing_steps.h"
#include "mailing/run_history.h"
#include "settings/settings_file.h"
#include "mailing_window_fixture.h"
#include "support/fake_smtp_sink.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;

// A child copy of the program; killed (SIGKILL) when the test ends.
class Child {
public:
    // Both output streams are merged so that output_ holds whatever the child prints, errors
    // included. start() does not wait for the program to be up, so a test must wait for text or
    // for a sink count before it relies on the child.
    explicit Child(const QStringList& args) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(MAILING_CHILD), args);
    }
    ~Child() { kill(); }
    // Does nothing once the child has ended, so a test may kill it early and the destructor may
    // call this again. The wait matters: when it returns in time, the process is gone and whatever
    // it held has been released.
    void kill() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }
    // Waits for output holding `text`.
    bool waitForOutput(const QString& text, int ms = 60000) {
        // readAll() drains the pipe, so each poll appends to output_ and the search runs over all
        // the text so far. A child that exits also ends the wait, to spare the full timeout; the
        // second contains() then tells "text seen" from "exited without it".
        return waitFor(
            [&] {
                output_ += QString::fromUtf8(process_.readAll());
                return output_.contains(text) || process_.state() == QProcess::NotRunning;
            },
            ms) &&
               output_.contains(text);
    }
    // Returns false if the child still runs after `ms`. The last read comes after the wait, so
    // that output() also has what the child printed just before it ended.
    bool finished(int ms = 120000) {
        const bool done = waitFor([&] { return process_.state() == QProcess::NotRunning; }, ms);
        output_ += QString::fromUtf8(process_.readAll());
        return done;
    }
    QString output() const { return output_; }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QString output_;
};

TEST_F(MailingWindowTest, AGroupMailedByAnotherCopyIsRefusedWhileAnotherGroupRuns) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port())};
    addContacts(6);
    // An interrupted mailing: the other copy's lock keeps the question away.
    db().exec("UPDATE Customers SET ToSend = (ID % 2)");

    // The child takes the lock and then prints "locked". Without waiting for that word the click
    // could come first and find the group free.
    Child other({"lock", "Customers"});
    ASSERT_TRUE(other.waitForOutput("locked")) << other.output().toStdString();
    EXPECT_TRUE(isGroupLocked("Customers"));

    button("tbnSendMessages")->click();
    // There is no wait here: the refusal is decided within click(), so an active run at this point
    // would mean the lock was ignored.
    EXPECT_FALSE(mailing->run().active());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString("Рассылка по этой группе уже идет в другом экземпляре программы."));
    EXPECT_EQ(boxes.shown[0].caption, QString("Ошибка"));
    EXPECT_EQ(count("ToSend = 1"), 3);
    EXPECT_EQ(sink.connections(), 0);

    // Another group of this copy is mailed meanwhile.
    GroupTabs::Hooks hooks;
    // Answers the request for a group name in place of a dialog, so addGroup() can finish without
    // an operator.
    hooks.promptName = [](const QString&, const QString&) { return std::optional<QString>("Вторая"); };
    // These tabs work on the window's own grid and working view, so the group that addGroup()
    // makes current is the one the same button mails next.
    GroupTabs tabs(db(), ctx().views().grid(), ctx().views().working(), ctx().group().columns(), hooks);
    tabs.loadGroupTabs();
    ASSERT_TRUE(tabs.addGroup());
    const QString second = tabs.currentTable();
    ASSERT_NE(second, QString("Customers"));
    addContacts(4, second);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 4);
    EXPECT_EQ(count("Sent = 1", second), 4);

    // The lock goes with the process that held it.
    other.kill();
    // kill() has already waited for the child's end, so the lock can be checked at once. Taking it
    // afterwards shows that the group is usable again, not merely reported as free.
    EXPECT_FALSE(isGroupLocked("Customers"));
    GroupLock mine = lockGroup("Customers");
    EXPECT_TRUE(mine.held());
}

// The child copies' database with `n` contacts "user<i>@example.com".
void createContacts(int n) {
    ContactDatabase database;
    ASSERT_TRUE(database.openDatabase());
    database.ensureBaseTables();
    // The rows go in as one transaction, committed at the end, so the child started later finds
    // the whole group.
    Transaction transaction(database.db());
    Statement insert = database.db().prepare("INSERT INTO Customers (Email, Field0, Field1, Sent) VALUES (?, ?, ?, 0)");
    for (int i = 0; i < n; ++i) {
        insert.bind(1, QString("user%1@example.com").arg(i)).bind(2, QString("Name %1").arg(i));
        insert.bind(3, QString("code%1").arg(i));
        insert.run();
    }
    transaction.commit();
}

// Opens its own connection on every call and appends `where` to the query unchanged. The result is
// empty when the database does not open. As a set it folds duplicates, so its size counts distinct
// addresses.
std::set<std::string> emails(const QString& where) {
    std::set<std::string> found;
    ContactDatabase database;
    if (!database.openDatabase()) return found;
    Statement rows = database.db().prepare("SELECT Email FROM Customers WHERE " + where);
    while (rows.step()) found.insert(rows.text(0).toStdString());
    return found;
}

TEST(MailingKillTest, AKilledRunLosesNoOutcomeAndTheRestartMailsExactlyTheRest) {
    constexpr int kContacts = 600;
    createContacts(kContacts);
    FakeSmtpSink slow([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return std::string("250 OK");
    });
    {
        Child first({"mail", QString::number(slow.port())});
        ASSERT_TRUE(waitFor([&] { return slow.messages() >= 150 || first.process().state() == QProcess::NotRunning; }));
        ASSERT_EQ(first.process().state(), QProcess::Running) << (first.finished(), first.output().toStdString());
        ::kill(static_cast<pid_t>(first.process().processId()), SIGKILL);
        ASSERT_TRUE(first.finished());
        EXPECT_EQ(first.process().exitStatus(), QProcess::CrashExit);
    }

    std::set<std::string> pending;
    qint64 recorded = 0;
    {
        ContactDatabase database;
        ASSERT_TRUE(database.openDatabase());
        EXPECT_EQ(database.db().scalar("PRAGMA integrity_check").toString(), QString("ok"));
        EXPECT_EQ(database.db().scalar("PRAGMA journal_mode").toString(), QString("wal"));
        recorded = database.db().scalar("SELECT count(*) FROM Customers WHERE ToSend = 0 AND Sent = 1").toLongLong();
        EXPECT_GE(recorded, 100);
        EXPECT_LT(recorded, kContacts);
        Statement rows = database.db().prepare("SELECT Email FROM Customers WHERE ToSend = 1");
        while (rows.step()) pending.insert(rows.text(0).toStdString());
        EXPECT_EQ(static_cast<qint64>(pending.size()) + recorded, kContacts);
    }
    // Messages cut off between their final "." and the server's answer are
    // counted as sent by the restart's default answer, not sent again.
    const std::set<std::string> inDoubt = emails(QString("ToSend = 1 AND Sent = %1").arg(kSentInDoubt));
    for (const std::string& e : inDoubt) pending.erase(e);

    FakeSmtpSink again;
    Child second({"mail", QString::number(again.port())});
    ASSERT_TRUE(second.finished()) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains("resume: in doubt " + QString::number(inDoubt.size())))
        << second.output().toStdString();
    // No message box asks about the resume (the empty message's box may come).
    EXPECT_FALSE(second.output().contains("box: Последняя рассылка")) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains("done"));
    const std::vector<std::string> mailed = again.recipients();
    EXPECT_EQ(std::set<std::string>(mailed.begin(), mailed.end()), pending);
    EXPECT_EQ(mailed.size(), pending.size());
    // No contact got the message from both copies.
    std::multiset<std::string> both(mailed.begin(), mailed.end());
    for (const std::string& e : slow.deliveredTo()) both.insert(e);
    for (const std::string& e : both) EXPECT_EQ(both.count(e), 1u) << e;

    ContactDatabase database;
    ASSERT_TRUE(database.openDatabase());
    EXPECT_EQ(database.db().scalar("SELECT count(*) FROM Customers WHERE ToSend = 0 AND Sent = 1").toLongLong(),
              kContacts);
    // The killed run's history row was settled from the rows at the restart:
    // stopped, with what its rows say it sent (those in doubt counted as
    // sent by the restart's answer among them).
    const std::vector<RunRecord> runs = recentRuns(database.db(), "Customers", 10);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].state, RunState::Stopped);
    EXPECT_EQ(runs[1].sent, recorded + static_cast<qint64>(inDoubt.size()));
    EXPECT_EQ(runs[1].failed, 0);
    EXPECT_EQ(runs[0].state, RunState::Finished);
    EXPECT_EQ(runs[0].sent, static_cast<qint64>(pending.size()));
}

TEST(MailingKillTest, AKillWhileTheServerHoldsItsAnswerLeavesTheMessagesInDoubtAndTheDefaultSendsNoDuplicate) {
    createContacts(6);
    FakeSmtpSink holding;
    holding.holdEndOfDataReplies();
    {
        // Four workers: four messages reach their final "." and wait for the answer.
        Child first({"mail", QString::number(holding.port())});
        ASSERT_TRUE(waitFor([&] { return holding.heldReplies() == 4 || first.process().state() == QProcess::NotRunning; }));
        ASSERT_EQ(first.process().state(), QProcess::Running) << (first.finished(), first.output().toStdString());
        ::kill(static_cast<pid_t>(first.process().processId()), SIGKILL);
        ASSERT_TRUE(first.finished());
    }
    const std::set<std::string> inDoubt = emails(QString("ToSend = 1 AND Sent = %1").arg(kSentInDoubt));
    EXPECT_EQ(inDoubt, (std::set<std::string>{"user0@example.com", "user1@example.com", "user2@example.com",
                                              "user3@example.com"}));

    FakeSmtpSink again;
    Child second({"mail", QString::number(again.port())});
    ASSERT_TRUE(second.finished()) << second.output().toStdString();
    const QString out = second.output();
    // One resume box names each of them.
    EXPECT_TRUE(out.contains("resume: in doubt 4 user0@example.com user1@example.com user2@example.com "
                             "user3@example.com\n"))
        << out.toStdString();
    EXPECT_FALSE(out.contains("box: Последняя рассылка")) << out.toStdString();
    EXPECT_FALSE(out.contains("box: Рассылка прервалась")) << out.toStdString();
    EXPECT_TRUE(out.contains("done"));
    const std::vector<std::string> mailed = again.recipients();
    EXPECT_EQ(std::multiset<std::string>(mailed.begin(), mailed.end()),
              (std::multiset<std::string>{"user4@example.com", "user5@example.com"}));
    EXPECT_EQ(emails("ToSend = 0 AND Sent = 1").size(), 6u);
}

TEST(MailingKillTest, AfterAKillTheComposedMessageIsKeptAndTheResumeSendsTheMessageOfTheRun) {
    constexpr int kContacts = 300;
    {
        ContactDatabase database;
        ASSERT_TRUE(database.openDatabase());
        database.ensureBaseTables();
        Transaction transaction(database.db());
        Statement insert = database.db().prepare("INSERT INTO Customers (Email, Field0, Sent) VALUES (?, ?, 0)");
        for (int i = 0; i < kContacts; ++i) {
            insert.bind(1, QString("user%1@example.com").arg(i)).bind(2, QString("Name %1").arg(i));
            insert.run();
        }
        transaction.commit();
    }
    FakeSmtpSink slow([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return std::string("250 OK");
    });
    slow.keepMessages(true);
    {
        Child first({"mail", QString::number(slow.port()), "First ((B))"});
        ASSERT_TRUE(waitFor([&] { return slow.messages() >= 60 || first.process().state() == QProcess::NotRunning; }));
        ASSERT_EQ(first.process().state(), QProcess::Running) << first.output().toStdString();
        ::kill(static_cast<pid_t>(first.process().processId()), SIGKILL);
        ASSERT_TRUE(first.finished());
    }
    // The subject typed before the run is in the settings file, though the
    // window never closed.
    MemoryCredentialStore store;
    EXPECT_EQ(loadSettings(settingsFilePath(), store).message.subject, QString("First ((B))"));

    // The operator types another subject; the resume asks which message to
    // send, and Yes sends the one the run started with.
    FakeSmtpSink again;
    again.keepMessages(true);
    Child second({"mail", QString::number(again.port()), "Second ((B))"});
    ASSERT_TRUE(second.finished()) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains("; message changed")) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains("done"));
    ASSERT_GT(again.messages(), 0);
    std::set<std::string> firstSubjects;
    for (int i = 0; i < kContacts; ++i)
        firstSubjects.insert(encodeHeaderWord(QString("First Name %1").arg(i)).toStdString());
    for (const std::string& text : again.messageData()) {
        const size_t at = text.find("\r\nSubject: ");
        ASSERT_NE(at, std::string::npos);
        const std::string subject = text.substr(at + 11, text.find("\r\n", at + 11) - at - 11);
        EXPECT_TRUE(firstSubjects.count(subject)) << subject;
    }
    ContactDatabase database;
    ASSERT_TRUE(database.openDatabase());
    EXPECT_EQ(database.db().scalar("SELECT count(*) FROM Customers WHERE ToSend = 0 AND Sent = 1").toLongLong(),
              kContacts);
}

// Killed while a message's text was still being written (the server had
// stopped reading it): no final "." went out, so the row is simply not sent,
// never in doubt, and the restart sends it without asking.
TEST(MailingKillTest, AKillWhileTheTextIsBeingWrittenLeavesTheRowNotSent) {
    createContacts(2);
    // Two large files: more than the connection's buffers hold, so that the
    // writes block while the sink reads nothing.
    QTemporaryDir files;
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        const QString path = files.filePath(QString("part%1.bin").arg(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, '\0');
        for (int k = 0; k < block.size(); ++k) block[k] = static_cast<char>((k * 7919 + i) & 0xff);
        for (int m = 0; m < 7; ++m) file.write(block);
        paths << path;
    }
    FakeSmtpSink stalling;
    FakeSmtpSink::DataPlan plan;
    plan.faultAfterLines = 20;
    plan.stallAtFault = true;
    stalling.setDataPlan(plan);
    {
        Child first({"mail", QString::number(stalling.port()), "Offer for ((B))", paths.join(',')});
        ASSERT_TRUE(waitFor([&] { return stalling.stalled() == 2 || first.process().state() == QProcess::NotRunning; }));
        ASSERT_EQ(first.process().state(), QProcess::Running) << (first.finished(), first.output().toStdString());
        ::kill(static_cast<pid_t>(first.process().processId()), SIGKILL);
        ASSERT_TRUE(first.finished());
    }
    EXPECT_EQ(stalling.messages(), 0);
    EXPECT_TRUE(emails(QString("Sent = %1").arg(kSentInDoubt)).empty());
    EXPECT_EQ(emails("ToSend = 1 AND Sent = 0").size(), 2u);

    FakeSmtpSink again;
    Child second({"mail", QString::number(again.port())});
    ASSERT_TRUE(second.finished()) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains("resume: in doubt 0")) << second.output().toStdString();
    EXPECT_EQ(again.messages(), 2);
    EXPECT_EQ(emails("ToSend = 0 AND Sent = 1").size(), 2u);
}

}  // namespace
}  // namespace tarnwick::mailing_ui
