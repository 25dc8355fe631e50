// What an operator meets around a mailing: the password box of a server
// whose password is not known, a server that refuses every message, and the
// question before a finished group is mailed again.
#include <QPushButton>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "contacts/schema.h"
#include "ui/mailing/server_password_dialog.h"
#include "mailing_window_fixture.h"
#include "support/fake_smtp_sink.h"
#include "support/faulty_smtp_server.h"
#include "support/test_ca.h"
#include "transport/connection.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;

// Answers the server password box while alive and records whom it was asked for.
class PasswordAnswers {
public:
    explicit PasswordAnswers(ServerPasswordAnswer answer) : answer_(std::move(answer)) {
        setServerPasswordHook([this](const ServerSettings& server) {
            asked << server.displayName;
            return answer_;
        });
    }
    ~PasswordAnswers() { setServerPasswordHook({}); }
    QStringList asked;

private:
    ServerPasswordAnswer answer_;
};

class OperatorStoryTest : public MailingWindowTest {
protected:
    ServerSettings withLogin(FakeSmtpSink& sink) {
        ServerSettings s = server("relay", sink.port(), 2);
        s.login = QStringLiteral("me");
        return s;
    }
};

TEST_F(OperatorStoryTest, AServerWithALoginAndNoPasswordAsksForItBeforeAnythingStarts) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {withLogin(sink)};
    addContacts(6);
    db().exec("UPDATE Customers SET SendError = 'earlier'");

    {
        // "Отмена": nothing starts and no row changes.
        PasswordAnswers cancel({});
        button("tbnSendMessages")->click();
        EXPECT_EQ(cancel.asked, QStringList{"relay"});
        EXPECT_FALSE(mailing->run().active());
        EXPECT_EQ(count("ToSend = 1"), 0);
        EXPECT_EQ(count("SendError = 'earlier'"), 6);
        EXPECT_EQ(sink.connections(), 0);
        EXPECT_TRUE(window->navigationEnabled());
    }
    {
        // A password for this run only: the run goes, the settings stay without it.
        PasswordAnswers once({true, QStringLiteral("secret"), false});
        button("tbnSendMessages")->click();
        EXPECT_EQ(once.asked, QStringList{"relay"});
        ASSERT_TRUE(waitFor([this] { return runDone(); }));
        EXPECT_EQ(sink.messages(), 6);
        EXPECT_TRUE(ctx().settings().servers[0].password.isEmpty());
    }
    {
        // The test message asks too; remembered, the next run asks nothing.
        PasswordAnswers remember({true, QStringLiteral("secret"), true});
        window->showStep(MainWindow::kPageSettings);
        settings->firstShow();  // the list shows the server set above, selected
        ctx().settings().testMail.emailAddress = QStringLiteral("test@example.com");
        window->findChild<QPushButton*>("btnSendTestEmail")->click();
        EXPECT_EQ(remember.asked, QStringList{"relay"});
        ASSERT_TRUE(waitFor([this] { return !settings->testMessage().active(); }));
        EXPECT_EQ(sink.messages(), 7);
        EXPECT_EQ(ctx().settings().servers[0].password, QString("secret"));
    }
    PasswordAnswers none({});
    window->showStep(MainWindow::kPageMailing);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_TRUE(none.asked.isEmpty());
    EXPECT_EQ(sink.messages(), 13);
}

TEST_F(OperatorStoryTest, ARefusingServerIsStoppedAndItsContactsStayUnsentWithTheirEarlierOutcome) {
    const std::string refusal = "554 5.7.1 Client host rejected: Access denied";
    FakeSmtpSink refusing([&](const std::string&) { return refusal; });
    start();
    configureMessage();
    ctx().settings().servers = {server("relay", refusing.port(), 3)};
    // Contacts of two domains; an interrupted mailing whose first ten rows
    // were delivered and whose others show an earlier failure.
    addContacts(200, QStringLiteral("Customers"), [](int i) {
        return QStringLiteral("user%1@%2").arg(i).arg(i % 2 ? "example.org" : "example.com");
    });
    db().exec("UPDATE Customers SET ToSend = 1, Sent = 0, SentDate = '2026-02-01', SentTime = '09:00:00', "
              "SendError = 'earlier'");
    db().exec("UPDATE Customers SET ToSend = 0, Sent = 1, SendError = NULL WHERE ID <= 10");

    button("tbnSendMessages")->click();  // the resume question is answered Yes
    ASSERT_TRUE(waitFor([this] { return runDone(); }));

    EXPECT_EQ(panelText(), QString("Рассылка остановлена"));
    // Far fewer attempts than the 380 two tries of every contact would make.
    EXPECT_LT(refusing.recipients().size(), 80u);
    // Every contact of the run is still pending, with what it showed before.
    EXPECT_EQ(count("ToSend = 1 AND Sent = 0 AND SendError = 'earlier' AND SentDate = '2026-02-01'"), 190);
    EXPECT_EQ(count("ToSend = 0 AND Sent = 1"), 10);
    const auto box = std::find_if(boxes.shown.begin(), boxes.shown.end(),
                                  [](const testing_ui::ShownBox& b) { return b.text.startsWith("Сервер relay"); });
    ASSERT_NE(box, boxes.shown.end());
    EXPECT_TRUE(box->text.contains(QString::fromStdString(refusal))) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("рассылка остановлена")) << box->text.toStdString();
}

TEST_F(OperatorStoryTest, ARefusingServerAmongOthersIsLeftAndTheRunGoesOnThroughTheRest) {
    FakeSmtpSink refusing([](const std::string&) { return std::string("550 5.7.1 Sender address rejected"); });
    // A good server that also refuses a few recipients of its own.
    FakeSmtpSink good([](const std::string& address) {
        return address.rfind("nobody", 0) == 0 ? std::string("550 5.1.1 <" + address + "> unknown")
                                               : std::string("250 OK");
    });
    start();
    configureMessage();
    ctx().settings().servers = {server("bad", refusing.port(), 2), server("good", good.port(), 2)};
    addContacts(300, QStringLiteral("Customers"), [](int i) {
        return QStringLiteral("%1%2@%3").arg(i % 37 == 5 ? "nobody" : "user").arg(i).arg(i % 3 ? "a.test" : "b.test");
    });

    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));

    EXPECT_EQ(panelText(), QString("Рассылка закончена"));
    // No contact carries the refusing server's reply as its own fault.
    EXPECT_EQ(count("SendError IS NOT NULL AND Email NOT LIKE 'nobody%'"), 0);
    // The recipients the good server refused are recorded as refused.
    EXPECT_EQ(count("ToSend = 0 AND Sent = 0 AND Email LIKE 'nobody%'") + count("ToSend = 1 AND Email LIKE 'nobody%'"),
              count("Email LIKE 'nobody%'"));
    // Whatever was not delivered is still pending, ready for a resume.
    EXPECT_EQ(count("Sent = 1") + count("ToSend = 1") + count("ToSend = 0 AND Sent = 0 AND Email LIKE 'nobody%'"), 300);
    EXPECT_GT(good.messages(), 200);
    const auto box = std::find_if(boxes.shown.begin(), boxes.shown.end(),
                                  [](const testing_ui::ShownBox& b) { return b.text.startsWith("Сервер bad"); });
    ASSERT_NE(box, boxes.shown.end());
    EXPECT_TRUE(box->text.contains("550 5.7.1 Sender address rejected"));
}

// A loopback port where nothing listens: a relay that is down.
uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A relay that refuses our login, or that is down: its own fault, not the
// contacts'. It leaves the run at once (or after a few tries), the run stops
// with its words in a box, and every row stays as it was, ready for a resume.
struct RelayFaultCase {
    const char* name;
    bool loginRefused;  // else: nothing listens
    QString reply;      // what the box and the status line show
};

class RelayFaultStory : public OperatorStoryTest, public testing::WithParamInterface<RelayFaultCase> {
protected:
    void SetUp() override {
        OperatorStoryTest::SetUp();
        Connection::setExtraCaFile(testsupport::TestCa::instance().caCertFile);
    }
    void TearDown() override {
        Connection::setExtraCaFile("");
        OperatorStoryTest::TearDown();
    }
};

TEST_P(RelayFaultStory, TheRunStopsWithTheServersWordsAndNoRowIsTouched) {
    const RelayFaultCase& c = GetParam();
    testsupport::FaultySmtpServer refusing(testsupport::FaultySmtpServer::Step::Auth,
                                           testsupport::FaultySmtpServer::Fault::Permanent);
    refusing.setPermanentReply("535 5.7.8 Error: authentication failed: bad credentials");
    start();
    configureMessage();
    ServerSettings relay = server("relay", c.loginRefused ? refusing.port() : closedPort(), 2);
    if (c.loginRefused) {
        relay.useTLS = true;
        relay.login = QStringLiteral("me");
        relay.password = QStringLiteral("wrong");
    }
    ctx().settings().servers = {relay};
    addContacts(3);
    db().exec("UPDATE Customers SET ToSend = 1, Sent = 0, SentDate = '2026-02-01', SentTime = '09:00:00', "
              "SendError = 'earlier'");

    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));

    EXPECT_EQ(panelText(), QString("Рассылка остановлена"));
    EXPECT_EQ(count("ToSend = 1 AND Sent = 0 AND SendError = 'earlier' AND SentDate = '2026-02-01' AND "
                    "SentTime = '09:00:00'"),
              3);
    // A refused login is tried once per worker at most; a relay that is down a few times.
    if (c.loginRefused) {
        EXPECT_LE(refusing.connections(), 2);
    }
    const auto box = std::find_if(boxes.shown.begin(), boxes.shown.end(),
                                  [](const testing_ui::ShownBox& b) { return b.text.startsWith("Сервер relay"); });
    ASSERT_NE(box, boxes.shown.end());
    EXPECT_TRUE(box->text.contains(c.reply)) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("Других серверов нет: рассылка остановлена.")) << box->text.toStdString();
    EXPECT_TRUE(statusLines().contains("Сервер relay отказывается принимать сообщения: " + c.reply))
        << statusLines().join("\n").toStdString();
    // Not one contact's line says the message failed for good.
    for (const QString& line : statusLines()) EXPECT_FALSE(line.contains("пробуем еще раз")) << line.toStdString();

    // The next click offers the resume of all three.
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(resumeQuestions.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Relays, RelayFaultStory,
    testing::Values(RelayFaultCase{"LoginRefused", true, "535 5.7.8 Error: authentication failed: bad credentials"},
                    RelayFaultCase{"RelayDown", false, "Ошибка соединения"}),
    [](const testing::TestParamInfo<RelayFaultCase>& i) { return std::string(i.param.name); });

// A server that refuses the address itself (550 5.1.1 at RCPT) has said all
// there is: the contact's outcome is final at the first try, and it is
// marked bounced in every group, so that later mailings leave it out.
TEST_F(OperatorStoryTest, ARefusedAddressIsMarkedBouncedAtTheFirstTryInEveryGroupAndLaterMailingsSkipIt) {
    const std::string refusal = "550 5.1.1 <gone@example.com>: Recipient address rejected: User unknown";
    FakeSmtpSink sink([&](const std::string& address) {
        return address == "gone@example.com" ? refusal : std::string("250 OK");
    });
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    createDefaultContactTable(db(), "Table2");
    db().exec("INSERT INTO Tables (TableName, GroupName) VALUES ('Table2', 'Second')");
    db().exec("INSERT INTO Table2 (Email, Field0, Sent) VALUES ('Gone@Example.com', 'Gone', 0), "
              "('other@example.com', 'Other', 0)");
    addContacts(3, QStringLiteral("Customers"), [](int i) {
        return i == 1 ? QStringLiteral("gone@example.com") : QStringLiteral("user%1@example.com").arg(i);
    });

    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    const std::vector<std::string> asked = sink.recipients();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "gone@example.com"), 1);
    EXPECT_EQ(count("Email = 'gone@example.com' AND ToSend = 0 AND Sent = 0"), 1);
    for (const char* table : {"Customers", "Table2"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(db().scalar(QString("SELECT BounceMark || '|' || BounceStatus || '|' || BounceReason FROM %1 "
                                      "WHERE Email = 'gone@example.com' COLLATE NOCASE")
                                  .arg(table))
                      .toString(),
                  "1|5.1.1|" + QString::fromStdString(refusal));
    }
    EXPECT_EQ(db().scalar("SELECT count(*) FROM Customers WHERE BounceMark IS NOT NULL AND BounceMark <> 0").toInt(), 1);

    // The next mailing of the group leaves the address out.
    boxes.setAnswer(kIdYes);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    const std::vector<std::string> again = sink.recipients();
    EXPECT_EQ(std::count(again.begin(), again.end(), "gone@example.com"), 1);
    EXPECT_EQ(sink.messages(), 4);
}

TEST_F(OperatorStoryTest, MailingAFinishedGroupAgainAsksWithTheDateAndCountsOfTheLastMailing) {
    FakeSmtpSink sink([](const std::string& address) {
        return address == "user2@example.com" ? std::string("550 5.1.1 no") : std::string("250 OK");
    });
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port())};
    addContacts(5);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    ASSERT_EQ(sink.messages(), 4);

    boxes.shown.clear();
    boxes.setAnswer(kIdNo);
    button("tbnSendMessages")->click();
    EXPECT_FALSE(mailing->run().active());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              QString("Последняя рассылка по этой группе закончена 02.03.2026 10:00:00: отправлено сообщений: 4, "
                      "не отправлено: 1.\r\nРазослать сообщение всем контактам еще раз?"));
    EXPECT_EQ(sink.messages(), 4);
    EXPECT_EQ(count("Sent = 1"), 4);

    boxes.setAnswer(kIdYes);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 8);
}

}  // namespace
}  // namespace tarnwick::mailing_ui
