// What comes back must be ours: a message of a mailing carries its contact's
// token (envelope sender, Message-ID, unsubscribe address), and only a
// report, bounce, complaint or unsubscribe request that brings a valid token
// back marks anyone. The messages below are made by the function the run
// fills every contact's message with; the reports around them have the
// form Postfix, Exim and the feedback loops write.
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include "contacts/bounce_marks.h"
#include "contacts/return_tokens.h"
#include "contacts/schema.h"
#include "importexport/csv_import.h"
#include "mailing/bounce_processing.h"
#include "mailing/bounce_reader.h"
#include "mailing/mailing_steps.h"
#include "mailing/return_addresses.h"
#include "mailing/run_fill.h"
#include "settings/settings_state.h"
#include "support/contact_db_fixture.h"
#include "support/fake_pop3_mailbox.h"
#include "transport/mime_writer.h"
#include "transport/result_codes.h"
#include "transport/smtp_session.h"

namespace tarnwick {
namespace {

using testsupport::FakePop3Mailbox;

// The same address goes into the message's headers and to the processor that recognises requests,
// so both sides have to use this one value.
const QString kUnsubscribe = QStringLiteral("unsubscribe@sender.example");

// ------------------------------------------------------------ the token

TEST(ReturnTokensTest, OnlyTheKeyThatMadeATokenReadsItBack) {
    // Both keys have the required length and differ in content, so a refusal by the second object
    // is due to the key and not to its size.
    const ReturnTokens tokens(QByteArray(ReturnTokens::kKeyBytes, 'k'));
    const ReturnTokens other(QByteArray(ReturnTokens::kKeyBytes, 'o'));
    // Table0 is the window's second group.
    const TokenTarget targets[] = {
        {"Customers", 1, 0}, {"Table0", 5, 9500}, {"Table7", 123456789, 9500}, {"Table70000", 1ll << 40, 20000}};
    for (const TokenTarget& target : targets) {
        const QString token = tokens.make(target);
        SCOPED_TRACE(token.toStdString());
        // The token becomes part of a mailbox name and of a Message-ID. That is why its length is
        // limited and its alphabet is kept to lower-case letters and the digits 2 to 7.
        EXPECT_LE(token.size(), ReturnTokens::kMaxTokenLength);
        EXPECT_EQ(token, token.toLower());
        EXPECT_TRUE(QRegularExpression("^[a-z2-7]+$").match(token).hasMatch());
        EXPECT_EQ(tokens.check(token), target);
        EXPECT_EQ(tokens.check(token.toUpper()), target);  // a mail system may change case
        EXPECT_FALSE(other.check(token));
        // Every single changed character is refused.
        for (int i = 0; i < token.size(); ++i) {
            // An 'a' is changed to 'b' and anything else to 'a', so the altered token really
            // differs at each position. That covers the characters that carry the target as well
            // as those that prove the key.
            QString altered = token;
            altered[i] = altered[i] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
            EXPECT_FALSE(tokens.check(altered)) << i;
        }
        // One character less or more is refused too, so a token cut short or run together with the
        // next character of a text does not pass.
        EXPECT_FALSE(tokens.check(token.left(token.size() - 1)));
        EXPECT_FALSE(tokens.check(token + QLatin1Char('a')));
    }
    // No token is made for a table that is not a contact group, nor by an object without a key.
    // The result is then an empty string, which callers have to expect.
    EXPECT_TRUE(tokens.make({"Filters", 1, 0}).isEmpty());
    EXPECT_TRUE(ReturnTokens().make({"Customers", 1, 0}).isEmpty());
    EXPECT_FALSE(tokens.check(""));
    EXPECT_FALSE(tokens.check("0189"));
}

TEST(ReturnTokensTest, Base32RoundTripsAndRefusesOtherSpellings) {
    // The lengths leave different numbers of spare bits in the last character: five bytes fill
    // eight characters exactly, one byte leaves two bits over. The last sample gives its length
    // because its first byte is zero and would end a C string.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("f"), QByteArray("fo"), QByteArray("foobar"),
                                    QByteArray("\x00\xff\x10\x80\x7f", 5)}) {
        EXPECT_EQ(fromBase32(base32Lower(bytes)), bytes);
    }
    EXPECT_EQ(base32Lower("foobar"), QString("mzxw6ytboi"));  // RFC 4648 section 10, lower case
    // Ten characters hold 50 bits, of which "foobar" uses 48. The final j differs from i in the
    // lowest bit, one of the two spare ones, and is refused so that one value has one spelling.
    EXPECT_FALSE(fromBase32("mzxw6ytboj"));                    // left-over bits not zero
    // The digit 0 is not in the alphabet and is not read as the letter o.
    EXPECT_FALSE(fromBase32("mzxw6ytb0i"));
}

// ------------------------------------------------------------ the mailbox

class ReturnedTokenTest : public testing_contacts::ContactDbTest {
protected:
    void SetUp() override {
        // The base class opens the database, and forDatabase below needs it, so this call has to
        // come first.
        ContactDbTest::SetUp();
        settings_.user.email = "news@sender.example";
        settings_.user.name = "News";
        settings_.headers.unsubscribe = true;
        settings_.headers.unsubscribeEmail = kUnsubscribe;
        settings_.headers.unsubscribeUrl = "https://sender.example/u?t=((TOKEN))";
        settings_.bounceMailbox.address = "bounces@sender.example";
        // The key comes from the test's database. The processor is given the same database and no
        // token object, so tokens made here can be checked there.
        tokens_ = ReturnTokens::forDatabase(db());
    }

    struct Sent {
        std::string envelopeFrom;  // MAIL FROM
        std::string headers;       // the header block as it went out
        std::string messageId;
        QString token;
    };
    // The contact's message as the run makes it.
    Sent send(const QString& email) {
        const qint64 id = db().scalar("SELECT ID FROM Customers WHERE Email = ?", {email}).toLongLong();
        Sent sent;
        // The day is fixed, so sending twice to one contact gives the same token, which the test
        // without plus addressing relies on.
        sent.token = tokens_.make({"Customers", id, ReturnTokens::dayNumber(QDate(2026, 12, 14))});
        SmtpSession message;
        message.from = "News <news@sender.example>";
        message.bodyFormat = BodyFormat::PlainText;
        QHash<QString, QVariant> row{{"Email", email}, {"Field0", "Reader"}, {"ID", id}};
        // The subject, the body and the headers with the token are filled in here by the function
        // that a run uses. The envelope sender is read after this call, because the token goes
        // into it here.
        fillPersonalMessage(message, {"December news", "Hello", false, {}, nullptr}, settings_, ColumnList(),
                            RowValues(row), sent.token);
        sent.envelopeFrom = message.envelopeSender();
        std::vector<std::string> block;
        EXPECT_EQ(prepareMessage(message, message.clientName, block), rcOk);
        // The lines come without line ends, so CR LF is added to get the block as a report would
        // return it. "Message-ID: " is 12 characters long, and what follows is kept with its angle
        // brackets.
        for (const std::string& line : block) {
            sent.headers += line + "\r\n";
            if (line.rfind("Message-ID: ", 0) == 0) sent.messageId = line.substr(12);
        }
        return sent;
    }

    // A delivery report as Postfix writes it for a message of ours: to the
    // envelope sender, X-Postfix-Sender naming it, the original's headers
    // returned. The Received line is the mailbox's own server's.
    static std::string postfixReport(const std::string& envelopeFrom, const std::string& returnedHeaders,
                                     const std::string& recipient, const std::string& status,
                                     const std::string& date = "Mon, 14 Dec 2026 10:12:01 +0000",
                                     const std::string& received = "Mon, 14 Dec 2026 10:12:02 +0000") {
        // The first digit of the status decides the action: 5.1.1 gives failed and 4.2.2 gives
        // delayed.
        const std::string action = status[0] == '5' ? "failed" : "delayed";
        // There are two dates to tell apart. The upper Received line is the mailbox server's own
        // and takes `received`; the lower one, Date and Arrival-Date take `date`, which whoever
        // wrote the report can choose.
        return "Return-Path: <>\r\n"
               "Delivered-To: " + envelopeFrom + "\r\n"
               "Received: by pop.sender.example (Postfix) id 7A1; " + received + "\r\n"
               "Received: by mx.sender.example (Postfix) id 4F2A11C0; " + date + "\r\n"
               "Date: " + date + "\r\n"
               "From: MAILER-DAEMON@mx.sender.example (Mail Delivery System)\r\n"
               "Subject: Undelivered Mail Returned to Sender\r\n"
               "To: " + envelopeFrom + "\r\n"
               "Auto-Submitted: auto-replied\r\n"
               "MIME-Version: 1.0\r\n"
               "Content-Type: multipart/report; report-type=delivery-status;\r\n"
               "\tboundary=\"4F2A11C0.1765707121/mx.sender.example\"\r\n"
               "Message-Id: <20261214101201.4F2A11C0@mx.sender.example>\r\n"
               "\r\n"
               "This is a MIME-encapsulated message.\r\n"
               "\r\n"
               "--4F2A11C0.1765707121/mx.sender.example\r\n"
               "Content-Description: Notification\r\n"
               "Content-Type: text/plain; charset=us-ascii\r\n"
               "\r\n"
               "This is the mail system at host mx.sender.example.\r\n"
               "\r\n"
               "<" + recipient + ">: host mx.example.net[192.0.2.25] said: 550 " + status + "\r\n"
               "    <" + recipient + ">: Recipient address rejected: User unknown\r\n"
               "\r\n"
               "--4F2A11C0.1765707121/mx.sender.example\r\n"
               "Content-Description: Delivery report\r\n"
               "Content-Type: message/delivery-status\r\n"
               "\r\n"
               "Reporting-MTA: dns; mx.sender.example\r\n"
               "X-Postfix-Queue-ID: 4F2A11C0\r\n"
               "X-Postfix-Sender: rfc822; " + envelopeFrom + "\r\n"
               "Arrival-Date: " + date + "\r\n"
               "\r\n"
               "Final-Recipient: rfc822; " + recipient + "\r\n"
               "Original-Recipient: rfc822;" + recipient + "\r\n"
               "Action: " + action + "\r\n"
               "Status: " + status + "\r\n"
               "Remote-MTA: dns; mx.example.net\r\n"
               "Diagnostic-Code: smtp; 550 " + status + " <" + recipient + ">: Recipient address\r\n"
               "    rejected: User unknown\r\n"
               "\r\n"
               "--4F2A11C0.1765707121/mx.sender.example\r\n"
               "Content-Description: Undelivered Message Headers\r\n"
               "Content-Type: text/rfc822-headers\r\n"
               "\r\n"
               "Return-Path: <" + envelopeFrom + ">\r\n" + returnedHeaders +
               "\r\n"
               "--4F2A11C0.1765707121/mx.sender.example--\r\n";
    }

    static std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
        // The search goes on behind the inserted text. Without that, a replacement that contains
        // the searched text, as in the test with a thousand recipients, would be found again
        // without end. `from` must not be empty.
        for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
            text.replace(pos, from.size(), to);
        return text;
    }

    QString markOf(const QString& email) {
        // The result reads mark/soft bounces/status, for example 1/0/5.1.1. The coalesce calls are
        // needed because joining with NULL in SQL gives NULL, and an untouched contact would then
        // read as an empty string and not as 0/0/.
        return db().scalar("SELECT coalesce(BounceMark, 0) || '/' || coalesce(SoftBounces, 0) || '/' || "
                           "coalesce(BounceStatus, '') FROM Customers WHERE Email = ?",
                           {email})
            .toString();
    }

    // Each call is a separate run with a new processor, so what carries over from one call to the
    // next is in the database. A small listLimit makes a short mailbox act like a long one.
    BounceSummary processAll(FakePop3Mailbox& box, size_t listLimit = Pop3Session::kMaxListedMessages) {
        BounceMailboxSettings mailbox;
        mailbox.host = "127.0.0.1";
        mailbox.port = box.port();
        mailbox.login = "user";
        mailbox.password = "secret";
        mailbox.useSSL = false;  // the fake mailbox speaks plain POP3
        BounceProcessor processor;
        processor.timeoutMs = 5000;
        processor.listLimit = listLimit;
        // The day of the visit is fixed so that results do not depend on the computer's clock. It
        // lies after the reports' mailbox dates, apart from the one that is meant to be in the
        // future.
        processor.visitDate = QDate(2026, 12, 20);
        return processor.process(db(), mailbox, kUnsubscribe);
    }

    // send() reads these settings each time, so a test can change them between two messages.
    SettingsState settings_;
    ReturnTokens tokens_;
};

TEST_F(ReturnedTokenTest, TheMessageCarriesItsTokenWhereReturnsBringItBack) {
    insertContact("Customers", "reader@example.net");
    const Sent sent = send("reader@example.net");
    const std::string token = sent.token.toStdString();
    ASSERT_FALSE(token.empty());
    // With plus addressing the token stands between the + and the @ of the bounce mailbox, so mail
    // to the envelope sender brings it back in the recipient address.
    EXPECT_EQ(sent.envelopeFrom, "bounces+" + token + "@sender.example");
    // rfind with position 0 tests for a prefix. The token comes first in the Message-ID and a dot
    // separates it from the part that varies.
    EXPECT_EQ(sent.messageId.rfind("<" + token + ".", 0), 0u) << sent.messageId;
    EXPECT_NE(sent.headers.find("<mailto:unsubscribe+unsubscribe-" + token + "@sender.example>"), std::string::npos)
        << sent.headers;
    EXPECT_NE(sent.headers.find("<https://sender.example/u?t=" + token + ">"), std::string::npos);

    // A mailbox without plus addressing: the plain bounce address, the token
    // in the unsubscribe subject and the Message-ID.
    settings_.bounceMailbox.plusAddressing = false;
    const Sent plain = send("reader@example.net");
    EXPECT_EQ(plain.envelopeFrom, "bounces@sender.example");
    EXPECT_NE(plain.headers.find("<mailto:unsubscribe@sender.example?subject=unsubscribe-" + token + ">"),
              std::string::npos);
    EXPECT_EQ(plain.messageId.rfind("<" + token + ".", 0), 0u);
    // Both messages carry the same token for the same contact and day, so the part after the dot
    // is what keeps their Message-IDs apart.
    EXPECT_NE(plain.messageId, sent.messageId);
}

TEST_F(ReturnedTokenTest, OnlyWhatBringsAValidTokenBackMarksAndIsDeleted) {
    for (const char* e : {"gone@example.net", "forged@example.net", "victim@example.net", "replier@example.net",
                          "away@example.net", "leaver@example.net", "complainer@example.net"})
        insertContact("Customers", e);
    // Five of the seven contacts are mailed. The forged and the victim address get no message, so
    // there is no token of theirs that a report could bring back.
    const Sent gone = send("gone@example.net");
    const Sent replier = send("replier@example.net");
    const Sent away = send("away@example.net");
    const Sent leaver = send("leaver@example.net");
    const Sent complainer = send("complainer@example.net");

    const std::string genuine = postfixReport(gone.envelopeFrom, gone.headers, "gone@example.net", "5.1.1");
    const std::string token = gone.token.toStdString();
    std::string altered = token;
    // A single changed character is enough. The result keeps the length and the alphabet of a
    // token, so the report is refused by the check and not for its shape.
    altered[5] = altered[5] == 'a' ? 'b' : 'a';
    const std::string plainId = "<7c2e1d0f9a@sender.example>";
    // The three replacements take the token out of the envelope sender, the Message-ID and the
    // unsubscribe mailbox. The https address among the returned headers keeps it, and the report
    // still does not count as a bounce: a token there is not evidence.
    const std::string removed = replaceAll(replaceAll(replaceAll(genuine, gone.envelopeFrom, "bounces@sender.example"),
                                                      gone.messageId, plainId),
                                           "unsubscribe-" + token, "unsubscribe");
    // The sender is somebody else, so the contact can be recognised by the token in the To address
    // and by nothing else.
    const std::string unsubscribe =
        "Received: by pop.sender.example; Tue, 15 Dec 2026 08:00:00 +0000\r\n"
        "From: Someone Else <other@example.org>\r\n"
        "To: unsubscribe+unsubscribe-" + leaver.token.toStdString() + "@sender.example\r\n"
        "Subject: unsubscribe\r\n\r\nplease\r\n";
    // The complaint brings the token in Original-Mail-From and again in the attached headers of
    // the message.
    const std::string complaint =
        "Received: from feedback.example.com; Tue, 15 Dec 2026 09:00:00 +0000\r\n"
        "From: <staff@feedback.example.com>\r\n"
        "To: <abuse@sender.example>\r\n"
        "Subject: FW: December news\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=feedback-report; boundary=\"part1_13d.2e68ed54\"\r\n\r\n"
        "--part1_13d.2e68ed54\r\nContent-Type: text/plain; charset=\"US-ASCII\"\r\n\r\n"
        "This is an email abuse report for an email message received from IP 192.0.2.1.\r\n\r\n"
        "--part1_13d.2e68ed54\r\nContent-Type: message/feedback-report\r\n\r\n"
        "Feedback-Type: abuse\r\nUser-Agent: SomeGenerator/1.0\r\nVersion: 1\r\n"
        "Original-Mail-From: <" + complainer.envelopeFrom + ">\r\n"
        "Original-Rcpt-To: <complainer@example.net>\r\nSource-IP: 192.0.2.1\r\n\r\n"
        "--part1_13d.2e68ed54\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n" +
        complainer.headers + "\r\nHello\r\n\r\n--part1_13d.2e68ed54--\r\n";

    const std::vector<std::string> messages = {
        genuine,
        // The same report with the token altered, and with it removed.
        replaceAll(genuine, token, altered),
        removed,
        // Made up for an address never mailed, with a token-shaped string.
        replaceAll(removed, "gone@example.net", "forged@example.net"),
        // A text bounce of the Exim kind naming another contact, token-free.
        "Return-Path: <>\r\nFrom: Mail Delivery System <Mailer-Daemon@mx.example.org>\r\n"
        "To: bounces@sender.example\r\nSubject: Mail delivery failed: returning message to sender\r\n\r\n"
        "This message was created automatically by mail delivery software.\r\n\r\n"
        "A message that you sent could not be delivered to one or more of its\r\n"
        "recipients. This is a permanent error. The following address(es) failed:\r\n\r\n"
        "  victim@example.net\r\n    SMTP error from remote mail server after RCPT TO:<victim@example.net>:\r\n"
        "    550 5.1.1 User unknown\r\n",
        // A human reply, quoting our Message-ID in its own headers.
        "From: replier@example.net\r\nTo: unsubscribe@sender.example\r\nSubject: Re: December news\r\n"
        "In-Reply-To: " + replier.messageId + "\r\nReferences: " + replier.messageId + "\r\n\r\nThanks!\r\n",
        // An out-of-office answer to the VERP address (RFC 3834 answers the envelope sender).
        "Delivered-To: " + away.envelopeFrom + "\r\nFrom: away@example.net\r\nTo: " + away.envelopeFrom + "\r\n"
        "Auto-Submitted: auto-replied\r\nSubject: Out of office: December news\r\nIn-Reply-To: " + away.messageId +
        "\r\n\r\nI am away until January.\r\n",
        // An unsubscribe from the contact's own address, no token.
        "From: gone@example.net\r\nTo: unsubscribe@sender.example\r\nSubject: unsubscribe\r\n\r\nunsubscribe\r\n",
        unsubscribe,
        complaint,
    };
    FakePop3Mailbox box(messages);
    const BounceSummary summary = processAll(box);
    EXPECT_TRUE(summary.error.isEmpty()) << summary.error.toStdString();
    // Ten messages come in and three bring a valid token in a place that counts: one bounce, one
    // unsubscribe request and one complaint. Those three are marked and deleted. The other seven
    // stay, and the four unconfirmed ones are among them.
    EXPECT_EQ(summary.messages, 10);
    EXPECT_EQ(summary.bounces, 1);
    EXPECT_EQ(summary.unsubscribes, 1);
    EXPECT_EQ(summary.complaints, 1);
    EXPECT_EQ(summary.unconfirmed, 4);
    EXPECT_EQ(summary.left, 7);
    EXPECT_EQ(summary.deleted, 3);
    EXPECT_EQ(summary.marked, 3);

    EXPECT_EQ(markOf("gone@example.net"), QString("1/0/5.1.1"));
    // An unsubscribe has no status code, so the last part is empty. The mark alone, 3, tells it
    // from a bounce with 1 and a complaint with 4.
    EXPECT_EQ(markOf("leaver@example.net"), QString("3/0/"));
    EXPECT_EQ(markOf("complainer@example.net"), QString("4/0/abuse"));
    // The replier and the absent contact were mailed, and their answers quote a genuine
    // Message-ID. They stay unmarked because a reply is not a report, even when it carries a valid
    // token.
    for (const char* e : {"forged@example.net", "victim@example.net", "replier@example.net", "away@example.net"})
        EXPECT_EQ(markOf(e), QString("0/0/")) << e;
    // Left untouched, in order: all but the first and the last two.
    EXPECT_EQ(box.remaining(), std::vector<std::string>(messages.begin() + 1, messages.end() - 2));
    // A POP3 server removes the messages marked for deletion when the session ends with QUIT. If
    // the connection were just dropped, the three would still be there at the next visit.
    EXPECT_EQ(box.commands().back(), "QUIT");
    EXPECT_TRUE(bounceSummaryText(summary).contains("не подтверждено: 4"));
}

// Temporary failures count by the day the mailbox received them (never the
// report's own Date:), and one token counts once a visit.
TEST_F(ReturnedTokenTest, SoftBouncesCountByTheMailboxDayAndOncePerTokenAndVisit) {
    insertContact("Customers", "slow@example.net");
    const Sent sent = send("slow@example.net");
    // The two dates are passed separately so that the report's own Date can disagree with the day
    // the mailbox received it.
    auto report = [&](const char* date, const char* received) {
        return postfixReport(sent.envelopeFrom, sent.headers, "slow@example.net", "4.2.2", date, received);
    };
    // Three made-up Date: lines, one day of the mailbox.
    FakePop3Mailbox box({report("Mon, 1 Dec 2026 10:00:00 +0000", "Mon, 14 Dec 2026 10:00:00 +0000"),
                         report("Tue, 2 Dec 2026 10:00:00 +0000", "Mon, 14 Dec 2026 11:00:00 +0000"),
                         report("Wed, 3 Dec 2026 10:00:00 +0000", "Mon, 14 Dec 2026 12:00:00 +0000")});
    // All three reports are genuine, so they count as bounces and are deleted. The contact's soft
    // count rises by one only, because they carry one token in one visit and arrived on one
    // mailbox day.
    const BounceSummary first = processAll(box);
    EXPECT_EQ(first.bounces, 3);
    EXPECT_EQ(first.deleted, 3);
    EXPECT_EQ(markOf("slow@example.net"), QString("0/1/4.2.2"));

    // Three visits on three mailbox days (one a Received line in the future:
    // the visit's day instead) reach the limit.
    for (const char* received : {"Tue, 15 Dec 2026 10:00:00 +0000", "Sat, 1 Jan 2050 10:00:00 +0000"}) {
        // A new mailbox for each date makes each report a visit of its own. 15 December is the
        // second day; 2050 lies after the visit and is replaced by 20 December, the third.
        FakePop3Mailbox next({report("Mon, 1 Dec 2026 10:00:00 +0000", received)});
        processAll(next);
    }
    // The third day brings the count to 3 and changes the mark from 0 to 2, while the status stays
    // that of the temporary failure.
    EXPECT_EQ(markOf("slow@example.net"), QString("2/3/4.2.2"));
    // The stored date is the day of the visit, 2026-12-20, and not the one in 2050 that the
    // Received line claimed.
    EXPECT_EQ(db().scalar("SELECT BounceDate FROM Customers").toString(), QString("2026-12-20"));
}

// A mailbox that lists more than one visit reads is read in several visits;
// what one visit left is not read again.
TEST_F(ReturnedTokenTest, ALongMailboxIsReadInSeveralVisits) {
    std::vector<std::string> messages;
    for (int i = 0; i < 5; ++i) {
        const QString email = QString("c%1@example.net").arg(i);
        insertContact("Customers", email);
        const Sent sent = send(email);
        messages.push_back(postfixReport(sent.envelopeFrom, sent.headers, email.toStdString(), "5.1.1"));
        // A message that is no report goes in after the second one, at index 2. It stays in the
        // mailbox, so later visits have to get past it to reach the reports behind it.
        if (i == 1) messages.push_back("From: someone@example.org\r\nSubject: hello\r\n\r\nhi\r\n");
    }
    FakePop3Mailbox box(messages);
    // With at most two messages a visit, the six need three visits or more. One call makes them
    // all, and the summary adds them up: five bounces, one left, none unread.
    const BounceSummary summary = processAll(box, 2);
    EXPECT_TRUE(summary.error.isEmpty()) << summary.error.toStdString();
    EXPECT_EQ(summary.bounces, 5);
    EXPECT_EQ(summary.left, 1);
    EXPECT_EQ(summary.unread, 0);
    EXPECT_EQ(db().scalar("SELECT count(*) FROM Customers WHERE BounceMark = 1").toInt(), 5);
    EXPECT_EQ(box.remaining(), std::vector<std::string>{messages[2]});
    // Each visit ends with its own QUIT, which makes its deletions final, so the number of QUITs
    // shows how many visits took place. Six messages at two a visit give the lower bound of 3.
    int quits = 0;
    for (const std::string& command : box.commands()) quits += command == "QUIT";
    EXPECT_GE(quits, 3);
}

// A report that names a thousand recipients still brings one contact's token.
TEST_F(ReturnedTokenTest, OneMessageBringsABoundedNumberOfNotices) {
    insertContact("Customers", "one@example.net");
    const Sent sent = send("one@example.net");
    std::string report = postfixReport(sent.envelopeFrom, sent.headers, "one@example.net", "5.1.1");
    std::string more;
    // A thousand further recipient blocks go in before the contact's own, each in the form of a
    // complete permanent failure.
    for (int i = 0; i < 1000; ++i)
        more += "Final-Recipient: rfc822; x" + std::to_string(i) + "@example.net\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n";
    report = replaceAll(report, "Final-Recipient: rfc822; one@example.net", more + "Final-Recipient: rfc822; one@example.net");
    // The report is first read without a mailbox to see the limits. The list of notices is cut at
    // its maximum, and the contact's token is still among the tokens found.
    const ReturnedMail mail = readReturnedMail(report, kUnsubscribe);
    EXPECT_EQ(mail.notices.size(), static_cast<size_t>(ReturnedMail::kMaxNotices));
    EXPECT_LE(mail.tokens.size(), ReturnedMail::kMaxTokens);
    EXPECT_TRUE(mail.tokens.contains(sent.token));
    FakePop3Mailbox box({report});
    // The other thousand addresses change nothing: one contact is marked, the one whose token came
    // back.
    EXPECT_EQ(processAll(box).marked, 1);
    EXPECT_EQ(markOf("one@example.net"), QString("1/0/5.1.1"));
}

// ------------------------------------------------------------ suppression

TEST_F(ReturnedTokenTest, SuppressionListOutlivesTheGroupsAndMarksNewImports) {
    insertContact("Customers", "bounced@example.net");
    insertContact("Customers", "left@example.net");
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "bounced@example.net", "5.1.1", "no such user", {}});
    applyBounceNotice(db(), {BounceNotice::Kind::Unsubscribe, "LEFT@example.net", "", "bye", {}});
    // No contact has this address. An entry can be put on the list directly, and it takes effect
    // when an import brings the address in.
    suppressAddress(db(), {"imported@example.net", BounceMark::Complained, "2026-12-01", "abuse", "from a file"});
    // A bounce never weakens an unsubscribe on the list.
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "left@example.net", "5.1.1", "gone", {}});

    // The list comes sorted by address, which the checks by index rely on. The third entry is
    // still Unsubscribed although a permanent bounce for it came later.
    const std::vector<SuppressedAddress> list = suppressionList(db());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].address, QString("bounced@example.net"));
    EXPECT_EQ(list[0].mark, BounceMark::Bounced);
    EXPECT_EQ(list[1].address, QString("imported@example.net"));
    EXPECT_EQ(list[1].mark, BounceMark::Complained);
    EXPECT_EQ(list[2].address, QString("left@example.net"));
    EXPECT_EQ(list[2].mark, BounceMark::Unsubscribed);

    // The group made again by an import without the marked rows' marks, and
    // a new group: every address on the list comes back marked.
    QTemporaryDir dir;
    const QString csv = dir.filePath("new.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first address is written with a capital letter while the list has it in lower case, so
    // the import has to compare without regard to case. The third address is on no list and must
    // stay unmarked.
    file.write("Email;Name\r\nImported@example.net;A\r\nleft@example.net;B\r\nnew@example.net;C\r\n");
    // The file is closed before the import opens it, so that buffered text has reached the disk.
    file.close();
    ImportOptions options;
    options.header = true;
    // Columns are counted from 0, and header = true keeps the first line from being taken as a
    // contact.
    options.emailColumn = 0;
    options.nameColumn = 1;
    // With the rows gone, a mark found after the import can come only from the suppression list,
    // which the deletion does not touch.
    db().exec("DELETE FROM Customers");  // the old rows and their marks are gone
    const ImportOutcome outcome = importContacts(db(), "Customers", csv, options, {});
    ASSERT_TRUE(outcome.loaded);
    EXPECT_EQ(outcome.rowsSuppressed, 2);
    // The status comes back along with the mark: the complaint has abuse, and the unsubscribe has
    // none.
    EXPECT_EQ(markOf("Imported@example.net"), QString("4/0/abuse"));
    EXPECT_EQ(markOf("left@example.net"), QString("3/0/"));
    EXPECT_EQ(markOf("new@example.net"), QString("0/0/"));
    // Imported again into the same group: nothing new to mark.
    options.append = true;
    // With append the existing rows stay, and the two listed contacts among them already have
    // their marks, so the count is 0. It tells how many rows were newly marked, not how many are
    // on the list.
    EXPECT_EQ(importContacts(db(), "Customers", csv, options, {}).rowsSuppressed, 0);
}

}  // namespace
}  // namespace tarnwick
