// The mailing run through the real window: a group mailed through two fake
// servers, personalised, with the header switches; stop and resume; closing
// the window during a run.
#include <QElapsedTimer>
#include <QEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSet>
#include <QTimer>
#include <QVariant>
#include "contacts/return_tokens.h"

#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "app/run_notices.h"
#include "mailing_window_fixture.h"
#include "support/fake_smtp_sink.h"
#include "transport/result_codes.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;

// The contact codes in the bodies of the messages a sink took.
std::multiset<std::string> codesAt(const FakeSmtpSink& sink) {
    // A multiset keeps repeats, so a contact mailed twice shows as two entries and not as one.
    std::multiset<std::string> codes;
    static const std::regex code("your code is (code[0-9]+)\\.");
    for (const std::string& text : sink.messageData()) {
        std::smatch m;
        if (std::regex_search(text, m, code)) codes.insert(m[1]);
    }
    return codes;
}

// Returns the rest of the line after the first "\r\nName: ", or an empty string if there is none,
// so an absent header and an empty one look the same. The 4 skips the two characters of CRLF and
// the two of ": "; for "To" the value starts at + 6. A header on the very first line of the text
// is not found, and a folded one gives only its first line.
std::string header(const std::string& text, const std::string& name) {
    const size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t start = at + 4 + name.size();
    return text.substr(start, text.find("\r\n", start) - start);
}

// One set of header switches together with the header values that must come out of it.
struct SwitchCase {
    const char* what;
    int contacts;
    QString replyTo;
    bool precedence;
    bool unsubscribe;
    QString unsubscribeEmail;
    std::string expectReplyTo;      // empty: no Reply-To line
    bool expectPrecedence;
    std::string expectUnsubscribe;  // empty: no List-Unsubscribe line
};

// A class of its own for the parameterised test, so that the plain tests on MailingWindowTest run
// once and not once per SwitchCase.
class MailingRunTest : public MailingWindowTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(MailingRunTest, EveryContactGetsOnePersonalisedMessageAndOneRecordedOutcome) {
    const SwitchCase& c = GetParam();
    auto refuse = [](const std::string& address) {
        return address.rfind("refused", 0) == 0 ? std::string("550 5.1.1 mailbox unavailable") : std::string("250 OK");
    };
    FakeSmtpSink first(refuse), second(refuse);
    first.keepMessages(true);
    second.keepMessages(true);
    start();
    configureMessage();
    SettingsState& s = ctx().settings();
    s.user.replyTo = c.replyTo;
    s.headers.precedence = c.precedence;
    s.headers.unsubscribe = c.unsubscribe;
    s.headers.unsubscribeEmail = c.unsubscribeEmail;
    s.servers = {server("first", first.port(), 3), server("second", second.port(), 4)};
    // Every 50th contact is refused by both servers.
    addContacts(c.contacts, QStringLiteral("Customers"), [](int i) {
        return (i % 50 == 7 ? QStringLiteral("refused%1@example.com") : QStringLiteral("user%1@example.com")).arg(i);
    });
    const int refused = (c.contacts + 42) / 50;

    button("tbnSendMessages")->click();
    ASSERT_TRUE(mailing->run().active());
    EXPECT_EQ(button("tbnSendMessages")->text(), QString("Остановить рассылку"));
    EXPECT_FALSE(button("tbnCheckEmail")->isEnabled());
    EXPECT_FALSE(window->navigationEnabled());
    ASSERT_TRUE(waitFor([this] { return runDone(); }));

    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(panelText(), QString("Рассылка закончена"));
    EXPECT_EQ(button("tbnSendMessages")->text(), QString("Разослать"));
    EXPECT_TRUE(button("tbnCheckEmail")->isEnabled());
    EXPECT_TRUE(window->navigationEnabled());
    EXPECT_EQ(progress()->value(), c.contacts);
    EXPECT_EQ(statusLines().last(), QString("Рассылка закончена."));

    // One final outcome per row.
    EXPECT_EQ(count("ToSend = 0 AND SentDate = '2026-03-02' AND SentTime = '10:00:00'"), c.contacts);
    EXPECT_EQ(count("Sent = 1 AND SendError IS NULL"), c.contacts - refused);
    const QString refusal = QString::fromStdString(resultText(rcNoSuchUser));
    EXPECT_EQ(count("Sent = 0 AND Email LIKE 'refused%'"), refused);
    EXPECT_EQ(db().scalar("SELECT SendError FROM Customers WHERE Email = 'refused7@example.com'").toString(), refusal);
    EXPECT_TRUE(statusLines().contains("Name 7 <refused7@example.com>: сообщение не отправлено. Ошибка: " + refusal));
    EXPECT_TRUE(statusLines().contains("Name 0 <user0@example.com>: сообщение отправлено успешно."));

    // One message per accepted contact at the servers, personalised.
    std::multiset<std::string> codes = codesAt(first);
    for (const std::string& code : codesAt(second)) codes.insert(code);
    ASSERT_EQ(static_cast<int>(codes.size()), c.contacts - refused);
    EXPECT_EQ(static_cast<int>(std::set<std::string>(codes.begin(), codes.end()).size()), c.contacts - refused);
    EXPECT_GT(first.messages(), 0);
    EXPECT_GT(second.messages(), 0);
    std::vector<std::string> texts = first.messageData();
    for (const std::string& t : second.messageData()) texts.push_back(t);
    for (const std::string& text : texts) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("your code is code([0-9]+)\\."))) << text;
        const QString i = QString::fromStdString(m[1]);
        EXPECT_EQ(QString::fromStdString(header(text, "Subject")), encodeHeaderWord("Offer for Name " + i));
        EXPECT_NE(text.find("Dear Name " + m[1].str() + ","), std::string::npos);
        EXPECT_EQ(header(text, "To"),
                  (encodeHeaderWord("Name " + i) + " <user" + i + "@example.com>").toStdString());
        EXPECT_EQ(header(text, "Reply-To"), c.expectReplyTo);
        EXPECT_EQ(header(text, "Precedence"), c.expectPrecedence ? "bulk" : "");
        const std::string unsubscribe = header(text, "List-Unsubscribe");
        if (std::string(c.expectUnsubscribe).empty()) {
            EXPECT_EQ(unsubscribe, "");
            continue;
        }
        // The mailbox's address with the contact's token, the same token in the Message-ID.
        std::smatch u;
        ASSERT_TRUE(std::regex_match(unsubscribe, u, std::regex("<mailto:off\\+unsubscribe-([a-z2-7]+)@example\\.com>")))
            << unsubscribe;
        const std::optional<TokenTarget> target = ReturnTokens::forDatabase(db()).check(QString::fromStdString(u[1]));
        ASSERT_TRUE(target);
        EXPECT_EQ(db().scalar("SELECT Email FROM Customers WHERE ID = ?", {target->row}).toString(),
                  "user" + i + "@example.com");
        EXPECT_EQ(header(text, "Message-ID").rfind("<" + u[1].str() + ".", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, MailingRunTest,
    ::testing::Values(SwitchCase{"all on", 1000, "replies@example.com", true, true, "off@example.com",
                                 "Sender <replies@example.com>", true, "<mailto:off@example.com>"},
                      SwitchCase{"reply equals sender, unsubscribe without address", 60, "sender@example.com", true,
                                 true, " ", "", true, ""},
                      SwitchCase{"all off", 60, "", false, false, "off@example.com", "", false, ""}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(MailingWindowTest, StopHalfWayThenResumeMailsExactlyThePendingRows) {
    // A slow server, so that the stop lands in the middle.
    FakeSmtpSink slow([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return std::string("250 OK");
    });
    slow.keepMessages(true);
    start();
    configureMessage();
    ctx().settings().servers = {server("slow", slow.port(), 4)};
    addContacts(400);

    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([&] { return slow.messages() >= 100; }));
    button("tbnSendMessages")->click();  // stop
    ASSERT_TRUE(waitFor([this] { return runDone(); }));

    EXPECT_EQ(panelText(), QString("Рассылка остановлена"));
    const qint64 done = count("ToSend = 0");
    // The list says the run was stopped, with its counts; the bar shows how far it got.
    EXPECT_EQ(statusLines().last(),
              QString("Рассылка остановлена: отправлено сообщений: %1, не отправлено: 0, ждут продолжения: %2.")
                  .arg(done)
                  .arg(400 - done));
    EXPECT_GE(progress()->value(), done);
    EXPECT_LT(progress()->value(), progress()->maximum());
    const qint64 cutOff = count("ToSend = 1 AND SendError = 'рассылка остановлена пользователем'");
    const qint64 untouched = count("ToSend = 1 AND SentDate IS NULL AND SendError IS NULL");
    EXPECT_GT(done, 0);
    EXPECT_LT(done, 400);
    EXPECT_EQ(done + cutOff + untouched, 400);
    EXPECT_EQ(count("ToSend = 0 AND Sent = 1"), done);
    QSet<QString> before;
    Statement delivered = db().prepare("SELECT Field1 FROM Customers WHERE ToSend = 0");
    while (delivered.step()) before.insert(delivered.text(0));
    const auto sentBefore = codesAt(slow);

    // The next click asks to resume, in its one box; going on sends only the pending rows.
    boxes.shown.clear();
    button("tbnSendMessages")->click();
    ASSERT_EQ(resumeQuestions.size(), 1u);
    EXPECT_TRUE(boxes.shown.isEmpty());
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(panelText(), QString("Рассылка закончена"));
    EXPECT_EQ(progress()->maximum(), 400 - done);
    EXPECT_EQ(count("ToSend = 0 AND Sent = 1 AND SendError IS NULL"), 400);

    // Nothing delivered before the stop went out again; every contact got its message.
    std::multiset<std::string> after = codesAt(slow);
    for (const std::string& code : sentBefore) after.erase(after.find(code));
    for (const std::string& code : after) EXPECT_FALSE(before.contains(QString::fromStdString(code))) << code;
    std::set<std::string> all(sentBefore.begin(), sentBefore.end());
    all.insert(after.begin(), after.end());
    EXPECT_EQ(all.size(), 400u);
}

TEST_F(MailingWindowTest, AMailingOverAMinuteEndsWithADesktopNoticeOfItsCounts) {
    FakeSmtpSink sink([](const std::string& address) {
        return address.rfind("refused", 0) == 0 ? std::string("550 5.1.1 mailbox unavailable") : std::string("250 OK");
    });
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    addContacts(20, QStringLiteral("Customers"), [](int i) {
        return (i % 5 == 0 ? QStringLiteral("refused%1@example.com") : QStringLiteral("user%1@example.com")).arg(i);
    });
    QList<QStringList> notices;
    const NoticeSender previous = setNoticeSender([&](const QString& summary, const QString& body) {
        notices.append({summary, body});
    });
    announceLongRuns(*mailing, *window);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(mailing->run().active());
    // The minute counts from the first message, after the rows are marked.
    ASSERT_TRUE(waitFor([this] { return !mailing->run().preparing(); }));
    clock.advanceSecs(61);
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    setNoticeSender(previous);
    EXPECT_EQ(notices, (QList<QStringList>{{"Рассылка закончена", "Отправлено: 16, не отправлено: 4"}}));
}

// Stopped before its first outcome, the run left every row pending: the next
// click offers to go on with it, and going on mails them all.
TEST_F(MailingWindowTest, AStopBeforeTheFirstOutcomeIsResumed) {
    FakeSmtpSink stalling([](const std::string&) { return std::string(); });
    FakeSmtpSink good;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", stalling.port(), 3)};
    addContacts(3);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([&] { return stalling.stalled() == 3; }));
    button("tbnSendMessages")->click();  // stop: waits for the answers
    button("tbnSendMessages")->click();  // stop again: at once
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(count("ToSend = 1 AND Sent = 0"), 3);
    EXPECT_EQ(statusLines().last(),
              QString("Рассылка остановлена: отправлено сообщений: 0, не отправлено: 0, ждут продолжения: 3."));
    EXPECT_TRUE(resumeQuestions.empty());

    ctx().settings().servers = {server("good", good.port(), 3)};
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(resumeQuestions.size(), 1u);
    EXPECT_EQ(good.messages(), 3);
    EXPECT_EQ(count("ToSend = 0 AND Sent = 1"), 3);
}

TEST_F(MailingWindowTest, AnsweringNoToTheResumeQuestionMailsTheShownRowsAnew) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port())};
    addContacts(10);
    db().exec("UPDATE Customers SET ToSend = (ID % 2), SendError = 'old'");
    resumeAnswer.action = ResumeAnswer::Action::StartAnew;
    button("tbnSendMessages")->click();
    EXPECT_EQ(resumeQuestions.size(), 1u);
    EXPECT_TRUE(boxes.shown.isEmpty());
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 10);
    EXPECT_EQ(count("ToSend = 0 AND Sent = 1 AND SendError IS NULL"), 10);
}

TEST_F(MailingWindowTest, NoServerOrNoSenderStopsBeforeSending) {
    start();
    addContacts(3);
    configureMessage();
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    // configureMessage() sets a sender but no server, so the missing server is what ends this run.
    EXPECT_EQ(statusLines(), QStringList({"Подключение к почтовому серверу...", "Ошибка: Почтовый сервер не задан."}));
    EXPECT_EQ(panelText(), QString("Рассылка закончена"));
    EXPECT_EQ(count("ToSend = 1 AND Sent = 0"), 3);

    // A server is listed now, which leaves the blank sender address as the reason to stop; spaces
    // alone count as no address.
    ctx().settings().servers = {server("any", 9)};
    ctx().settings().user.email = "  ";
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(statusLines().last(), QString("Ошибка: Адрес отправителя не задан."));
}

TEST_F(MailingWindowTest, ClosingTheWindowDuringARunStopsItRecordsTheOutcomesThenCloses) {
    FakeSmtpSink slow([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::string("250 OK");
    });
    start();
    configureMessage();
    ctx().settings().servers = {server("slow", slow.port(), 2)};
    addContacts(300);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([&] { return slow.messages() >= 20; }));

    boxes.setAnswer(kIdNo);
    // No to the question keeps the window open and the run going.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(mailing->run().active());

    boxes.setAnswer(kIdYes);
    window->close();
    // The window goes away only after the run has stopped, so the test waits for it to hide and
    // does not use the result of close().
    ASSERT_TRUE(waitFor([this] { return !window->isVisible(); }));
    EXPECT_FALSE(mailing->run().active());
    // Every row reached has its outcome; the ones in flight read as stopped.
    const qint64 delivered = count("ToSend = 0 AND Sent = 1 AND SentDate IS NOT NULL");
    const qint64 cutOff = count("ToSend = 1 AND SendError = 'рассылка остановлена пользователем'");
    const qint64 untouched = count("ToSend = 1 AND SentDate IS NULL AND SendError IS NULL");
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(delivered + cutOff + untouched, 300);
    // Pending rows must remain, or the run would simply have finished before the close took
    // effect.
    EXPECT_GT(count("ToSend = 1"), 0);
}

// The start's row work runs off the UI thread. A write transaction held on
// the window's own connection makes the marking wait for as long as the test
// wants: the event loop must keep turning meanwhile (the timer's ticks), with
// the start locked, and a stop (or closing the window) must end the run
// without sending anything.
class LockOnDisable : public QObject {
public:
    explicit LockOnDisable(std::function<void()> take) : take_(std::move(take)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled() && take_) {
            take_();
            take_ = {};
        }
        return false;
    }

private:
    std::function<void()> take_;
};

struct StartCase {
    const char* what;
    enum { Proceed, Stop, Close } action;
};

class StartOffTheUiThreadTest : public MailingWindowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartOffTheUiThreadTest, TheEventLoopTurnsWhileTheRowsAreMarkedAndTheStartIsLocked) {
    const StartCase& c = GetParam();
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 4)};
    // The whole run only where it is needed: its messages take their time at the sink.
    const int contacts = c.action == StartCase::Proceed ? 500 : 20000;
    addContacts(contacts);

    // The file's write lock, taken on a connection of the test's own the
    // moment the start locks its button (before the row work begins).
    SqliteDb other;
    other.openLike(db());
    std::unique_ptr<Transaction> held;
    LockOnDisable lockOnDisable([&] { held = std::make_unique<Transaction>(other); });
    button("tbnSendMessages")->installEventFilter(&lockOnDisable);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);

    button("tbnSendMessages")->click();
    ASSERT_TRUE(mailing->run().active());
    ASSERT_TRUE(mailing->run().preparing());
    ASSERT_TRUE(held);
    const int before = ticks;
    ASSERT_TRUE(waitFor([&] { return ticks >= before + 5; }));
    EXPECT_TRUE(mailing->run().preparing());
    EXPECT_FALSE(button("tbnSendMessages")->isEnabled());
    EXPECT_FALSE(button("tbnScheduleSend")->isEnabled());
    // A second click, however it comes, changes nothing.
    mailing->sendMessagesClicked();
    EXPECT_TRUE(mailing->run().preparing());
    EXPECT_FALSE(mailing->run().stopRequested());

    switch (c.action) {
    case StartCase::Proceed:
        break;
    case StartCase::Stop:
        mailing->run().stop();
        break;
    case StartCase::Close:
        boxes.setAnswer(kIdYes);
        EXPECT_FALSE(window->close());
        break;
    }
    ticker.stop();
    held->commit();
    held.reset();
    button("tbnSendMessages")->removeEventFilter(&lockOnDisable);
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_TRUE(button("tbnSendMessages")->isEnabled());
    EXPECT_TRUE(button("tbnScheduleSend")->isEnabled());
    if (c.action == StartCase::Proceed) {
        EXPECT_EQ(panelText(), QString("Рассылка закончена"));
        EXPECT_EQ(sink.messages(), contacts);
        EXPECT_EQ(count("ToSend = 0 AND Sent = 1"), contacts);
        EXPECT_EQ(progress()->value(), contacts);
        EXPECT_EQ(statusLines().last(), QString("Рассылка закончена."));
        return;
    }
    EXPECT_EQ(sink.messages(), 0);
    EXPECT_EQ(count("Sent = 1"), 0);
    if (c.action == StartCase::Close) {
        ASSERT_TRUE(waitFor([this] { return !window->isVisible(); }));
    } else {
        EXPECT_EQ(panelText(), QString("Рассылка остановлена"));
        EXPECT_EQ(button("tbnSendMessages")->text(), QString("Разослать"));
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, StartOffTheUiThreadTest,
                         ::testing::Values(StartCase{"proceed", StartCase::Proceed},
                                           StartCase{"stop", StartCase::Stop},
                                           StartCase{"close", StartCase::Close}),
                         [](const auto& info) { return std::string(info.param.what); });

// What a screen reader hears of a run: the progress bar and the status list
// change once per batch, not once per message (each change is one event on
// the accessibility bus, as it is one signal here); every line still arrives.
TEST_F(MailingWindowTest, TheRunReachesTheAccessibilityBusInBatchesAndEveryLineArrives) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 4)};
    const int contacts = 400;
    addContacts(contacts);
    int progressChanges = 0;
    int statusChanges = 0;
    QObject::connect(progress(), &QProgressBar::valueChanged, [&] { ++progressChanges; });
    QObject::connect(window->findChild<QPlainTextEdit*>("memMessagesStatus"), &QPlainTextEdit::textChanged,
                     [&] { ++statusChanges; });
    QElapsedTimer elapsed;
    elapsed.start();
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    // At most one batch per period, and the few changes of the start and the end.
    const qint64 batches = elapsed.elapsed() / MailingPage::kRunViewBatchMs + 6;

    EXPECT_GT(progressChanges, 0);
    EXPECT_LE(progressChanges, batches);
    EXPECT_LE(statusChanges, batches);
    EXPECT_EQ(progress()->value(), contacts);
    const QStringList lines = statusLines();
    for (int i : {0, 1, contacts / 2, contacts - 1})
        EXPECT_TRUE(lines.contains(QStringLiteral("Name %1 <user%1@example.com>: сообщение отправлено успешно.").arg(i)))
            << i;
    EXPECT_EQ(lines.filter(QStringLiteral("Отсылается сообщение на адрес")).size(), contacts);
    EXPECT_EQ(lines.last(), QString("Рассылка закончена."));
}

TEST_F(MailingWindowTest, AnEmptyGroupDoesNothing) {
    start();
    configureMessage();
    button("tbnSendMessages")->click();
    EXPECT_FALSE(mailing->run().active());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

}  // namespace
}  // namespace tarnwick::mailing_ui
