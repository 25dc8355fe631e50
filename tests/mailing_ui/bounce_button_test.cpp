// "Обработать возвраты" on the Mailing step: the operator reads the bounce
// mailbox, the bounced and the unsubscribed contacts get their marks, and the
// next mailing leaves them out and says so.
#include <QSet>

#include <set>

#include <string>

#include "contacts/bounce_marks.h"
#include "contacts/return_tokens.h"
#include "mailing/bounce_run.h"
#include "mailing_window_fixture.h"
#include "support/fake_pop3_mailbox.h"
#include "support/fake_smtp_sink.h"
#include "support/scripted_server.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakePop3Mailbox;
using testsupport::FakeSmtpSink;

// A report that came back to the envelope sender carrying `token`.
std::string report(const std::string& recipient, const std::string& status, const std::string& token) {
    // The token sits in the plus part of the Delivered-To address, which ties the report to a
    // contact. The status appears both in its own field and in the diagnostic text; the test later
    // looks for it in BounceStatus.
    return "Delivered-To: sender+" + token + "@example.com\r\n"
           "From: MAILER-DAEMON@mx.example.com\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
           "Subject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nNot delivered.\r\n"
           "--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.com\r\n\r\n"
           "Final-Recipient: rfc822; " + recipient + "\r\nAction: failed\r\nStatus: " + status +
           "\r\nDiagnostic-Code: smtp; 550 " + status + " no such user\r\n\r\n--b--\r\n";
}

// Six contacts, of which user1 bounces and user3 unsubscribes. The same window then handles the
// mailbox and sends the next mailing, so four messages are expected.
TEST_F(MailingWindowTest, ProcessBouncesMarksContactsAndTheNextMailingSkipsThem) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port())};
    ctx().settings().headers.unsubscribeEmail = QStringLiteral("leave@sender.example");
    addContacts(6);
    // The tokens the contacts' messages of an earlier mailing carried.
    const ReturnTokens tokens = ReturnTokens::forDatabase(db());
    // Reads the contact's row ID from the database, so it has to run after addContacts. The tokens
    // come from that same database, which lets the bounce run trace a letter back to its row.
    auto tokenOf = [&](const char* email) {
        const qint64 id = db().scalar("SELECT ID FROM Customers WHERE Email = ?", {QString(email)}).toLongLong();
        return tokens.make({"Customers", id, 9000}).toStdString();
    };
    // An ordinary letter with no token and no report. It must survive the visit untouched.
    const std::string reply =
        "From: friend@example.org\r\nTo: sender@example.com\r\nSubject: Thanks\r\n\r\nGood letter.\r\n";
    // The body is empty, so the request has to be recognised by its address: the unsubscribeEmail
    // set above, with "+unsubscribe-" and the token put before the @.
    const std::string unsubscribe =
        "From: user3@example.com\r\nTo: leave+unsubscribe-" + tokenOf("user3@example.com") +
        "@sender.example\r\nSubject: unsubscribe\r\n\r\n\r\n";
    FakePop3Mailbox mailbox({report("user1@example.com", "5.1.1", tokenOf("user1@example.com")), reply, unsubscribe});
    BounceMailboxSettings& box = ctx().settings().bounceMailbox;
    box.host = QStringLiteral("127.0.0.1");
    box.port = mailbox.port();
    box.useSSL = false;  // the fake mailbox speaks plain POP3
    box.login = QStringLiteral("user");
    box.password = QStringLiteral("secret");

    QToolButton* process = button("tbnProcessBounces");
    ASSERT_NE(process, nullptr);
    EXPECT_FALSE(process->accessibleName().isEmpty());
    process->click();
    // The visit runs on after the click returns, so the test waits for its end before reading
    // marks or button states.
    ASSERT_TRUE(waitFor([this] { return !mailing->bounceRun().running(); }));
    EXPECT_EQ(process->text(), QString("Обработать возвраты"));
    EXPECT_TRUE(button("tbnSendMessages")->isEnabled());
    // A bounce is stored as mark 1, an unsubscribe request as mark 3. They are counted separately,
    // so one mistaken for the other would show.
    EXPECT_EQ(count("BounceMark = 1"), 1);
    EXPECT_EQ(count("Email = 'user1@example.com' AND BounceStatus = '5.1.1'"), 1);
    EXPECT_EQ(count("Email = 'user3@example.com' AND BounceMark = 3"), 1);
    // The two letters that were acted on are gone from the mailbox, while the personal reply is
    // still there.
    EXPECT_EQ(mailbox.remaining(), std::vector<std::string>{reply});
    const QString status = mailing->statusList()->toPlainText();
    EXPECT_TRUE(status.contains(QString("отмечено контактов: 2"))) << status.toStdString();
    EXPECT_EQ(mailing->progressBar()->value(), mailing->progressBar()->maximum());

    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    // Six contacts less the two marked ones. The sets below show that it is exactly those two who
    // were left out, not just any two.
    EXPECT_EQ(sink.messages(), 4);
    const std::vector<std::string> to = sink.recipients();
    const std::set<std::string> mailed(to.begin(), to.end());
    EXPECT_EQ(mailed.count("user1@example.com"), 0u);
    EXPECT_EQ(mailed.count("user3@example.com"), 0u);
    EXPECT_TRUE(mailing->statusList()->toPlainText().contains(
        QString("Пропущено контактов с возвратом или отпиской: 2")))
        << mailing->statusList()->toPlainText().toStdString();
}

TEST_F(MailingWindowTest, ProcessBouncesWithoutAMailboxSaysWhereToSetIt) {
    start();
    button("tbnProcessBounces")->click();
    // No mailbox is configured, so the click shows one message box and starts no visit.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_FALSE(mailing->bounceRun().running());
}

TEST_F(MailingWindowTest, ProcessBouncesCanBeStoppedAndDeletesNothingThen) {
    start();
    addContacts(2);
    // A server that greets and then says nothing: the visit waits until stopped.
    testsupport::ScriptedServer silent;
    // The long stall keeps the session open well past the test, so the visit cannot end by itself
    // before the stop.
    silent.reply("+OK ready").stall(20000);
    silent.start();
    BounceMailboxSettings& box = ctx().settings().bounceMailbox;
    box.host = QStringLiteral("127.0.0.1");
    box.port = silent.port();
    box.useSSL = false;
    box.login = QStringLiteral("user");
    box.password = QStringLiteral("secret");
    QToolButton* process = button("tbnProcessBounces");
    process->click();
    ASSERT_TRUE(mailing->bounceRun().running());
    EXPECT_EQ(process->text(), QString("Остановить обработку"));
    // Sending is blocked while the mailbox is being read, since the marks that decide who gets
    // skipped may still change.
    EXPECT_FALSE(button("tbnSendMessages")->isEnabled());
    // Waits for the greeting to go out, so that the stop hits a session already under way and not
    // one still connecting.
    ASSERT_TRUE(silent.waitForSteps(1));
    // The same button stops the visit while one is running, as its changed label says.
    process->click();
    ASSERT_TRUE(waitFor([this] { return !mailing->bounceRun().running(); }));
    EXPECT_TRUE(mailing->bounceRun().summary().cancelled);
    // coalesce counts a contact whose mark is NULL as unmarked; comparing NULL directly would drop
    // such rows from the count unnoticed.
    EXPECT_EQ(count("coalesce(BounceMark, 0) <> 0"), 0);
}

}  // namespace
}  // namespace tarnwick::mailing_ui
