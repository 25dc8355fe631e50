// tarnwick-send as an operator's cron job runs it: the real program against
// the fake SMTP sink on a group of 1,000 contacts, its rows read back from
// the database afterwards.
#include <gtest/gtest.h>

#include "contacts/return_tokens.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QThread>

#include <set>
#include <thread>

#include "base/data_folder.h"
#include "contacts/bounce_marks.h"
#include "contacts/database.h"
#include "contacts/encryption.h"
#include "contacts/groups.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "importexport/delivery_report.h"
#include "mailing/group_lock.h"
#include "mailing/run_history.h"
#include "send/send_command.h"
#include "settings/credential_store.h"
#include "settings/database_credentials.h"
#include "settings/settings_file.h"
#include "support/fake_pop3_mailbox.h"
#include "support/fake_smtp_sink.h"
#include "support/faulty_smtp_server.h"
#include "support/test_ca.h"
#include "transport/result_codes.h"

namespace tarnwick {
namespace {

// Big enough for the stop test to catch a run midway, and a round number for the refusal pattern:
// i % 100 == 7 picks 7, 107 up to 907, which is 10 of the 1,000.
constexpr int kContacts = 1000;

// What one run of the command left behind. An exitCode of -1 stands for a child that did not end
// normally, so a crash cannot pass for one of the command's own codes.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// Holds the test's own connection to the contact database and the child process under test. A test
// fills the rows, saves a settings file that points at a fake server in this process, runs the
// command, and then reads rows and history back through its own connection. The child takes its
// input from the same data folder, so rows and settings must be in place before start().
class SendCommandTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may use db() and group_
    // without checking them.
    void SetUp() override {
        database_ = std::make_unique<ContactDatabase>();
        ASSERT_TRUE(database_->openDatabase()) << database_->lastError().toStdString();
        database_->ensureBaseTables();
        // The command is given the group's name, while the queries below go straight to the table
        // Customers. The tests therefore rely on the first listed group being the one kept in that
        // table.
        group_ = loadGroups(db()).front().groupName;
    }

    // Valid only while database_ holds an object. Tests that reset it to encrypt the file must
    // open a new one before they call db() or count() again.
    SqliteDb& db() { return database_->db(); }

    // `n` contacts user<i>@example.com; those `bad` picks get an address the
    // sink refuses.
    void addContacts(int n, const std::function<bool(int)>& bad = {}) {
        // One transaction around all the inserts, so that 1,000 contacts cost one commit instead
        // of 1,000.
        Transaction transaction(db());
        // Field0 fills ((B)) in the subject and body, Field1 fills ((C)), and Field2, used by the
        // attachment test, fills ((D)). ToSend is not set here: the tests of refused starts count
        // rows with ToSend = 1 and expect none.
        Statement insert = db().prepare(
            QStringLiteral("INSERT INTO Customers (Email, Field0, Field1, Sent) VALUES (?, ?, ?, 0)"));
        // i counts from 0 but the row IDs from 1, so user4 is the row with ID 5; the dry run test
        // depends on that.
        for (int i = 0; i < n; ++i) {
            const QString email = bad && bad(i) ? QStringLiteral("nobody%1@refused.example").arg(i)
                                                : QStringLiteral("user%1@example.com").arg(i);
            insert.bind(1, email).bind(2, QStringLiteral("Name %1").arg(i)).bind(3, QStringLiteral("code%1").arg(i));
            insert.run();
        }
        transaction.commit();
    }

    // Writes a complete settings file with the sink as the last server; the servers in `before`
    // come ahead of it in the list. Whatever an earlier call saved is replaced, which is how a
    // test moves a resumed run to a new sink on another port.
    void saveServerSettings(uint16_t port, const QString& subject = QStringLiteral("Offer for ((B))"),
                            const std::vector<ServerSettings>& before = {}) {
        SettingsState s;
        s.user.email = QStringLiteral("sender@example.com");
        s.user.name = QStringLiteral("Sender");
        s.message.subject = subject;
        s.message.isHtml = false;
        s.message.body = QStringLiteral("Dear ((B)), your code is ((C)).");
        ServerSettings server;
        server.displayName = QStringLiteral("sink");
        server.address = QStringLiteral("127.0.0.1");
        server.port = port;
        // With four threads the messages reach the sink in no fixed order. Tests compare counts,
        // sets or text common to every message, not which contact came first.
        server.threads = 4;
        s.servers = before;
        s.servers.push_back(server);
        // This store lives in the test process alone, so the child could not read a password from
        // it. The sink servers saved here carry none.
        MemoryCredentialStore store;
        saveSettings(settingsFilePath(), s, store);
    }

    // Settings with these servers; a password goes into the file as an
    // operator's own key would (no store takes it here).
    void saveServers(const std::vector<ServerSettings>& servers) {
        // Unlike saveServerSettings, this takes the server list as it is, for tests that need a
        // login, TLS or a quota. Subject and body are the same in both.
        SettingsState s;
        s.user.email = QStringLiteral("sender@example.com");
        s.user.name = QStringLiteral("Sender");
        s.message.subject = QStringLiteral("Offer for ((B))");
        s.message.isHtml = false;
        s.message.body = QStringLiteral("Dear ((B)), your code is ((C)).");
        s.servers = servers;
        // Works on the copies in s.servers, so the caller's list keeps its values. A server
        // without a password keeps passwordInFile as it was.
        for (ServerSettings& server : s.servers)
            if (!server.password.isEmpty()) server.passwordInFile = server.password;
        MemoryCredentialStore none(false);
        saveSettings(settingsFilePath(), s, none);
    }
    // Reads the command's stderr while it runs, until `text` came.
    bool waitForErr(const QString& text, QString& err) {
        // Each read drains the child's stderr into `err`, so a later finish() returns only what
        // came after. Callers that check the whole text must join the two parts. The result is
        // false after two minutes, or once the child no longer runs.
        const QDeadlineTimer deadline(120000);
        while (!err.contains(text)) {
            if (deadline.hasExpired() || process_->state() != QProcess::Running) return false;
            // waitForReadyRead watches the current read channel, which is standard output unless
            // changed. The 100 ms limit makes the loop look at stderr regularly even when nothing
            // arrives on stdout.
            process_->waitForReadyRead(100);
            err += QString::fromLocal8Bit(process_->readAllStandardError());
        }
        return true;
    }

    // The texts as written, whatever the machine's desktop language.
    static QProcessEnvironment russian() {
        // Starts from the inherited environment, so that the child keeps everything else it needs,
        // and replaces only LANGUAGE. The Russian texts the tests look for depend on it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ru"));
        return env;
    }
    // The fixture keeps ownership of the returned process, and the next start() or run() destroys
    // it, so the pointer must not be kept beyond that. The check is an EXPECT because an ASSERT
    // can only be used in a function that returns void.
    QProcess* start(const QStringList& arguments, const QProcessEnvironment& env = russian()) {
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env);
        process_->start(QStringLiteral(TARNWICK_SEND_EXE), arguments);
        EXPECT_TRUE(process_->waitForStarted(30000));
        return process_.get();
    }
    // Waits up to five minutes for the child. QProcess buffers both streams while it waits, so a
    // child that prints a lot does not block on a full pipe, and the output can be read afterwards
    // in one piece.
    Result finish() {
        Result r;
        EXPECT_TRUE(process_->waitForFinished(300000)) << "tarnwick-send did not end";
        // exitCode() means something only after a normal exit; a child killed by a signal is
        // reported as -1.
        r.exitCode = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
        r.out = QString::fromLocal8Bit(process_->readAllStandardOutput());
        r.err = QString::fromLocal8Bit(process_->readAllStandardError());
        return r;
    }
    // Returns only after the child has ended, so the rows, the history and the sink's counters no
    // longer change when a test reads them.
    Result run(const QStringList& arguments, const QProcessEnvironment& env = russian()) {
        start(arguments, env);
        return finish();
    }
    QStringList groupArgs() const { return {QStringLiteral("--group"), group_}; }

    // `where` goes into the SQL text as it is, quotes included, so it must be a complete
    // condition. The query runs on the test's own connection and sees what the child has
    // committed.
    qint64 count(const QString& where) {
        return db().scalar(QStringLiteral("SELECT count(*) FROM Customers WHERE ") + where).toLongLong();
    }

    // Members are destroyed in reverse order. If an assertion ends a test early, process_ goes
    // first, and its destructor kills a child still running before the test's database connection
    // closes.
    std::unique_ptr<ContactDatabase> database_;
    std::unique_ptr<QProcess> process_;
    QString group_;
};

// Gives the sink's answer for one address. 550 is a permanent refusal, so such a contact ends as
// failed, while the rest of the group is accepted.
std::string refuseDomain(const std::string& address) {
    return address.find("@refused.example") != std::string::npos ? "550 no such user" : "250 OK";
}

TEST_F(SendCommandTest, MailsTheGroupAndWritesEveryOutcomeIntoItsRow) {
    // Ten contacts, 7, 107 up to 907, get a refused address, which leaves 990 messages for the
    // sink.
    addContacts(kContacts, [](int i) { return i % 100 == 7; });
    testsupport::FakeSmtpSink sink(refuseDomain);
    saveServerSettings(sink.port());

    // Names the folder the test itself uses, so the option must lead to the same database and
    // settings that the other tests reach without it.
    const Result r = run(groupArgs() + QStringList{QStringLiteral("--data-dir"), dataFolderPath()});
    EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err.toStdString();
    EXPECT_EQ(sink.messages(), kContacts - 10);
    // As the window's run writes them: delivered rows Sent 1 without an
    // error, refused ones Sent 0 with the reason; nothing left pending.
    EXPECT_EQ(count(QStringLiteral("Sent = 1 AND SendError IS NULL AND SentDate IS NOT NULL")), kContacts - 10);
    EXPECT_EQ(count(QStringLiteral("Sent = 0 AND SendError <> '' AND Email LIKE '%refused.example'")), 10);
    EXPECT_EQ(count(QStringLiteral("ToSend = 1")), 0);
    // Every delivered message was personalised for its contact; a subject
    // of plain ASCII goes out as it is, not as an encoded word.
    const std::vector<std::string> data = sink.messageData();
    // Stops the test here if nothing arrived, because front() on an empty vector is undefined.
    ASSERT_FALSE(data.empty());
    EXPECT_NE(data.front().find("your code is code"), std::string::npos);
    // The leading line break ties the match to the start of a header line, so the same words
    // inside the body would not satisfy it.
    EXPECT_NE(data.front().find("\r\nSubject: Offer for Name "), std::string::npos);
    EXPECT_EQ(data.front().find("=?"), std::string::npos);
    // The refused addresses are marked bounced, with the server's words.
    EXPECT_EQ(count(QStringLiteral("BounceMark = 1 AND BounceStatus = '550' AND BounceReason = '550 no such user'")), 10);

    // The run is in the history, told as the command's.
    const std::vector<RunRecord> runs = recentRuns(db(), QStringLiteral("Customers"), 5);
    // Fatal, because the checks below index runs[0].
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].origin, RunOrigin::Command);
    EXPECT_EQ(runs[0].state, RunState::Finished);
    EXPECT_EQ(runs[0].sent, kContacts - 10);
    EXPECT_EQ(runs[0].failed, 10);
    EXPECT_EQ(runs[0].failedByCode.value(18), 10);  // 550: no such user
    EXPECT_FALSE(runs[0].endedAt.isEmpty());
    EXPECT_EQ(runs[0].servers, QStringLiteral("sink"));

    // The report of that run, one line per contact, the refused ones said so.
    const QString report = dataFolderPath() + QStringLiteral("report.csv");
    // Writing a report is a separate call that sends nothing. Its exit code speaks of the report
    // alone: it is kExitAllSent although ten contacts of the reported run failed.
    const Result written = run(groupArgs() + QStringList{QStringLiteral("--report"), report});
    EXPECT_EQ(written.exitCode, kExitAllSent) << written.err.toStdString();
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The empty piece after the last line break is dropped, so 1,000 contacts and the heading give
    // 1,001 lines.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kContacts + 1);
    EXPECT_EQ(lines[0], deliveryReportHeadings().join(QLatin1Char(',')));
    EXPECT_TRUE(lines[8].startsWith(QStringLiteral("nobody7@refused.example,Name 7,")));
    EXPECT_TRUE(lines[8].contains(QStringLiteral("550 no such user")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("user0@example.com,Name 0,")));
}

// A port on which nothing listens: bound, then closed again.
uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // sin_port stays 0 from the empty braces, so bind lets the system pick a free port and
    // getsockname reads back which one it was. listen is never called, so a connection to that
    // port is refused.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port comes back in network byte order, while the settings want it in the host's.
    return ntohs(address.sin_port);
}

// The history names the servers that carried messages, not every server of
// the list: one that cannot be reached is left out.
TEST_F(SendCommandTest, HistoryNamesOnlyTheServersThatCarriedMessages) {
    addContacts(50);
    testsupport::FakeSmtpSink sink;
    ServerSettings unreachable;
    unreachable.displayName = QStringLiteral("unreachable");
    unreachable.address = QStringLiteral("127.0.0.1");
    unreachable.port = closedPort();
    unreachable.threads = 1;
    // The dead server stands ahead of the sink in the list, so a history that simply copied the
    // list, or its first entry, would fail the check below.
    saveServerSettings(sink.port(), QStringLiteral("Offer for ((B))"), {unreachable});

    const Result r = run(groupArgs());
    // Both codes are accepted: whether the messages first tried on the dead server end as failed
    // is not what this test decides.
    EXPECT_TRUE(r.exitCode == kExitAllSent || r.exitCode == kExitSomeFailed) << r.err.toStdString();
    const std::vector<RunRecord> runs = recentRuns(db(), QStringLiteral("Customers"), 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GT(runs[0].sent, 0);
    EXPECT_EQ(runs[0].servers, QStringLiteral("sink"));
}

// Goes through a whole stop and resume on one sink, so the addresses it collected at the end cover
// both parts of the run and show a contact mailed twice.
TEST_F(SendCommandTest, StopsOnSigtermWithTheOutcomesRecordedAndAResumeSendsTheRestOnce) {
    addContacts(kContacts);
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());

    QProcess* process = start(groupArgs());
    const QDeadlineTimer deadline(120000);
    // The sink answers on its own while this loop only watches its counter. A hundred messages
    // prove that the run is well under way and leave up to 900 for the stop to cut off.
    while (sink.messages() < 100 && !deadline.hasExpired() && process->state() == QProcess::Running)
        QThread::msleep(5);
    ASSERT_GE(sink.messages(), 100);
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    const Result stopped = finish();
    EXPECT_EQ(stopped.exitCode, kExitStopped) << stopped.err.toStdString();
    // Read only after the child has ended, when no further message can arrive. With 140 delivered,
    // for example, the rows must show 140 sent, none at -1 and 860 still pending.
    const qint64 delivered = sink.messages();
    // Without a remainder there would be nothing to resume, and the second half of the test would
    // check nothing.
    ASSERT_LT(delivered, kContacts) << "the run ended before the stop reached it";
    // Every message the sink took is recorded as sent; none is left in doubt.
    EXPECT_EQ(count(QStringLiteral("Sent = 1")), delivered);
    EXPECT_EQ(count(QStringLiteral("Sent = -1")), 0);
    EXPECT_EQ(count(QStringLiteral("ToSend = 1")), kContacts - delivered);

    const Result resumed = run(groupArgs() + QStringList{QStringLiteral("--resume")});
    EXPECT_EQ(resumed.exitCode, kExitAllSent) << resumed.err.toStdString();
    EXPECT_EQ(count(QStringLiteral("Sent = 1")), kContacts);
    const std::vector<std::string> to = sink.deliveredTo();
    EXPECT_EQ(static_cast<int>(to.size()), kContacts);
    // The list has 1,000 entries and so does the set made from it, so no address occurs twice and
    // none is missing.
    EXPECT_EQ(std::set<std::string>(to.begin(), to.end()).size(), static_cast<size_t>(kContacts))
        << "a contact got the message twice";

    const std::vector<RunRecord> runs = recentRuns(db(), QStringLiteral("Customers"), 5);
    // The newest run comes first: runs[0] is the resumed one and runs[1] the one that was stopped.
    // The resume is a record of its own, not a continuation of the old one.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].state, RunState::Stopped);
    EXPECT_TRUE(runs[0].resumed);
    EXPECT_EQ(runs[0].state, RunState::Finished);
    // The report of the resumed run covers the contacts of both parts.
    EXPECT_EQ(lastRunReport(db(), QStringLiteral("Customers")).size(), static_cast<size_t>(kContacts));

    // Nothing left to resume: a clear refusal.
    const Result nothing = run(groupArgs() + QStringList{QStringLiteral("--resume")});
    EXPECT_EQ(nothing.exitCode, kExitNotStarted);
    EXPECT_FALSE(nothing.err.isEmpty());
}

// A relay that refuses our login, or one that is down: the run stops with
// the server's words on stderr and the exit code of its own, and no
// contact's row changes, so that a later run sends them all.
TEST_F(SendCommandTest, ServersThatRefuseUsStopTheRunWithTheirOwnExitCodeAndTouchNoRow) {
    addContacts(3);
    // This server fails at the login step with a permanent reply, which is replaced by a text the
    // test can recognise on stderr.
    testsupport::FaultySmtpServer refusing(testsupport::FaultySmtpServer::Step::Auth,
                                           testsupport::FaultySmtpServer::Fault::Permanent);
    refusing.setPermanentReply("535 5.7.8 Error: authentication failed: bad credentials");
    ServerSettings login;
    login.displayName = QStringLiteral("relay");
    login.address = QStringLiteral("127.0.0.1");
    login.port = refusing.port();
    login.threads = 2;
    login.useTLS = true;
    login.login = QStringLiteral("me");
    login.password = QStringLiteral("wrong");
    // Starts as a copy of the first server, then drops TLS and the login, so that the closed port
    // is the only thing that can fail.
    ServerSettings down = login;
    down.port = closedPort();
    down.useTLS = false;
    down.login.clear();
    down.password.clear();
    // `said` is what stderr must contain: the server's own reply in the first case, the command's
    // text for a failed connection in the second.
    const struct {
        const char* name;
        ServerSettings server;
        const char* said;
    } cases[] = {{"login refused", login, "535 5.7.8 Error: authentication failed: bad credentials"},
                 {"relay down", down, "Ошибка соединения"}};
    QProcessEnvironment env = russian();
    // Lets the child verify the certificate of the refusing server against the test's own
    // authority. Without it the TLS handshake would fail and the run would never get as far as the
    // login.
    env.insert(QStringLiteral("SSL_CERT_FILE"), QString::fromStdString(testsupport::TestCa::instance().caCertFile));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the rows back before each case as contacts still pending from an earlier failure.
        // The date, time and error are values no new run would write, so any touch by the command
        // shows in the count below.
        db().exec(QStringLiteral("UPDATE Customers SET ToSend = 1, Sent = 0, SentDate = '2026-02-01', "
                                 "SentTime = '09:00:00', SendError = 'earlier'"));
        saveServers({c.server});
        const Result r = run(groupArgs(), env);
        EXPECT_EQ(r.exitCode, kExitServersRefused) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Других серверов нет: рассылка остановлена."))) << r.err.toStdString();
        // A row counts only if all five columns still hold the old values, so 3 means that no
        // contact was changed, not even its error text.
        EXPECT_EQ(count(QStringLiteral("ToSend = 1 AND Sent = 0 AND SentDate = '2026-02-01' AND SentTime = '09:00:00' "
                                       "AND SendError = 'earlier'")),
                  3);
    }
    // There are three contacts but at most two connections, one for each of the server's two
    // threads: a refused login is not tried again for every contact. The second case uses another
    // port and adds none here.
    EXPECT_LE(refusing.connections(), 2);
    EXPECT_EQ(refusing.messages(), 0);
}

// A stop that comes before the first outcome leaves every row pending: that
// is a run to go on with. The entries it cut short are no failures.
TEST_F(SendCommandTest, AStopBeforeTheFirstOutcomeIsResumed) {
    addContacts(3);
    // An empty reply makes the sink hold the client waiting, and stalled() counts those clients.
    // No message can get an outcome while it does.
    testsupport::FakeSmtpSink stalling([](const std::string&) { return std::string(); });
    saveServerSettings(stalling.port());
    QProcess* process = start(groupArgs());
    const QDeadlineTimer deadline(120000);
    // Three contacts on four threads can all wait at the same time, so the count can reach 3.
    // waitForFinished(10) serves as the pause and also lets QProcess notice if the child has
    // ended.
    while (stalling.stalled() < 3 && !deadline.hasExpired() && process->state() == QProcess::Running)
        process->waitForFinished(10);
    ASSERT_EQ(stalling.stalled(), 3);
    // Two signals (the second once the first was taken: signals do not
    // queue): the second cuts the messages waiting for the server short.
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    QString err;
    // This text shows that the first signal has been handled. A second one sent before that could
    // merge with it, and the run would go on waiting for the stalled replies.
    ASSERT_TRUE(waitForErr(QStringLiteral("Рассылка останавливается"), err)) << err.toStdString();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    // waitForErr has already taken the first part of stderr, so it is put back in front to make
    // failure messages show everything.
    Result stopped = finish();
    stopped.err.prepend(err);
    EXPECT_EQ(stopped.exitCode, kExitStopped) << stopped.err.toStdString();
    // The cut-off messages leave their rows exactly as pending as before, which is what lets the
    // resume below find all three.
    EXPECT_EQ(count(QStringLiteral("ToSend = 1 AND Sent = 0")), 3) << stopped.err.toStdString();
    std::vector<RunRecord> runs = recentRuns(db(), QStringLiteral("Customers"), 5);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].state, RunState::Stopped);
    EXPECT_EQ(runs[0].failed, 0) << stopped.err.toStdString() << stopped.out.toStdString();
    EXPECT_FALSE(runs[0].failedByCode.contains(16));

    // The resumed run needs a server that answers. The new sink has its own port, so the settings
    // must be saved again before the command starts.
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());
    const Result resumed = run(groupArgs() + QStringList{QStringLiteral("--resume")});
    EXPECT_EQ(resumed.exitCode, kExitAllSent) << resumed.err.toStdString();
    EXPECT_EQ(sink.messages(), 3);
    EXPECT_EQ(count(QStringLiteral("ToSend = 0 AND Sent = 1")), 3);
    runs = recentRuns(db(), QStringLiteral("Customers"), 5);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].resumed);
}

// A run at its server's quota says once on stderr until when it waits, and
// its progress line says it waits instead of a time left.
TEST_F(SendCommandTest, AQuotaWaitIsSaidOnceWithTheTimeTheRunGoesOn) {
    addContacts(3);
    testsupport::FakeSmtpSink sink;
    ServerSettings limited;
    limited.displayName = QStringLiteral("sink");
    limited.address = QStringLiteral("127.0.0.1");
    limited.port = sink.port();
    limited.threads = 2;
    // One message uses up the hour, so with three contacts the run must wait after the first and
    // cannot finish during the test.
    limited.maxPerHour = 1;
    saveServers({limited});
    start(groupArgs());
    QString err;
    ASSERT_TRUE(waitForErr(QStringLiteral("Рассылка продолжится"), err)) << err.toStdString();
    ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
    const Result r = finish();
    // The two parts are joined before counting, so that a notice repeated after the first one was
    // seen would be found as well.
    err += r.err;
    EXPECT_EQ(r.exitCode, kExitStopped) << err.toStdString();
    EXPECT_EQ(err.count(QStringLiteral("Рассылка продолжится")), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("все серверы отправили столько сообщений, сколько им позволено")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("ждет квоты сервера до"))) << r.out.toStdString();
    // The stop ends the wait without sending more: only the message within the quota went out.
    EXPECT_EQ(sink.messages(), 1);
}

// A run outside its send window (the saved settings' hours, by the
// desktop's clock) sends nothing, says once until when it waits, and its
// progress line says it waits for the window; a stop leaves the rows pending.
TEST_F(SendCommandTest, ASendWindowWaitIsSaidOnceAndSendsNothingBeforeItOpens) {
    addContacts(3);
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());
    {
        MemoryCredentialStore store;
        // Loads what saveServerSettings has just written and changes only the window, so that the
        // server and the message stay in the file.
        SettingsState s = loadSettings(settingsFilePath(), store);
        // Two hours from now for an hour: shut now, whenever the test runs.
        const QTime now = QTime::currentTime();
        s.sendWindow.enabled = true;
        // Minutes since midnight, wrapped at 1,440. At 23:30 this gives (1410 + 120) % 1440 = 90,
        // a window from 01:30 to 02:30. At 21:50 it gives 1430 to 50, a window that runs past
        // midnight.
        s.sendWindow.fromMinutes = (now.hour() * 60 + now.minute() + 120) % (24 * 60);
        s.sendWindow.toMinutes = (s.sendWindow.fromMinutes + 60) % (24 * 60);
        saveSettings(settingsFilePath(), s, store);
    }
    start(groupArgs());
    QString err;
    ASSERT_TRUE(waitForErr(QStringLiteral("ни у одного из оставшихся контактов сейчас не время для писем"), err))
        << err.toStdString();
    ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
    const Result r = finish();
    err += r.err;
    EXPECT_EQ(r.exitCode, kExitStopped) << err.toStdString();
    // The general notice that the run will go on is counted over the whole of stderr, so the
    // reason and the time must come once, not with every check of the clock.
    EXPECT_EQ(err.count(QStringLiteral("Рассылка продолжится")), 1) << err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("ждет окна отправки до"))) << r.out.toStdString();
    EXPECT_EQ(sink.messages(), 0);
    EXPECT_EQ(count(QStringLiteral("ToSend = 1")), 3);
}

// A database file another program holds: the operator reads what holds it
// and what to do, never the engine's own words.
TEST_F(SendCommandTest, ABusyDatabaseIsToldInTheOperatorsWords) {
    addContacts(3);
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());
    // The test's own connection takes the exclusive lock and keeps it while the child runs. The
    // update after it sets a column to its own value, so no data changes, and the rollback ends
    // the transaction.
    db().exec(QStringLiteral("BEGIN EXCLUSIVE"));
    db().exec(QStringLiteral("UPDATE Customers SET Field1 = Field1"));
    const Result r = run(groupArgs());
    // Released before the checks, so that the test's connection is out of the transaction whatever
    // they find.
    db().exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(r.exitCode, kExitNotStarted) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("занят"))) << r.err.toStdString();
    // The message must also say how long the command waited for the file before it gave up.
    EXPECT_TRUE(r.err.contains(QStringLiteral("(5 с)"))) << r.err.toStdString();
    // "locked" is the word SQLite uses in its own error text, so it stands here for a message
    // passed on untranslated.
    EXPECT_FALSE(r.err.contains(QStringLiteral("locked"))) << r.err.toStdString();
    EXPECT_EQ(sink.connections(), 0);
}

TEST_F(SendCommandTest, RefusesAGroupWhoseLockIsHeldAndTouchesNoRow) {
    addContacts(kContacts);
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());
    // The lock goes by the table's name, not by the group's display name, and belongs to this
    // process until the test ends. The child must therefore see a lock held by another process.
    GroupLock lock = lockGroup(QStringLiteral("Customers"));
    ASSERT_TRUE(lock.held());

    const Result r = run(groupArgs());
    EXPECT_EQ(r.exitCode, kExitNotStarted);
    EXPECT_TRUE(r.err.contains(QStringLiteral("уже идет"))) << r.err.toStdString();
    EXPECT_EQ(sink.connections(), 0);
    // ToSend must not be set either: the lock has to be checked before the run marks the group's
    // rows as pending.
    EXPECT_EQ(count(QStringLiteral("ToSend = 1 OR Sent <> 0")), 0);
}

TEST_F(SendCommandTest, DryRunPersonalisesEveryMessageAndConnectsToNothing) {
    addContacts(kContacts);
    // One contact whose address would break the header: its message fails.
    db().exec(QStringLiteral("UPDATE Customers SET Email = Email || char(10) || 'Bcc: x@y' WHERE ID = 5"));
    // The sink is there only to prove that nobody connects; the dry run builds its messages from
    // the same saved settings as a real run.
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());

    const Result r = run(groupArgs() + QStringList{QStringLiteral("--dry-run")});
    EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err.toStdString();
    EXPECT_EQ(sink.connections(), 0);
    // user4 is the row with ID 5, whose address was broken above. The output must name the contact
    // that failed and also give the number of messages that could be built, 999.
    EXPECT_TRUE(r.out.contains(QStringLiteral("user4@example.com"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QString::number(kContacts - 1))) << r.out.toStdString();
    EXPECT_EQ(count(QStringLiteral("ToSend = 1 OR Sent <> 0 OR SentDate IS NOT NULL")), 0);
    // A dry run leaves no trace: neither a changed row nor an entry in the history that a later
    // resume or report could pick up.
    EXPECT_TRUE(recentRuns(db(), QStringLiteral("Customers"), 5).empty());
}

// Each contact gets the file its column D names from one folder; a contact
// whose file is missing, or whose value is a path, is not sent, with the
// result code and text of its own, and the run goes on. The dry run counts
// them first.
TEST_F(SendCommandTest, EachContactGetsItsOwnFileAndOneWithoutItIsNotSent) {
    constexpr int kOwn = 40;
    addContacts(kOwn);
    const QString folder = dataFolderPath() + QStringLiteral("invoices");
    ASSERT_TRUE(QDir().mkpath(folder));
    // This file exists and can be read. Contacts 5 and 6 are therefore turned away because their
    // value is a path, not because the file is missing.
    QFile outside(dataFolderPath() + QStringLiteral("outside.pdf"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("outside");
    outside.close();
    for (int i = 0; i < kOwn; ++i) {
        // Contacts 3 and 4 have no file; 5 names a file outside by "..", 6 by its absolute path.
        QString name = QStringLiteral("inv%1.pdf").arg(i);
        if (i == 5) name = QStringLiteral("../outside.pdf");
        if (i == 6) name = outside.fileName();
        // scalar is used here because it takes bound values; the update returns nothing of
        // interest. Field2 is the column that ((D)) stands for.
        db().scalar(QStringLiteral("UPDATE Customers SET Field2 = ? WHERE Email = ?"),
                    {name, QStringLiteral("user%1@example.com").arg(i)});
        // Contacts 5 and 6 do get an inv file in the folder, but their column names something
        // else, so a run that sent that file to them would show in the message count.
        if (i == 3 || i == 4) continue;
        QFile file(folder + QStringLiteral("/inv%1.pdf").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("invoice of contact ") + QByteArray::number(i));
    }
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());
    {
        MemoryCredentialStore store;
        SettingsState s = loadSettings(settingsFilePath(), store);
        // The column is filled in as part of the attachment's path: for contact 12 the result is
        // inv12.pdf in the folder.
        s.message.attachments = {folder + QStringLiteral("/((D))")};
        saveSettings(settingsFilePath(), s, store);
    }

    const Result dry = run(groupArgs() + QStringList{QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.exitCode, kExitSomeFailed) << dry.err.toStdString();
    EXPECT_EQ(sink.connections(), 0);
    // The four are contacts 3 and 4 without a file, and 5 and 6 with a path as their value.
    EXPECT_TRUE(dry.out.contains(QStringLiteral("Контактов без своего файла вложения: 4"))) << dry.out.toStdString();
    EXPECT_TRUE(dry.out.contains(QStringLiteral("user3@example.com"))) << dry.out.toStdString();

    const Result r = run(groupArgs());
    EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.err.toStdString();
    EXPECT_EQ(sink.messages(), kOwn - 4);
    EXPECT_EQ(count(QStringLiteral("Sent = 1")), kOwn - 4);
    EXPECT_EQ(count(QStringLiteral("Sent = 0 AND SendError LIKE 'Файл вложения «inv3.pdf» не найден%'")), 1);
    // All four are finished with an error and no longer pending, so a later run without options
    // does not pick them up again.
    EXPECT_EQ(count(QStringLiteral("Sent = 0 AND SendError LIKE 'Файл вложения%' AND ToSend = 0")), 4);
    const std::vector<RunRecord> runs = recentRuns(db(), QStringLiteral("Customers"), 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].failedByCode.value(rcContactFileMissing), 4);
    // Every message carries its own contact's file and no other.
    int own = 0;
    for (const std::string& message : sink.messageData()) {
        const auto to = message.find("user");
        ASSERT_NE(to, std::string::npos);
        const std::string number = message.substr(to + 4, message.find('@', to) - to - 4);
        // The comparison adds 1 for a match and 0 otherwise, so `own` reaches 36 only if each
        // message names its own file.
        own += message.find("inv" + number + ".pdf") != std::string::npos;
        EXPECT_EQ(message.find("outside"), std::string::npos);
    }
    EXPECT_EQ(own, kOwn - 4);
}

TEST_F(SendCommandTest, LimitSendsPartOfTheGroupAndLeavesTheRestForTheNextRun) {
    addContacts(50);
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());

    const Result first = run(groupArgs() + QStringList{QStringLiteral("--limit"), QStringLiteral("20")});
    // Reaching the limit is no failure: the exit code is that of a complete run although 30
    // contacts are still pending.
    EXPECT_EQ(first.exitCode, kExitAllSent) << first.err.toStdString();
    EXPECT_EQ(sink.messages(), 20);
    EXPECT_EQ(count(QStringLiteral("ToSend = 1")), 30);
    // Without an option the next run goes on where this one left off.
    const Result second = run(groupArgs());
    EXPECT_EQ(second.exitCode, kExitAllSent) << second.err.toStdString();
    // The sink counts over both runs, so 50 means that the second one sent just the 30 left over.
    EXPECT_EQ(sink.messages(), 50);
    EXPECT_EQ(count(QStringLiteral("Sent = 1")), 50);
}

TEST_F(SendCommandTest, KeepsTheOutcomesOfTheListedRunsOnlyAndForgetsADeletedGroupsRuns) {
    addContacts(5);
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());
    for (int i = 0; i < 12; ++i) {
        // --restart makes contacts that were already sent count again; without it the second round
        // would find nobody left to mail.
        const Result r = run(groupArgs() + QStringList{QStringLiteral("--restart")});
        ASSERT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();
    }
    EXPECT_EQ(recentRuns(db(), QStringLiteral("Customers"), 100).size(), 12u);
    // Run 12 pruned before it began: runs 1 and 2 lost their outcomes.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM MailingRunOutcomes")).toLongLong(), 10 * 5);
    // The outcomes of runs 3 to 12 remain, ten runs of five contacts each, hence 50 rows. The list
    // of runs itself still has all 12 entries.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT min(RunID) FROM MailingRunOutcomes")).toLongLong(), 3);
    EXPECT_EQ(lastRunReport(db(), QStringLiteral("Customers")).size(), 5u);

    forgetRunHistory(db(), QStringLiteral("Customers"));
    EXPECT_TRUE(recentRuns(db(), QStringLiteral("Customers"), 100).empty());
    // Forgetting the group must remove the outcomes together with the runs, or rows without a run
    // would stay behind.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM MailingRunOutcomes")).toLongLong(), 0);
}

TEST_F(SendCommandTest, RefusesWhatCannotStart) {
    addContacts(3);
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());
    struct Case {
        QStringList arguments;
        const char* said;
    };
    // Each case must fail before a run begins, with a text that tells the reason. The report case
    // also needs a group that was never mailed, so no case before it may start a run. A password
    // as an option is refused as unknown, whatever its value.
    const std::vector<Case> cases = {
        {{QStringLiteral("--group"), QStringLiteral("No such group")}, "не найдена"},
        {{QStringLiteral("--group"), group_, QStringLiteral("--resume"), QStringLiteral("--restart")}, "исключают"},
        {{QStringLiteral("--group"), group_, QStringLiteral("--limit"), QStringLiteral("0")}, "положительное"},
        {{QStringLiteral("--group"), group_, QStringLiteral("--data-dir"), dataFolderPath() + QStringLiteral("none")},
         "Нет базы данных"},
        {{QStringLiteral("--group"), group_, QStringLiteral("--report"), QStringLiteral("x.csv")}, "еще не рассылалась"},
        {{QStringLiteral("--password"), QStringLiteral("secret")}, "Неизвестный параметр"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exitCode, kExitNotStarted) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
    }
    // One sink serves all the cases, so this single check covers every one of them.
    EXPECT_EQ(sink.connections(), 0);
}

// A server's reply is the outside's text: its escape sequences reach the
// operator's terminal only as "\x1b" and the like.
TEST_F(SendCommandTest, EscapeSequencesOfAServersReplyArePrintedAsText) {
    addContacts(40, [](int i) { return i % 2 == 1; });
    // The reply holds a sequence that sets the window title, ended by \x07, then one that clears
    // the screen, and at last U+009B, a control character that opens a sequence by itself and is
    // C2 9B in UTF-8. The literal is split before "1m" because a hex escape would otherwise take
    // the 1 as a further digit.
    testsupport::FakeSmtpSink sink(
        [](const std::string&) { return std::string("550 5.7.1 \x1b]0;owned\x07\x1b[2Jblocked\xc2\x9b" "1m"); });
    saveServerSettings(sink.port());
    const Result r = run(groupArgs());
    // The doubled backslashes stand for single ones in the output: each control character appears
    // as a visible backslash, x and two digits, and the printable rest of the reply is unchanged.
    EXPECT_TRUE(r.err.contains(QStringLiteral("550 5.7.1 \\x1b]0;owned\\x07\\x1b[2Jblocked\\x9b1m")))
        << r.err.toStdString();
    // Both streams are checked, since server text must not reach the terminal raw through either.
    for (const QString& text : {r.out, r.err}) {
        EXPECT_FALSE(text.contains(QChar(0x1b)));
        EXPECT_FALSE(text.contains(QChar(0x07)));
        EXPECT_FALSE(text.contains(QChar(0x9b)));
    }
}

TEST_F(SendCommandTest, VersionAnswersLikeTheWindowsProgram) {
    for (const char* option : {"--version", "-v"}) {
        const Result r = run({QString::fromLatin1(option)});
        EXPECT_EQ(r.exitCode, 0) << option;
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("tarnwick-send "))) << r.out.toStdString();
        // Together with the count below this means exactly one line, ended by a line break, so
        // that a script can read the answer whole.
        EXPECT_TRUE(r.out.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1);
        EXPECT_TRUE(r.err.isEmpty());
    }
}

TEST_F(SendCommandTest, SpeaksTheDesktopsLanguage) {
    addContacts(3);
    struct Case {
        const char* variable;
        const char* value;
    };
    // Each of the variables the window reads, alone, names English.
    for (const Case& c : {Case{"LANGUAGE", "en"}, Case{"LC_ALL", "en_GB.UTF-8"}, Case{"LC_MESSAGES", "en_US.UTF-8"},
                          Case{"LANG", "en_US.UTF-8"}}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All four variables are removed first. Otherwise one inherited from the machine could
        // decide the language, and the case would prove nothing about the variable it sets.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env.remove(QString::fromLatin1(name));
        env.insert(QString::fromLatin1(c.variable), QString::fromLatin1(c.value));
        const Result help = run({QStringLiteral("--help")}, env);
        EXPECT_EQ(help.exitCode, 0) << c.variable;
        EXPECT_TRUE(help.out.contains(QStringLiteral("Exit codes: 0 all sent"))) << c.variable << help.out.toStdString();
        // An error message is checked besides the help, so that both stdout and stderr are seen to
        // follow the language.
        const Result refused = run({QStringLiteral("--group"), QStringLiteral("No such group")}, env);
        EXPECT_EQ(refused.exitCode, kExitNotStarted);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("not found"))) << c.variable << refused.err.toStdString();
    }
    // Uses the default environment with LANGUAGE set to ru, as the counterpart to the English
    // cases.
    const Result russianHelp = run({QStringLiteral("--help")});
    EXPECT_TRUE(russianHelp.out.contains(QStringLiteral("Коды выхода"))) << russianHelp.out.toStdString();
}

TEST_F(SendCommandTest, ProcessBouncesMarksTheBouncedContactAndLeavesOtherMailInTheMailbox) {
    addContacts(3);
    // The report comes back to the envelope sender that carried user1's token.
    const qint64 id = db().scalar("SELECT ID FROM Customers WHERE Email = 'user1@example.com'").toLongLong();
    // The token is made from this database and names the table and the row, so the command can
    // find the contact from the address the report came back to.
    const std::string token = ReturnTokens::forDatabase(db()).make({"Customers", id, 9000}).toStdString();
    // A delivery report in two parts: a text for people and a delivery-status part with the failed
    // recipient, the status 5.1.1 and the server's words. The token stands after the plus sign in
    // Delivered-To.
    const std::string report =
        "Delivered-To: sender+" + token + "@example.com\r\n"
        "From: MAILER-DAEMON@mx.example.com\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
        "Subject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nNot delivered.\r\n"
        "--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.com\r\n\r\n"
        "Final-Recipient: rfc822; user1@example.com\r\nAction: failed\r\nStatus: 5.1.1\r\n"
        "Diagnostic-Code: smtp; 550 5.1.1 no such user\r\n\r\n--b--\r\n";
    // An ordinary letter in the same mailbox. It carries no token and no delivery status, so the
    // command must leave it there.
    const std::string reply = "From: someone@example.com\r\nTo: sender@example.com\r\nSubject: Hello\r\n\r\nHi!\r\n";
    testsupport::FakePop3Mailbox mailbox({report, reply}, "bounces", "pop-secret");
    SettingsState s;
    s.bounceMailbox.host = QStringLiteral("127.0.0.1");
    s.bounceMailbox.port = mailbox.port();
    s.bounceMailbox.useSSL = false;  // the fake mailbox speaks plain POP3
    s.bounceMailbox.login = QStringLiteral("bounces");
    s.passwordsInDatabase = true;
    MemoryCredentialStore store;
    saveSettings(settingsFilePath(), s, store);

    // No credential store answers in the child: without its password the
    // mailbox is not even asked, and the operator is told why.
    Result r = run({QStringLiteral("--process-bounces")});
    EXPECT_EQ(r.exitCode, kExitNotStarted);
    EXPECT_TRUE(r.err.contains(QStringLiteral("не задан пароль"))) << r.err.toStdString();
    // Both messages are still in the mailbox, and no contact is marked, so the failed start had no
    // effect.
    EXPECT_EQ(mailbox.remaining().size(), 2u);
    EXPECT_EQ(count("BounceMark = 1"), 0);

    // Kept in the encrypted database, the password reaches the command.
    database_.reset();
    // Answers the question for the database password when the test reopens the file below. It
    // hands over the key made from the password, and true means that an answer was given.
    const auto key = [](QByteArray& password) {
        password = passwordKey(QStringLiteral("s3cret"));
        return true;
    };
    {
        // A connection of its own, closed at the end of this block, so that the child afterwards
        // opens an encrypted file nobody else is using.
        ContactDatabase database;
        ASSERT_TRUE(database.openDatabase());
        // changeEncryption returns an error text, so an empty one means success. The callback
        // gives the new settings: encryption on, with this password.
        ASSERT_TRUE(changeEncryption(database, [](bool) {
                        return std::optional<DbSettingsRequest>(DbSettingsRequest{true, QStringLiteral("s3cret")});
                    }).isEmpty());
        DatabaseCredentialStore inDatabase(database.db(), [] { return true; });
        // The key is built from the same host and login as in the saved settings; with either of
        // them different the command would not find the password.
        ASSERT_TRUE(inDatabase.write(bounceMailboxCredentialKey(QStringLiteral("127.0.0.1"), QStringLiteral("bounces")),
                                     QStringLiteral("pop-secret")));
    }
    const QString file = dataFolderPath() + QStringLiteral("db-password");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The file ends with a line break, as an editor would leave it. The break is not part of the
    // password the database was encrypted with.
    out.write("s3cret\n");
    out.close();
    ::chmod(QFile::encodeName(file).constData(), 0600);
    QProcessEnvironment env = russian();
    // Only this environment lets the child open the database. The file was limited to its owner
    // above, which the command insists on.
    env.insert(QStringLiteral("TARNWICK_DB_PASSWORD_FILE"), file);
    r = run({QStringLiteral("--process-bounces")}, env);
    EXPECT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();
    EXPECT_FALSE(r.out.isEmpty());
    database_ = std::make_unique<ContactDatabase>();
    // Must come before openDatabase, which now needs the key to read the file.
    database_->setAskPassword(key);
    ASSERT_TRUE(database_->openDatabase()) << database_->lastError().toStdString();
    // One count shows that a single contact is marked, the next that it is user1. The report is
    // gone from the mailbox, while the letter remains.
    EXPECT_EQ(count("BounceMark = 1 AND BounceStatus = '5.1.1'"), 1);
    EXPECT_EQ(count("Email = 'user1@example.com' AND BounceMark = 1"), 1);
    EXPECT_EQ(mailbox.remaining(), std::vector<std::string>{reply});

    // Processing bounces and mailing a group are separate jobs, and naming both is refused before
    // either starts.
    const Result mixed = run({QStringLiteral("--process-bounces"), QStringLiteral("--group"), group_});
    EXPECT_EQ(mixed.exitCode, kExitNotStarted);
    EXPECT_TRUE(mixed.err.contains(QStringLiteral("--process-bounces"))) << mixed.err.toStdString();
}

TEST_F(SendCommandTest, ImportUnsubscribesMarksTheFilesTokensAndAddressesOnly) {
    addContacts(4);
    const qint64 id = db().scalar("SELECT ID FROM Customers WHERE Email = 'user1@example.com'").toLongLong();
    const ReturnTokens tokens = ReturnTokens::forDatabase(db());
    const QString token = tokens.make({"Customers", id, 9000});
    // A genuine token for the next contact with its fourth character changed. The swap between a
    // and b makes sure that it really differs, whatever stood there.
    QString forged = tokens.make({"Customers", id + 1, 9000});
    forged[3] = forged[3] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    QTemporaryDir dir;
    const QString file = dir.filePath("unsubscribes.csv");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Five lines: a token followed by a date column, a quoted address in other letter case, the
    // altered token, a line that is neither, and an empty one. The first two mark user1 and user2.
    // The next two are the 2 lines reported as not accepted, and the empty one is not counted.
    f.write((token + ";2026-12-14\n\"USER2@example.com\"\n" + forged + "\nnot a line\n\n").toUtf8());
    f.close();
    const Result r = run({QStringLiteral("--import-unsubscribes"), file});
    EXPECT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();
    EXPECT_EQ(count("BounceMark = 3"), 2);
    // With the count above, this shows that the two marks belong to these two contacts and to
    // nobody else.
    EXPECT_EQ(count("Email IN ('user1@example.com', 'user2@example.com') AND BounceMark = 3"), 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("не принято строк: 2"))) << r.out.toStdString();
    const Result mixed = run({QStringLiteral("--import-unsubscribes"), file, QStringLiteral("--group"), group_});
    EXPECT_EQ(mixed.exitCode, kExitNotStarted);
}

TEST_F(SendCommandTest, SuppressionListGoesOutToAFileAndComesBackMarkingItsAddresses) {
    addContacts(4);
    // Marks user1 through the same function that handles a bounce report, so the export has a
    // status, a reason and a date to write.
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "user1@example.com", "5.1.1", "no such user",
                             QDate(2026, 12, 1)});
    QTemporaryDir dir;
    const QString file = dir.filePath("suppressions.csv");
    const Result exported = run({QStringLiteral("--export-suppressions"), file});
    EXPECT_EQ(exported.exitCode, kExitAllSent) << exported.err.toStdString();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Only the marked contact is listed. The comparison is on bytes, so it also fixes the order of
    // the columns and the line ends.
    EXPECT_EQ(written.readAll(), QByteArray("address,mark,date,status,reason\r\n"
                                            "user1@example.com,bounced,2026-12-01,5.1.1,no such user\r\n"));
    written.close();

    // Another database's list: two more addresses, one line it cannot read.
    const QString list = dir.filePath("list.csv");
    QFile other(list);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // This list has only the first two columns, and one address is in capitals. "nobody" has no @
    // and is the one line not accepted.
    other.write("address,mark\nUSER2@example.com,unsubscribed\nuser3@example.com,complained\nnobody,bounced\n");
    other.close();
    const Result imported = run({QStringLiteral("--import-suppressions"), list});
    EXPECT_EQ(imported.exitCode, kExitAllSent) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.contains(QStringLiteral("не принято строк: 1, отмечено контактов: 2")))
        << imported.out.toStdString();
    EXPECT_EQ(count("Email = 'user2@example.com' AND BounceMark = 3"), 1);
    EXPECT_EQ(count("Email = 'user3@example.com' AND BounceMark = 4"), 1);
    // Of four contacts user1 was bounced earlier and user2 and user3 came from the list, so only
    // user0 is left. coalesce counts a mark that was never set like a 0.
    EXPECT_EQ(count("coalesce(BounceMark, 0) = 0"), 1);

    // Either list option excludes the other as well as a mailing; the message must say that they
    // do not go together.
    for (const QStringList& mixed : {QStringList{"--import-suppressions", list, "--export-suppressions", file},
                                     QStringList{"--export-suppressions", file, "--group", group_}}) {
        const Result r = run(mixed);
        EXPECT_EQ(r.exitCode, kExitNotStarted);
        EXPECT_TRUE(r.err.contains(QStringLiteral("не сочетается"))) << r.err.toStdString();
    }
    const Result missing = run({QStringLiteral("--import-suppressions"), dir.filePath("missing.csv")});
    EXPECT_EQ(missing.exitCode, kExitNotStarted);
}

TEST_F(SendCommandTest, TakesTheDatabasePasswordOnlyFromAnOwnerOnlyFile) {
    addContacts(3);
    testsupport::FakeSmtpSink sink;
    saveServerSettings(sink.port());
    // Closes the test's connection before the file is encrypted through another one. It is not
    // opened again, so the rest of the test looks only at the command's output and the sink.
    database_.reset();
    {
        ContactDatabase database;
        ASSERT_TRUE(database.openDatabase());
        ASSERT_TRUE(changeEncryption(database, [](bool) {
                        return std::optional<DbSettingsRequest>(DbSettingsRequest{true, QStringLiteral("s3cret")});
                    }).isEmpty());
    }
    const QString file = dataFolderPath() + QStringLiteral("db-password");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("s3cret\n");
    out.close();
    QProcessEnvironment env = russian();
    env.insert(QStringLiteral("TARNWICK_DB_PASSWORD_FILE"), file);

    ::chmod(QFile::encodeName(file).constData(), 0644);
    // With mode 0644 others could read the file, so the command refuses it although the password
    // in it is right.
    Result r = run(groupArgs(), env);
    EXPECT_EQ(r.exitCode, kExitNotStarted);
    EXPECT_TRUE(r.err.contains(QStringLiteral("только владельцу"))) << r.err.toStdString();
    EXPECT_EQ(sink.connections(), 0);

    ::chmod(QFile::encodeName(file).constData(), 0600);
    // Nothing but the file's mode has changed since the refused run, so the mode alone decided.
    r = run(groupArgs(), env);
    EXPECT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();
    EXPECT_EQ(sink.messages(), 3);
}

}  // namespace
}  // namespace tarnwick
