// The scheduled start with a clock the test moves, and the verification run
// with its three methods against the fake DNS and SMTP servers.
#include <QSet>

#include "ui/mailing/mailing_dialogs.h"
#include "mailing/verification_run.h"
#include "mailing_window_fixture.h"
#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeDnsServer;
using testsupport::FakeSmtpSink;

// Keeps both dialog hooks installed for one scope. The destructor sets empty hooks and does not
// bring back earlier ones, so two of these must not overlap. Declare it after the locals its
// lambdas capture by reference: it is then destroyed before them.
class DialogHooks {
public:
    DialogHooks(ScheduleDialogHook schedule, CheckMethodHook method) {
        setMailingDialogHooks(std::move(schedule), std::move(method));
    }
    ~DialogHooks() { setMailingDialogHooks({}, {}); }
};

TEST_F(MailingWindowTest, ScheduledStartCountsDownAndAStopStartsNothing) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port())};
    addContacts(5);
    // The rows start out as mailed on another date, so a schedule that reset them before its start
    // time would show up in the counts after the stop.
    db().exec("UPDATE Customers SET Sent = 1, SentDate = '2026-02-01', SentTime = '08:00:00'");
    // The clock stands at 02.03.2026 10:00, so two days and three hours later is the 04.03.2026
    // 13:00:00 expected below.
    const QDateTime start = clock.now().addDays(2).addSecs(3 * 3600);
    DialogHooks hooks(
        [&](const QDateTime& shown) {
            // The dialog must be offered the time of the test clock, not that of the system.
            EXPECT_EQ(shown, clock.now());
            return start;
        },
        {});

    button("tbnScheduleSend")->click();
    ASSERT_TRUE(mailing->run().waitingForStart());
    // Waiting already counts as a run: the send button turns into the stop button and navigation
    // is locked, although no connection is open yet.
    EXPECT_EQ(button("tbnSendMessages")->text(), QString("Остановить рассылку"));
    EXPECT_FALSE(window->navigationEnabled());
    EXPECT_TRUE(waitFor([&] { return statusLines().contains("Рассылка запланирована на 04.03.2026 13:00:00"); }, 10000))
        << statusLines().join("|").toStdString();
    EXPECT_TRUE(waitFor([&] { return panelText() == "До начала рассылки осталось 2 суток, 03:00:00"; })) << panelText().toStdString();
    clock.advanceSecs(86400);
    EXPECT_TRUE(waitFor([&] { return panelText() == "До начала рассылки осталось 1 суток, 03:00:00"; })) << panelText().toStdString();
    // One day and three hours were left, 27 hours. Four fewer make 23:00:00, and below a full day
    // the text drops its day part.
    clock.advanceSecs(4 * 3600);
    EXPECT_TRUE(waitFor([&] { return panelText() == "До начала рассылки осталось 23:00:00"; })) << panelText().toStdString();
    // The schedule button does nothing while the countdown runs.
    button("tbnScheduleSend")->click();
    EXPECT_EQ(sink.connections(), 0);

    button("tbnSendMessages")->click();  // stop
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(panelText(), QString("Рассылка остановлена"));
    EXPECT_EQ(sink.connections(), 0);
    EXPECT_FALSE(mailing->run().isScheduled());
    EXPECT_TRUE(window->navigationEnabled());
    // The cancelled schedule left the rows as they were.
    EXPECT_EQ(count("ToSend = 1"), 0);
    EXPECT_EQ(count("Sent = 1 AND SentDate = '2026-02-01' AND SentTime = '08:00:00'"), 5);

    // The start time was dropped: the next click mails at once (after the
    // question about the finished mailing, answered Yes).
    button("tbnSendMessages")->click();
    // The hook would still return the old start time, so this also shows that the send button does
    // not go through the schedule dialog.
    EXPECT_FALSE(mailing->run().waitingForStart());
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    // All five rows were marked as sent; Yes to the question starts the mailing over, so they are
    // mailed again.
    EXPECT_EQ(sink.messages(), 5);
}

TEST_F(MailingWindowTest, ScheduledStartBeginsWhenTheClockReachesIt) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port())};
    addContacts(4);
    // Midnight of the next day is 14 hours away from the clock's 10:00.
    DialogHooks hooks([&](const QDateTime&) { return QDateTime(clock.now().date().addDays(1), QTime(0, 0)); }, {});
    button("tbnScheduleSend")->click();
    // QStringList::contains compares whole lines, so this also shows that a start at midnight is
    // announced by its date alone, without 00:00:00.
    EXPECT_TRUE(waitFor([&] { return statusLines().contains("Рассылка запланирована на 03.03.2026"); }, 10000));
    EXPECT_TRUE(waitFor([&] { return panelText() == "До начала рассылки осталось 14:00:00"; })) << panelText().toStdString();
    EXPECT_EQ(sink.connections(), 0);
    // This moves the clock exactly onto the start time, not past it: reaching it must be enough.
    clock.advanceSecs(14 * 3600);
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 4);
    EXPECT_EQ(panelText(), QString("Рассылка закончена"));
    // The sent stamps come from the test clock, which still stands at midnight, so the four rows
    // carry the same second.
    EXPECT_EQ(count("SentDate = '2026-03-03' AND SentTime = '00:00:00'"), 4);
}

TEST_F(MailingWindowTest, ClosingTheWindowDuringTheCountdownAsksThenStartsNothing) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port())};
    addContacts(3);
    DialogHooks hooks([&](const QDateTime&) { return clock.now().addSecs(3600); }, {});
    button("tbnScheduleSend")->click();
    ASSERT_TRUE(mailing->run().waitingForStart());
    window->close();
    // Waits for the window to disappear, since the close may finish only after the event loop has
    // run and the waiting run has been stopped.
    ASSERT_TRUE(waitFor([this] { return !window->isVisible(); }));
    // One question, and it is the one about the schedule: a countdown must not be announced as a
    // mailing in progress.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString("Рассылка запланирована. Отменить ее и закрыть программу?"));
    EXPECT_FALSE(mailing->run().active());
    EXPECT_EQ(sink.connections(), 0);
}

TEST_F(MailingWindowTest, CancellingTheScheduleDialogStartsNothing) {
    start();
    addContacts(2);
    // A null QDateTime is how the hook reports a cancelled dialog.
    DialogHooks hooks([](const QDateTime&) { return QDateTime(); }, {});
    button("tbnScheduleSend")->click();
    EXPECT_FALSE(mailing->run().active());
    EXPECT_FALSE(mailing->run().isScheduled());
}

// One verification method with the verdicts expected from it. The number in method is what the
// dialog hook returns: 0 checks the syntax, 1 the domain as well, 2 also asks the mail server
// about the mailbox.
struct VerifyCase {
    const char* what;
    int method;
    bool dnsAnswers;
    QStringList invalid;  // bare addresses, in row order
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base next to the one MailingWindowTest already has.
class VerificationTest : public MailingWindowTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerificationTest, InvalidAddressesAreListedAndYesDeletesExactlyThoseRows) {
    const VerifyCase& c = GetParam();
    FakeDnsServer dns;
    // The error reply used here is a verdict on the domain: all the addresses are expected to be
    // listed as invalid. The codes in the outage test below must leave them unchecked instead.
    if (c.dnsAnswers) dns.answer({{10, "127.0.0.1"}});
    else dns.error(3);
    FakeSmtpSink mx([](const std::string& address) {
        return address == "ghost@good.test" ? std::string("550 5.1.1 <ghost@good.test>: Recipient rejected: User Unknown")
                                            : std::string("250 OK");
    });
    start();
    configureMessage();
    ctx().checker().dnsServers = {dns.address()};
    // DNS names a mail host but no port, so the probe has to be pointed at the fake server's port.
    ctx().checker().probePort = mx.port();
    const QStringList emails{"good1@good.test", "bad-address", "ghost@good.test", "good2@good.test"};
    addContacts(4, QStringLiteral("Customers"), [&](int i) { return emails[i]; });
    DialogHooks hooks({}, [&] { return c.method; });

    button("tbnCheckEmail")->click();
    // The check is still running when the click returns, which lets the test look at the buttons
    // in between. Sending stays locked until the verdicts are in.
    ASSERT_TRUE(mailing->verification().active());
    EXPECT_EQ(button("tbnCheckEmail")->text(), QString("Остановить проверку"));
    EXPECT_FALSE(button("tbnSendMessages")->isEnabled());
    ASSERT_TRUE(waitFor([this] { return !mailing->verification().active(); }));

    QStringList expectedLines{"Производится проверка адресов E-mail. Пожалуйста, подождите."};
    for (const QString& address : c.invalid) {
        // The index in emails is also the number in the contact's name: "bad-address" is at 1 and
        // is reported as Name 1.
        const int i = emails.indexOf(address);
        expectedLines << QString("Адрес Name %1 <%2> неправильный.").arg(i).arg(address);
    }
    expectedLines << "Проверка адресов E-mail закончена.";
    QStringList lines = statusLines();
    // Verdicts arrive in any order from the workers.
    std::sort(lines.begin() + 1, lines.end() - 1);
    // The opening and closing lines stay out of both sorts, so their places are still checked.
    std::sort(expectedLines.begin() + 1, expectedLines.end() - 1);
    EXPECT_EQ(lines, expectedLines);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              QString("Найдено неправильных адресов: %1.\r\nВы хотите удалить эти записи?").arg(c.invalid.size()));
    EXPECT_EQ(panelText(), QString("Проверка адресов выполнена"));
    // Progress counts checked contacts, not valid ones, so it reaches 4 in each case.
    EXPECT_EQ(progress()->value(), 4);
    EXPECT_EQ(button("tbnCheckEmail")->text(), QString("Проверить адреса"));
    EXPECT_TRUE(button("tbnSendMessages")->isEnabled());

    QStringList left;
    Statement rows = db().prepare("SELECT Email FROM Customers ORDER BY ID");
    while (rows.step()) left << rows.text(0);
    QStringList expectedLeft = emails;
    // The unanswered boxes setting means Yes, so the listed rows go. With the mailbox method good1
    // and good2 remain; in the case without DNS answers the table ends up empty.
    for (const QString& address : c.invalid) expectedLeft.removeOne(address);
    EXPECT_EQ(left, expectedLeft);
    // The grid must have been reloaded after the deletion, not just the table changed.
    EXPECT_EQ(ctx().views().grid().count(), expectedLeft.size());
}

// Tests are named by index because GoogleTest allows only letters, digits and underscores there,
// and "no dns answer" has spaces.
INSTANTIATE_TEST_SUITE_P(
    Methods, VerificationTest,
    ::testing::Values(VerifyCase{"syntax", 0, true, {"bad-address"}},
                      VerifyCase{"domain", 1, true, {"bad-address"}},
                      VerifyCase{"no dns answer", 1, false,
                                 {"good1@good.test", "bad-address", "ghost@good.test", "good2@good.test"}},
                      VerifyCase{"mailbox", 2, true, {"bad-address", "ghost@good.test"}}),
    [](const auto& info) { return std::to_string(info.index); });

// A DNS outage (every server failing or silent) says nothing about the
// addresses: they are listed as not checked, counted in the closing lines and
// never offered for removal; the next run, with DNS back, checks them.
class VerificationDnsOutage : public MailingWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(VerificationDnsOutage, NoAddressIsLostAndALaterRunChecksThemAgain) {
    FakeDnsServer dns;
    // The parameter 0 stands for a server that does not reply; other values are the error code it
    // replies with.
    if (GetParam() == 0) dns.silent();
    else dns.error(GetParam());
    FakeSmtpSink mx;
    start();
    configureMessage();
    ctx().checker().dnsServers = {dns.address()};
    // A silent server costs the full timeout on each try, so it is cut to a second to let the run
    // finish within the 30 seconds waited below.
    ctx().checker().dnsTimeoutMs = 1000;
    ctx().checker().probePort = mx.port();
    const QStringList emails{"good1@good.test", "bad-address", "good2@other.test"};
    addContacts(3, QStringLiteral("Customers"), [&](int i) { return emails[i]; });
    DialogHooks hooks({}, [] { return 2; });

    button("tbnCheckEmail")->click();
    ASSERT_TRUE(waitFor([this] { return !mailing->verification().active(); }, 30000));
    QStringList lines = statusLines();
    // Two closing lines stay in place here, not one: the count of unchecked addresses follows the
    // usual last line.
    std::sort(lines.begin() + 1, lines.end() - 2);
    EXPECT_EQ(lines, QStringList({"Производится проверка адресов E-mail. Пожалуйста, подождите.",
                                  "Адрес Name 0 <good1@good.test> не проверен: сервер не ответил.",
                                  "Адрес Name 1 <bad-address> неправильный.",
                                  "Адрес Name 2 <good2@other.test> не проверен: сервер не ответил.",
                                  "Проверка адресов E-mail закончена.",
                                  "Не проверено адресов: 2. Они не удаляются; повторите проверку позже."}));
    ASSERT_EQ(boxes.shown.size(), 1);
    // Only bad-address is offered for removal. It fails on its syntax, which needs no DNS, so the
    // outage does not hide it. Yes removes it and leaves two of three rows.
    EXPECT_EQ(boxes.shown[0].text, QString("Найдено неправильных адресов: 1.\r\nВы хотите удалить эти записи?"));
    EXPECT_EQ(count("1 = 1"), 2);
    EXPECT_EQ(mailing->verification().notCheckedCount(), 2);
    // Without a DNS answer there is no mail host to probe.
    EXPECT_EQ(mx.connections(), 0);

    dns.answer({{10, "127.0.0.1"}});
    button("tbnCheckEmail")->click();
    ASSERT_TRUE(waitFor([this] { return !mailing->verification().active(); }, 30000));
    // The second run starts with a fresh status list and a fresh unchecked count. Both remaining
    // addresses pass, so there is no line for them and no new question: the box total stays at 1.
    EXPECT_EQ(statusLines(), QStringList({"Производится проверка адресов E-mail. Пожалуйста, подождите.",
                                          "Проверка адресов E-mail закончена."}));
    EXPECT_EQ(mailing->verification().notCheckedCount(), 0);
    EXPECT_EQ(boxes.shown.size(), 1);
    // Both addresses were really put to the server this time; a run that skipped them would leave
    // the same status lines.
    EXPECT_EQ(mx.recipients().size(), 2u);
    EXPECT_EQ(count("1 = 1"), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, VerificationDnsOutage, ::testing::Values(0, 2, 5),
                         [](const auto& info) {
                             return std::string(info.param == 0 ? "Silent" : info.param == 2 ? "ServerFailure" : "Refused");
                         });

TEST_F(MailingWindowTest, AnsweringNoToTheRemovalQuestionDeletesNothing) {
    start();
    configureMessage();
    addContacts(3, QStringLiteral("Customers"), [](int i) { return i == 1 ? QString("nodomain") : QString("a%1@b.test").arg(i); });
    DialogHooks hooks({}, [] { return 0; });
    boxes.setAnswer(kIdNo);
    button("tbnCheckEmail")->click();
    ASSERT_TRUE(waitFor([this] { return !mailing->verification().active(); }));
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(count("1 = 1"), 3);
}

TEST_F(MailingWindowTest, OnlyTheMailboxProbeNeedsASender) {
    start();
    addContacts(2, QStringLiteral("Customers"), [](int i) {
        return i == 0 ? QStringLiteral("user0@example.com") : QStringLiteral("not an address");
    });
    // The syntax check asks no server: it runs without a sender and finds the bad address.
    int method = 0;
    // The lambda reads method at the time of the click, so changing the variable switches the
    // second run to the probe. No sender is set up, because configureMessage is left out on
    // purpose.
    DialogHooks hooks({}, [&method] { return method; });
    // No keeps the malformed address in the table, so it is still there for the second run.
    boxes.setAnswer(kIdNo);
    button("tbnCheckEmail")->click();
    ASSERT_TRUE(waitFor([this] { return !mailing->verification().active(); }));
    EXPECT_FALSE(statusLines().contains("Ошибка: Адрес отправителя не задан."));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Найдено неправильных адресов: 1.")) << boxes.shown[0].text.toStdString();

    // The probe writes MAIL FROM: without a sender it checks nothing.
    method = 2;
    // Drops the first run's question, so that the emptiness check at the end speaks for the second
    // run alone.
    boxes.shown.clear();
    button("tbnCheckEmail")->click();
    ASSERT_TRUE(waitFor([this] { return !mailing->verification().active(); }));
    // Even "not an address" gets no verdict: the missing sender ends the run before the contacts
    // are looked at.
    EXPECT_EQ(statusLines(), QStringList({"Производится проверка адресов E-mail. Пожалуйста, подождите.",
                                          "Ошибка: Адрес отправителя не задан.", "Проверка адресов E-mail закончена."}));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

}  // namespace
}  // namespace tarnwick::mailing_ui
