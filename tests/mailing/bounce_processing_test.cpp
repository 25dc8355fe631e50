// What comes back after a mailing: delivery reports (RFC 3464, the form
// Postfix writes), a text bounce of the Exim kind, unsubscribe replies and
// ordinary mail, read from fixture files, fetched from a fake POP3 mailbox,
// and the marks they leave on the contacts of every group.
#include <gtest/gtest.h>

#include <QDate>

#include "contacts/bounce_marks.h"
#include "contacts/schema.h"
#include "contacts/send_state.h"
#include "importexport/csv_import.h"
#include "mailing/bounce_processing.h"
#include "mailing/bounce_reader.h"
#include "mailing/mailing_steps.h"
#include "mailing/run_history.h"
#include "support/contact_db_fixture.h"
#include "support/fake_pop3_mailbox.h"

#include <QFile>
#include <QTemporaryDir>

namespace tarnwick {
namespace {

using testsupport::FakePop3Mailbox;
using testsupport::readFixture;

const QString kUnsubscribe = QStringLiteral("unsubscribe@sender.example");

std::string fixture(const char* name) { return readFixture(std::string(RETURNED_MAIL_DIR) + "/" + name); }

TEST(ReturnedMailTest, EachFormGivesItsNotices) {
    using K = BounceNotice::Kind;
    struct Expected {
        const char* email;
        const char* status;
        K kind;
    };
    const struct {
        const char* file;
        ReturnedMail::Kind kind;
        std::vector<Expected> notices;
    } cases[] = {
        {"postfix_report.eml", ReturnedMail::Kind::Report, {{"gone@example.net", "5.1.1", K::Permanent}}},
        {"exim_text.eml", ReturnedMail::Kind::TextBounce, {{"nobody@example.org", "5.1.1", K::Permanent}}},
        // failed 5.0.0, delayed 4.0.0, delivered: the last one is no notice.
        {"rfc3464_multi.eml",
         ReturnedMail::Kind::Report,
         {{"louisl@larry.example.edu", "5.0.0", K::Permanent}, {"kristin@example.com", "4.0.0", K::Temporary}}},
        {"delayed_17.eml", ReturnedMail::Kind::Report, {{"kristin@example.com", "4.4.7", K::Temporary}}},
        // A request without a token is a reply like any other.
        {"unsubscribe_reply.eml", ReturnedMail::Kind::Other, {}},
        // A person quoting the words of a bounce is not a mail server.
        {"ordinary_reply.eml", ReturnedMail::Kind::Other, {}},
        {"delivered_report.eml", ReturnedMail::Kind::Other, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ReturnedMail mail = readReturnedMail(fixture(c.file), kUnsubscribe);
        EXPECT_EQ(mail.kind, c.kind);
        ASSERT_EQ(mail.notices.size(), c.notices.size());
        for (size_t i = 0; i < c.notices.size(); ++i) {
            EXPECT_EQ(mail.notices[i].email.toStdString(), c.notices[i].email);
            EXPECT_EQ(mail.notices[i].status.toStdString(), c.notices[i].status);
            EXPECT_EQ(mail.notices[i].kind, c.notices[i].kind);
        }
    }
    const ReturnedMail postfix = readReturnedMail(fixture("postfix_report.eml"), kUnsubscribe);
    EXPECT_EQ(postfix.notices.at(0).reason,
              QString("550 5.1.1 <gone@example.net>: Recipient address rejected: User unknown"));
    EXPECT_EQ(postfix.notices.at(0).date, QDate(2026, 12, 14));
    // Without an unsubscribe mailbox a reply is just mail.
    EXPECT_EQ(readReturnedMail(fixture("unsubscribe_reply.eml"), QString()).kind, ReturnedMail::Kind::Other);
}

TEST(ReturnedMailTest, BrokenInputIsLeftAlone) {
    const std::string cases[] = {
        "",
        "not a message at all",
        // A report without a status part, and one with nonsense fields.
        "Content-Type: multipart/report; report-type=delivery-status; boundary=x\r\n\r\n--x\r\n"
        "Content-Type: text/plain\r\n\r\nhello\r\n--x--\r\n",
        "Content-Type: multipart/report; report-type=delivery-status; boundary=x\r\n\r\n--x\r\n"
        "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; a\r\n\r\nFinal-Recipient: x\r\n"
        "Action: failed\r\nStatus: 5.1\r\n\r\n--x--\r\n",
        // A text bounce that names an address but no reply code.
        "From: MAILER-DAEMON@a.example\r\nSubject: failure\r\n\r\nThe following address(es) failed:\r\n\r\n"
        "  someone@example.org\r\n    retry timeout exceeded\r\n",
    };
    for (const std::string& raw : cases) {
        const ReturnedMail mail = readReturnedMail(raw, kUnsubscribe);
        EXPECT_EQ(mail.kind, ReturnedMail::Kind::Other) << raw;
        EXPECT_TRUE(mail.notices.empty()) << raw;
    }
}

class BounceMarksTest : public testing_contacts::ContactDbTest {
protected:
    void SetUp() override {
        ContactDbTest::SetUp();
        createDefaultContactTable(db(), "Table2");
        db().exec("INSERT INTO Tables (TableName, GroupName) VALUES ('Table2', 'Second')");
    }
    QString markOf(const QString& table, const QString& email) {
        const QVariant v = db().scalar(QString("SELECT coalesce(BounceMark, 0) || '/' || coalesce(SoftBounces, 0) || "
                                               "'/' || coalesce(BounceStatus, '') FROM %1 WHERE Email = ?")
                                           .arg(table),
                                       {email});
        return v.toString();
    }
    BounceSummary processAll(FakePop3Mailbox& box) {
        BounceMailboxSettings settings;
        settings.host = "127.0.0.1";
        settings.port = box.port();
        settings.useSSL = false;  // the fake mailbox speaks plain POP3
        settings.login = "user";
        settings.password = "secret";
        BounceProcessor processor;
        processor.timeoutMs = 5000;
        return processor.process(db(), settings, kUnsubscribe);
    }
};

// These messages name addresses but carry no token this database made:
// each proves nothing, marks nobody and stays (returned_token_test.cpp has
// the same forms with tokens).
TEST_F(BounceMarksTest, ReportsWithoutATokenMarkNobodyAndStay) {
    for (const char* e : {"gone@example.net", "nobody@example.org", "louisl@larry.example.edu", "kristin@example.com",
                          "joe@example.com", "leaver@example.com", "reader@example.com", "colleague@example.com"})
        insertContact("Customers", e);
    insertContact("Table2", "GONE@example.net");

    const char* files[] = {"postfix_report.eml", "ordinary_reply.eml", "exim_text.eml", "rfc3464_multi.eml",
                           "delayed_17.eml",     "unsubscribe_reply.eml", "delivered_report.eml", "delayed_18.eml"};
    std::vector<std::string> messages;
    for (const char* f : files) messages.push_back(fixture(f));
    FakePop3Mailbox box(messages);

    const BounceSummary summary = processAll(box);
    EXPECT_TRUE(summary.error.isEmpty()) << summary.error.toStdString();
    EXPECT_EQ(summary.messages, 8);
    EXPECT_EQ(summary.bounces, 0);
    EXPECT_EQ(summary.unsubscribes, 0);
    // Five reports and text bounces that prove nothing; a reply, a request
    // without token and a report of deliveries that are just mail.
    EXPECT_EQ(summary.unconfirmed, 5);
    EXPECT_EQ(summary.left, 8);
    EXPECT_EQ(summary.deleted, 0);
    EXPECT_EQ(summary.marked, 0);
    EXPECT_EQ(markedCount(db(), "Customers"), 0);
    EXPECT_EQ(markedCount(db(), "Table2"), 0);
    EXPECT_EQ(box.remaining(), messages);
    for (const std::string& command : box.commands()) EXPECT_NE(command.rfind("DELE", 0), 0u) << command;
    EXPECT_EQ(box.commands().back(), "QUIT");
}

TEST_F(BounceMarksTest, WrongLoginAndMissingMailboxSayWhy) {
    FakePop3Mailbox box({fixture("postfix_report.eml")}, "user", "other");
    const BounceSummary summary = processAll(box);
    EXPECT_FALSE(summary.error.isEmpty());
    EXPECT_EQ(box.remaining().size(), 1u);
    BounceProcessor processor;
    EXPECT_FALSE(processor.process(db(), BounceMailboxSettings{}, kUnsubscribe).error.isEmpty());
    // The server's own refusal is named, not the reply to the QUIT after it.
    EXPECT_TRUE(summary.error.contains(QStringLiteral("-ERR"))) << summary.error.toStdString();
}

// A mailbox with a login and no password is told before anything connects,
// as an outgoing server without one is.
TEST_F(BounceMarksTest, AMailboxWithoutPasswordIsToldBeforeConnecting) {
    FakePop3Mailbox box({fixture("postfix_report.eml")}, "user", "");
    BounceMailboxSettings settings;
    settings.host = "127.0.0.1";
    settings.port = box.port();
    settings.login = "user";
    BounceProcessor processor;
    const BounceSummary summary = processor.process(db(), settings, kUnsubscribe);
    EXPECT_EQ(summary.error,
              QStringLiteral("Для ящика возвратов 127.0.0.1 (пользователь user) не задан пароль: сохраните его в программе."));
    EXPECT_TRUE(box.commands().empty());
}

TEST_F(BounceMarksTest, TemporaryFailuresCountOncePerDayAndMarkAtTheThird) {
    insertContact("Customers", "slow@example.com");
    auto temporary = [&](QDate day) {
        return applyBounceNotice(db(), {BounceNotice::Kind::Temporary, "slow@example.com", "4.2.2", "full", day});
    };
    EXPECT_EQ(temporary(QDate(2026, 1, 1)), 0);
    EXPECT_EQ(temporary(QDate(2026, 1, 1)), 0);  // the same day: no second count
    EXPECT_EQ(temporary(QDate(2026, 1, 2)), 0);
    EXPECT_EQ(markOf("Customers", "slow@example.com"), QString("0/2/4.2.2"));
    EXPECT_EQ(temporary(QDate(2026, 1, 3)), 1);
    EXPECT_EQ(markOf("Customers", "slow@example.com"), QString("2/3/4.2.2"));
    // A permanent failure after that still says so; an unsubscribe request is kept.
    EXPECT_EQ(applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "slow@example.com", "5.2.1", "off", {}}), 1);
    EXPECT_EQ(applyBounceNotice(db(), {BounceNotice::Kind::Unsubscribe, "slow@example.com", "", "bye", {}}), 1);
    EXPECT_EQ(applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "slow@example.com", "5.1.1", "x", {}}), 0);
    EXPECT_EQ(markOf("Customers", "slow@example.com"), QString("3/3/"));
    clearBounceMarks(db(), "Customers", {1});
    EXPECT_EQ(markOf("Customers", "slow@example.com"), QString("0/0/"));
}

TEST_F(BounceMarksTest, MailingLeavesMarkedContactsOutAndTheReportNamesThem) {
    for (int i = 0; i < 4; ++i) insertContact("Customers", QString("c%1@example.com").arg(i));
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "c1@example.com", "5.1.1", "no such user", {}});
    applyBounceNotice(db(), {BounceNotice::Kind::Unsubscribe, "c2@example.com", "", "unsubscribe", {}});
    // Left pending by an earlier run: still not mailed.
    db().exec("UPDATE Customers SET ToSend = 1 WHERE Email = 'c2@example.com'");
    SendState(db(), "Customers").markPending({}, true);
    EXPECT_EQ(SendState(db(), "Customers").pendingIds(), (std::vector<qint64>{1, 4}));
    EXPECT_EQ(markedCount(db(), "Customers"), 2);
    EXPECT_EQ(markedCount(db(), "Customers", "Email = ?", {"c1@example.com"}), 1);
    // A stopped run resumed after the bounces came back leaves them out too.
    db().exec("UPDATE Customers SET ToSend = 1");
    EXPECT_EQ(SendState(db(), "Customers").pendingIds(), (std::vector<qint64>{1, 4}));
    SendState(db(), "Customers").markPending({}, true);

    // The report of the run lists the two left out after the mailed ones.
    db().exec("INSERT INTO MailingRuns (TableName, GroupName, Resumed) VALUES ('Customers', 'G', 0)");
    for (const char* e : {"c0@example.com", "c3@example.com"})
        db().prepare("INSERT INTO MailingRunOutcomes (RunID, ContactID, Email, Sent, ResultCode, Tries) "
                     "VALUES (1, (SELECT ID FROM Customers WHERE Email = ?), ?, 1, 0, 1)")
            .bind(1, QString(e))
            .bind(2, QString(e))
            .run();
    const std::vector<DeliveryReportLine> report = lastRunReport(db(), "Customers");
    ASSERT_EQ(report.size(), 4u);
    EXPECT_FALSE(report[1].skipped);
    EXPECT_EQ(report[2].email, QString("c1@example.com"));
    EXPECT_TRUE(report[2].skipped);
    EXPECT_EQ(report[2].resultText, QString("Возврат: 5.1.1"));
    EXPECT_EQ(report[2].reply, QString("no such user"));
    EXPECT_EQ(report[3].resultText, QString("Отписался"));
    // Mailed, then bounced: once, as mailed.
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "c0@example.com", "5.1.1", "gone", {}});
    EXPECT_EQ(lastRunReport(db(), "Customers").size(), 4u);
}

TEST_F(BounceMarksTest, ReplacingImportKeepsTheMarksOfTheSameAddresses) {
    insertContact("Customers", "stays@example.com");
    insertContact("Customers", "goes@example.com");
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "stays@example.com", "5.1.1", "no such user", {}});
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "goes@example.com", "5.1.1", "no such user", {}});
    QTemporaryDir dir;
    const QString csv = dir.filePath("new.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Email;Name\r\nSTAYS@example.com;A\r\nnew@example.com;B\r\n");
    file.close();
    ImportOptions options;
    options.header = true;
    options.emailColumn = 0;
    options.nameColumn = 1;
    ASSERT_TRUE(importContacts(db(), "Customers", csv, options, {}).loaded);
    EXPECT_EQ(markOf("Customers", "STAYS@example.com"), QString("1/0/5.1.1"));
    EXPECT_EQ(markOf("Customers", "new@example.com"), QString("0/0/"));
    EXPECT_EQ(db().scalar("SELECT count(*) FROM Customers").toInt(), 2);
}

}  // namespace
}  // namespace tarnwick
