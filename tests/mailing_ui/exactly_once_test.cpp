// No contact gets the message twice: a stop lets the messages being ended
// arrive and records their outcome, a run cut off while a server held its
// answer to the final "." asks about those messages on resume, and an empty
// message asks before it goes out.
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

#include <csignal>
#include <set>

#include "mailing/mailing_steps.h"
#include "settings/settings_file.h"
#include "mailing_window_fixture.h"
#include "support/fake_smtp_sink.h"
#include "ui/common/message_box.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;

// The default button of a box: the second one where the box says so.
int defaultButton(int flags) { return (flags & kMbDefButton2) != 0 ? kIdNo : kIdYes; }

std::multiset<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

class ExactlyOnceTest : public MailingWindowTest {
protected:
    // Four contacts, two workers: two messages reach their final "." and wait.
    void startHeld(FakeSmtpSink& sink) {
        start();
        configureMessage();
        ctx().settings().servers = {server("sink", sink.port(), 2)};
        addContacts(4);
        sink.holdEndOfDataReplies();
        button("tbnSendMessages")->click();
        ASSERT_TRUE(mailing->run().active());
        ASSERT_TRUE(waitFor([&] { return sink.heldReplies() == 2; }));
    }
};

TEST_F(ExactlyOnceTest, AStopLetsTheMessagesBeingEndedArriveAndTheResumeSendsNothingTwice) {
    FakeSmtpSink sink;
    startHeld(sink);
    // Both rows are marked before their "." went out.
    EXPECT_EQ(count(QString("Sent = %1").arg(kSentInDoubt)), 2);

    button("tbnSendMessages")->click();  // stop
    // The run waits for the two answers instead of cutting them off.
    EXPECT_TRUE(mailing->run().active());
    EXPECT_TRUE(mailing->run().stopRequested());
    sink.releaseEndOfData();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));

    EXPECT_EQ(sink.messages(), 2);
    EXPECT_EQ(count("Sent = 1 AND ToSend = 0 AND SendError IS NULL"), 2);
    EXPECT_EQ(count("ToSend = 1 AND Sent = 0"), 2);  // never started
    EXPECT_EQ(count(QString("Sent = %1").arg(kSentInDoubt)), 0);
    EXPECT_EQ(panelText(), QString("Рассылка остановлена"));

    // The resume mails the two others only.
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    // One resume box, nothing in doubt in it, and no other box.
    ASSERT_EQ(resumeQuestions.size(), 1u);
    EXPECT_TRUE(resumeQuestions[0].inDoubt.empty());
    EXPECT_FALSE(resumeQuestions[0].messageChanged);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(sink.messages(), 4);
    const std::vector<std::string> delivered = sink.deliveredTo();
    EXPECT_EQ(asSet(delivered), asSet({"user0@example.com", "user1@example.com", "user2@example.com",
                                       "user3@example.com"}));
    EXPECT_EQ(count("Sent = 1 AND ToSend = 0"), 4);
}

TEST_F(ExactlyOnceTest, ASecondStopCutsTheWaitShortAndTheResumeAsksAboutTheMessagesInDoubt) {
    FakeSmtpSink sink;
    startHeld(sink);
    button("tbnSendMessages")->click();  // stop: waits for the answers
    EXPECT_TRUE(mailing->run().active());
    button("tbnSendMessages")->click();  // stop again: at once
    ASSERT_TRUE(waitFor([this] { return runDone(); }));

    // The server has both messages; the rows say they may have arrived.
    EXPECT_EQ(sink.messages(), 2);
    EXPECT_EQ(count(QString("ToSend = 1 AND Sent = %1").arg(kSentInDoubt)), 2);
    EXPECT_EQ(count("SendError = 'рассылка остановлена пользователем'"), 2);
    sink.releaseEndOfData();

    testing_ui::AutoAnswerBoxes answers(defaultButton);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    // The one resume box names each contact in doubt; no other box comes.
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join("\n").toStdString();
    ASSERT_EQ(resumeQuestions.size(), 1u);
    QStringList named;
    for (const InDoubtContact& contact : resumeQuestions[0].inDoubt) named << contact.email;
    EXPECT_EQ(named, QStringList({"user0@example.com", "user1@example.com"}));
    // The default counts them as sent: each contact got exactly one message.
    EXPECT_EQ(asSet(sink.deliveredTo()), asSet({"user0@example.com", "user1@example.com", "user2@example.com",
                                                "user3@example.com"}));
    EXPECT_EQ(count("Sent = 1 AND ToSend = 0"), 4);
}

TEST_F(MailingWindowTest, ResumeAnsweredSendAgainSendsTheMessagesInDoubtOnceMore) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    addContacts(3);
    db().exec(QString("UPDATE Customers SET ToSend = 1, Sent = CASE WHEN ID = 1 THEN %1 ELSE 0 END, "
                      "MessageId = CASE WHEN ID = 1 THEN '<first.copy@example.com>' END")
                  .arg(kSentInDoubt));
    // Continue, and send the one in doubt again.
    resumeAnswer.sendAgain = {1};
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    ASSERT_EQ(resumeQuestions.size(), 1u);
    ASSERT_EQ(resumeQuestions[0].inDoubt.size(), 1u);
    EXPECT_EQ(resumeQuestions[0].inDoubt[0].id, 1);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(asSet(sink.deliveredTo()), asSet({"user0@example.com", "user1@example.com", "user2@example.com"}));
    EXPECT_EQ(count("Sent = 1 AND ToSend = 0"), 3);
    // The copy sent again carries the Message-ID of the first; the others new ones.
    int kept = 0;
    for (const std::string& text : sink.messageData())
        kept += text.find("\r\nMessage-ID: <first.copy@example.com>\r\n") != std::string::npos;
    EXPECT_EQ(kept, 1);
}

// The real resume box: each contact in doubt is listed with its own choice;
// the one ticked is sent again with its first copy's Message-ID, the others
// count as sent. No other box comes.
TEST_F(MailingWindowTest, TheResumeBoxChoosesPerContactInDoubt) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    addContacts(4);
    db().exec(QString("UPDATE Customers SET ToSend = 1, Sent = CASE WHEN ID <= 3 THEN %1 ELSE 0 END, "
                      "MessageId = CASE WHEN ID <= 3 THEN '<copy' || ID || '@example.com>' END")
                  .arg(kSentInDoubt));
    const ResumeDialogHook fixtures = setResumeDialogHook({});
    QStringList listed;
    bool messageChoice = true;
    testing_ui::WhenShown answer("frmResume", [&](QWidget* dialog) {
        auto* list = dialog->findChild<QListWidget*>("lstInDoubt");
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
        messageChoice = dialog->findChild<QRadioButton*>("rbRunMessage") != nullptr;
        // "Отметить всех", then the first and the last unticked again.
        dialog->findChild<QPushButton*>("btnInDoubtAll")->click();
        list->item(0)->setCheckState(Qt::Unchecked);
        list->item(2)->setCheckState(Qt::Unchecked);
        dialog->findChild<QPushButton*>("btnResume")->click();
    });
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    setResumeDialogHook(fixtures);

    EXPECT_TRUE(answer.ran);
    EXPECT_EQ(listed, QStringList({"Name 0 <user0@example.com>", "Name 1 <user1@example.com>",
                                   "Name 2 <user2@example.com>"}));
    EXPECT_FALSE(messageChoice);  // the message did not change
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(asSet(sink.deliveredTo()), asSet({"user1@example.com", "user3@example.com"}));
    const std::vector<std::string> data = sink.messageData();
    const int kept = static_cast<int>(std::count_if(data.begin(), data.end(), [](const std::string& text) {
        return text.find("\r\nMessage-ID: <copy2@example.com>\r\n") != std::string::npos;
    }));
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(count("Sent = 1 AND ToSend = 0"), 4);
}

TEST_F(MailingWindowTest, AnEmptyMessageAsksBeforeAnythingIsSent) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port())};
    addContacts(2);
    struct Case {
        const char* subject;
        const char* html;
        const char* question;  // empty: none
    };
    const Case cases[] = {
        {"", "<div></div>", "У сообщения нет ни темы, ни текста. Все равно отправить его?"},
        {"  ", "<div> &nbsp;<br></div>", "У сообщения нет ни темы, ни текста. Все равно отправить его?"},
        {"Offer", "<div></div>", "У сообщения нет текста. Все равно отправить его?"},
    };
    boxes.setAnswer(kIdNo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        boxes.shown.clear();
        ctx().settings().message.subject = c.subject;
        ctx().settings().message.isHtml = true;
        ctx().settings().message.previewHtml = c.html;
        button("tbnSendMessages")->click();
        EXPECT_FALSE(mailing->run().active());
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, QString(c.question));
        EXPECT_EQ(count("ToSend = 1"), 0);  // nothing touched
    }
    EXPECT_EQ(sink.connections(), 0);

    // Yes sends it as it is.
    boxes.setAnswer(kIdYes);
    boxes.shown.clear();
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(sink.messages(), 2);
}

// A desktop store that never answers: every call waits out a time-out,
// serving the window's events meanwhile, as the real one does.
class SilentStore : public ICredentialStore {
public:
    ReadResult read(const QString&) override {
        waitOut();
        return {Status::Unavailable, {}};
    }
    bool write(const QString&, const QString&) override {
        waitOut();
        return false;
    }
    bool remove(const QString&) override {
        waitOut();
        return false;
    }
    int calls = 0;

private:
    void waitOut() {
        ++calls;
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
};

TEST_F(MailingWindowTest, ClosingWithNoCredentialStoreAnsweringEndsOnceAndWritesTheSettings) {
    auto* silent = new SilentStore;
    FallbackCredentialStore fallback(std::unique_ptr<ICredentialStore>(silent), [] {
        showMessageBox(translate(kMsgPasswordsInMemory), translate("Предупреждение"), kMbOk + kMbIconWarning);
    });
    credentials = &fallback;
    start();
    configureMessage();
    for (const char* name : {"first", "second", "third"}) {
        ServerSettings s = server(name, 2525);
        s.login = QStringLiteral("user");
        s.password = QStringLiteral("secret");
        ctx().settings().servers.push_back(s);
    }
    // The operator, seeing nothing happen, closes again and again while the store is waited for.
    int closeClicks = 0;
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, window.get(), [&] {
        ++closeClicks;
        window->close();
    });
    again.start(40);
    EXPECT_TRUE(window->close());
    again.stop();
    EXPECT_GT(closeClicks, 0);
    EXPECT_FALSE(window->isVisible());

    // The store was waited for once, and its box shown once.
    EXPECT_EQ(silent->calls, 1);
    QMap<QString, int> shown;
    for (const auto& box : boxes.shown) ++shown[box.text];
    int storeBoxes = 0;
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        if (it.key().startsWith(kMsgPasswordsInMemory)) storeBoxes += it.value();
    EXPECT_EQ(storeBoxes, 1);
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();

    // The settings are in the file, without the passwords.
    MemoryCredentialStore none;
    const SettingsState written = loadSettings(settingsFilePath(), none);
    EXPECT_EQ(written.user.email, QString("sender@example.com"));
    ASSERT_EQ(written.servers.size(), 3);
    EXPECT_EQ(written.servers[0].login, QString("user"));
    QFile file(settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("secret"));
    window.reset();  // before the store it uses
}

}  // namespace
}  // namespace tarnwick::mailing_ui
