// The scheduled start with a clock the test moves, and the verification run
// with its three methods against the fake DNS and SMTP servers.
#include <QSet>

#include "mailing/ui/mailing_dialogs.h"
#include "mailing/verification_run.h"
#include "mailing_window_fixture.h"
#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeDnsServer;
using testsupport::FakeSmtpSink;

class DialogHooks {
public:
    DialogHooks(ScheduleDialogHook schedule, CheckMethodHook method) {
        SetMailingDialogHooks(std::move(schedule), std::move(method));
    }
    ~DialogHooks() { SetMailingDialogHooks({}, {}); }
};

TEST_F(MailingWindowTest, ScheduledStartCountsDownAndAStopStartsNothing) {
    FakeSmtpSink sink;
    Start();
    ConfigureMessage();
    ctx().settings().servers = {Server("sink", sink.port())};
    AddContacts(5);
    const QDateTime start = clock.now().addDays(2).addSecs(3 * 3600);
    DialogHooks hooks(
        [&](const QDateTime& shown) {
            EXPECT_EQ(shown, clock.now());
            return start;
        },
        {});

    Button("tbnScheduleSend")->click();
    ASSERT_TRUE(mailing->run().waitingForStart());
    EXPECT_EQ(Button("tbnSendMessages")->text(), QString("Остановить рассылку"));
    EXPECT_FALSE(window->navigationEnabled());
    EXPECT_TRUE(WaitFor([&] { return StatusLines().contains("Рассылка запланирована на 04.03.2026 13:00:00"); }, 10000))
        << StatusLines().join("|").toStdString();
    EXPECT_TRUE(WaitFor([&] { return Panel() == "До начала рассылки осталось 2 суток, 03:00:00"; })) << Panel().toStdString();
    clock.advanceSecs(86400);
    EXPECT_TRUE(WaitFor([&] { return Panel() == "До начала рассылки осталось 1 суток, 03:00:00"; })) << Panel().toStdString();
    clock.advanceSecs(4 * 3600);
    EXPECT_TRUE(WaitFor([&] { return Panel() == "До начала рассылки осталось 23:00:00"; })) << Panel().toStdString();
    // The schedule button does nothing while the countdown runs.
    Button("tbnScheduleSend")->click();
    EXPECT_EQ(sink.connections(), 0);

    Button("tbnSendMessages")->click();  // stop
    ASSERT_TRUE(WaitFor([this] { return RunDone(); }));
    EXPECT_EQ(Panel(), QString("Рассылка остановлена"));
    EXPECT_EQ(sink.connections(), 0);
    EXPECT_FALSE(mailing->run().isScheduled());
    EXPECT_TRUE(window->navigationEnabled());

    // The start time was dropped: the next click mails at once.
    Button("tbnSendMessages")->click();
    EXPECT_FALSE(mailing->run().waitingForStart());
    ASSERT_TRUE(WaitFor([this] { return RunDone(); }));
    EXPECT_EQ(sink.messages(), 5);
}

TEST_F(MailingWindowTest, ScheduledStartBeginsWhenTheClockReachesIt) {
    FakeSmtpSink sink;
    Start();
    ConfigureMessage();
    ctx().settings().servers = {Server("sink", sink.port())};
    AddContacts(4);
    DialogHooks hooks([&](const QDateTime&) { return QDateTime(clock.now().date().addDays(1), QTime(0, 0)); }, {});
    Button("tbnScheduleSend")->click();
    EXPECT_TRUE(WaitFor([&] { return StatusLines().contains("Рассылка запланирована на 03.03.2026"); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return Panel() == "До начала рассылки осталось 14:00:00"; })) << Panel().toStdString();
    EXPECT_EQ(sink.connections(), 0);
    clock.advanceSecs(14 * 3600);
    ASSERT_TRUE(WaitFor([this] { return RunDone(); }));
    EXPECT_EQ(sink.messages(), 4);
    EXPECT_EQ(Panel(), QString("Рассылка закончена"));
    EXPECT_EQ(Count("SentDate = '2026-03-03' AND SentTime = '00:00:00'"), 4);
}

TEST_F(MailingWindowTest, ClosingTheWindowDuringTheCountdownAsksThenStartsNothing) {
    FakeSmtpSink sink;
    Start();
    ConfigureMessage();
    ctx().settings().servers = {Server("sink", sink.port())};
    AddContacts(3);
    DialogHooks hooks([&](const QDateTime&) { return clock.now().addSecs(3600); }, {});
    Button("tbnScheduleSend")->click();
    ASSERT_TRUE(mailing->run().waitingForStart());
    window->close();
    ASSERT_TRUE(WaitFor([this] { return !window->isVisible(); }));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString("Рассылка запланирована. Отменить ее и закрыть программу?"));
    EXPECT_FALSE(mailing->run().active());
    EXPECT_EQ(sink.connections(), 0);
}

TEST_F(MailingWindowTest, CancellingTheScheduleDialogStartsNothing) {
    Start();
    AddContacts(2);
    DialogHooks hooks([](const QDateTime&) { return QDateTime(); }, {});
    Button("tbnScheduleSend")->click();
    EXPECT_FALSE(mailing->run().active());
    EXPECT_FALSE(mailing->run().isScheduled());
}

struct VerifyCase {
    const char* what;
    int method;
    bool dnsAnswers;
    QStringList invalid;  // bare addresses, in row order
};

class VerificationTest : public MailingWindowTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerificationTest, InvalidAddressesAreListedAndYesDeletesExactlyThoseRows) {
    const VerifyCase& c = GetParam();
    FakeDnsServer dns;
    if (c.dnsAnswers) dns.answer({{10, "127.0.0.1"}});
    else dns.error(3);
    FakeSmtpSink mx([](const std::string& address) {
        return address == "ghost@good.test" ? std::string("550 5.1.1 <ghost@good.test>: Recipient rejected: User Unknown")
                                            : std::string("250 OK");
    });
    Start();
    ConfigureMessage();
    ctx().checker().DNSServers = {dns.address()};
    ctx().checker().ProbePort = mx.port();
    const QStringList emails{"good1@good.test", "bad-address", "ghost@good.test", "good2@good.test"};
    AddContacts(4, QStringLiteral("Customers"), [&](int i) { return emails[i]; });
    DialogHooks hooks({}, [&] { return c.method; });

    Button("tbnCheckEmail")->click();
    ASSERT_TRUE(mailing->verification().active());
    EXPECT_EQ(Button("tbnCheckEmail")->text(), QString("Остановить проверку"));
    EXPECT_FALSE(Button("tbnSendMessages")->isEnabled());
    ASSERT_TRUE(WaitFor([this] { return !mailing->verification().active(); }));

    QStringList expectedLines{"Производится проверка адресов E-mail. Пожалуйста, подождите."};
    for (const QString& address : c.invalid) {
        const int i = emails.indexOf(address);
        expectedLines << QString("Адрес Name %1 <%2> неправильный.").arg(i).arg(address);
    }
    expectedLines << "Проверка адресов E-mail закончена.";
    QStringList lines = StatusLines();
    // Verdicts arrive in any order from the workers.
    std::sort(lines.begin() + 1, lines.end() - 1);
    std::sort(expectedLines.begin() + 1, expectedLines.end() - 1);
    EXPECT_EQ(lines, expectedLines);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              QString("Найдено неправильных адресов: %1.\r\nВы хотите удалить эти записи?").arg(c.invalid.size()));
    EXPECT_EQ(Panel(), QString("Проверка адресов выполнена"));
    EXPECT_EQ(Progress()->value(), 4);
    EXPECT_EQ(Button("tbnCheckEmail")->text(), QString("Проверить адреса"));
    EXPECT_TRUE(Button("tbnSendMessages")->isEnabled());

    QStringList left;
    Statement rows = db().prepare("SELECT Email FROM Customers ORDER BY ID");
    while (rows.step()) left << rows.text(0);
    QStringList expectedLeft = emails;
    for (const QString& address : c.invalid) expectedLeft.removeOne(address);
    EXPECT_EQ(left, expectedLeft);
    EXPECT_EQ(ctx().views().grid().count(), expectedLeft.size());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, VerificationTest,
    ::testing::Values(VerifyCase{"syntax", 0, true, {"bad-address"}},
                      VerifyCase{"domain", 1, true, {"bad-address"}},
                      VerifyCase{"no dns answer", 1, false,
                                 {"good1@good.test", "bad-address", "ghost@good.test", "good2@good.test"}},
                      VerifyCase{"mailbox", 2, true, {"bad-address", "ghost@good.test"}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(MailingWindowTest, AnsweringNoToTheRemovalQuestionDeletesNothing) {
    Start();
    ConfigureMessage();
    AddContacts(3, QStringLiteral("Customers"), [](int i) { return i == 1 ? QString("nodomain") : QString("a%1@b.test").arg(i); });
    DialogHooks hooks({}, [] { return 0; });
    boxes.setAnswer(kIdNo);
    Button("tbnCheckEmail")->click();
    ASSERT_TRUE(WaitFor([this] { return !mailing->verification().active(); }));
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(Count("1 = 1"), 3);
}

TEST_F(MailingWindowTest, VerificationWithoutSenderReportsItAndChecksNothing) {
    Start();
    AddContacts(2);
    DialogHooks hooks({}, [] { return 0; });
    Button("tbnCheckEmail")->click();
    ASSERT_TRUE(WaitFor([this] { return !mailing->verification().active(); }));
    EXPECT_EQ(StatusLines(), QStringList({"Производится проверка адресов E-mail. Пожалуйста, подождите.",
                                          "Ошибка: Адрес отправителя не задан.", "Проверка адресов E-mail закончена."}));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

}  // namespace
}  // namespace tarnwick::mailing_ui
