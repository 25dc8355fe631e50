// The mailing's steps without a window: the countdown and schedule texts,
// the group lock, the resume check and the pending marks.
#include <gtest/gtest.h>

#include <map>

#include <time.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "contacts/schema.h"
#include "contacts/send_state.h"
#include "mailing/dkim_key.h"
#include "base/mail_header.h"
#include "mailing/group_lock.h"
#include "mailing/mailing_clock.h"
#include "mailing/mailing_steps.h"
#include "mailing/run_history.h"
#include "base/translation.h"
#include "support/ui_test_support.h"
#include "transport/result_codes.h"
#include "support/contact_db_fixture.h"
#include "transport/sending_pool.h"
#include "base/errors.h"
#include "settings/settings_state.h"

namespace tarnwick {
namespace {

// Dates and times in the expected texts follow Qt's default locale, which belongs to the whole
// process. It is set to Russian before a test and to the C locale afterwards, so tests that run
// later in the same process do not inherit the Russian one.
class RussianLocale : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(RussianLocale, CountdownShowsDaysOnlyWhileMoreThanOneDayRemains) {
    // countdownText takes milliseconds, so every case is built from these two units. kDay + 1 *
    // kSec is 86,401,000 ms and reads as one day and 00:00:01.
    constexpr qint64 kSec = 1000, kDay = 86400 * kSec;
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {2 * kDay + 3 * 3600 * kSec, "До начала рассылки осталось 2 суток, 03:00:00"},
        {kDay + 1 * kSec, "До начала рассылки осталось 1 суток, 00:00:01"},
        {kDay, "До начала рассылки осталось 00:00:00"},
        {kDay - kSec, "До начала рассылки осталось 23:59:59"},
        {59 * kSec + 999, "До начала рассылки осталось 00:00:59"},
    };
    // Part seconds are cut off, not rounded: 59,999 ms reads 00:00:59. The day count is split off
    // first, so two days and three hours show 03:00:00 beside the 2 and not 51:00:00.
    for (const auto& c : cases) EXPECT_EQ(countdownText(c.ms), QString(c.text)) << c.ms;
}

TEST_F(RussianLocale, ScheduledLineLeavesOutMidnight) {
    // A time of exactly 00:00 is read as a date without a time, so the line ends after the year.
    // Any caller that really means midnight gets the same short text.
    EXPECT_EQ(scheduledLine(QDateTime(QDate(2026, 5, 1), QTime(0, 0))), QString("Рассылка запланирована на 01.05.2026"));
    EXPECT_EQ(scheduledLine(QDateTime(QDate(2026, 5, 1), QTime(9, 5, 7))),
              QString("Рассылка запланирована на 01.05.2026 09:05:07"));
}

TEST(GroupLockTest, OneHolderPerGroupUntilReleased) {
    EXPECT_FALSE(isGroupLocked("Customers"));
    // The lock is handed out by value and held() tells whether it was obtained. A failed attempt
    // returns at once with an empty lock instead of waiting, so callers have to test held() before
    // they go on.
    GroupLock first = lockGroup("Customers");
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(isGroupLocked("Customers"));
    EXPECT_FALSE(lockGroup("Customers").held());
    // Locks are kept per group name: Customers being taken does not stop Table1.
    GroupLock other = lockGroup("Table1");
    EXPECT_TRUE(other.held());
    // Releasing also changes the caller's object, so first.held() turns false together with the
    // group's entry. The same name can then be locked again.
    unlockGroup(first);
    EXPECT_FALSE(first.held());
    EXPECT_FALSE(isGroupLocked("Customers"));
    EXPECT_TRUE(lockGroup("Customers").held());
    // A default-made lock holds no group. Code that unlocks on every way out can therefore pass
    // one that was never obtained.
    GroupLock none;
    unlockGroup(none);  // accepted and ignored
}

class MarksTest : public testing_contacts::ContactDbTest {};

TEST_F(MarksTest, ResumeCheckNeedsPendingRows) {
    for (int i = 0; i < 4; ++i) insertContact("Customers", QString("a%1@b.test").arg(i));
    // hasPending and interrupted are checked apart because they are separate results. With ID % 2
    // rows 1 and 3 stay pending, which is a mailing stopped half way; with 0 everywhere there is
    // nothing left to resume.
    const struct {
        const char* update;
        bool hasPending, interrupted;
    } cases[] = {{"UPDATE Customers SET ToSend = 0", false, false},
                 // Stopped before its first outcome: every row still pending.
                 {"UPDATE Customers SET ToSend = 1", true, true},
                 {"UPDATE Customers SET ToSend = (ID % 2)", true, true}};
    for (const auto& c : cases) {
        // None of the updates has a WHERE, so each one rewrites ToSend in all four rows and a case
        // does not depend on the one before it.
        db().exec(c.update);
        const InterruptedMailing found = findInterruptedMailing(db(), "Customers");
        EXPECT_EQ(found.hasPending, c.hasPending) << c.update;
        EXPECT_EQ(found.interrupted, c.interrupted) << c.update;
    }
    // A group mailed by another holder of its lock is never offered.
    GroupLock held = lockGroup("Customers");
    // The last case left rows 1 and 3 pending, so without the lock this would be true as it was in
    // the loop. The lock sits in a named variable because it has to be held while the check runs.
    EXPECT_FALSE(findInterruptedMailing(db(), "Customers").interrupted);
}

TEST_F(MarksTest, RowsInDoubtMakeAResumeAndAreSettledAsChosen) {
    for (int i = 0; i < 4; ++i) insertContact("Customers", QString("a%1@b.test").arg(i));
    // Every row still pending, two of them cut off after their final ".":
    // an interrupted mailing although no row was finished.
    db().exec("UPDATE Customers SET ToSend = 1, Sent = CASE WHEN ID IN (2, 3) THEN -1 ELSE 0 END");
    // Sent = -1 marks a row in doubt. Rows 2 and 3 carry it, which are a1 and a2, and they are
    // reported by number and by address so that the operator can be asked about them.
    InterruptedMailing found = findInterruptedMailing(db(), "Customers");
    EXPECT_TRUE(found.interrupted);
    EXPECT_EQ(found.inDoubt, 2);
    EXPECT_EQ(found.inDoubtAddresses, QStringList({"a1@b.test", "a2@b.test"}));

    // SendAgain puts the two rows back to Sent = 0 and leaves ToSend at 1, so all four are pending
    // again. The return value is the number of rows settled, not the number still to send.
    EXPECT_EQ(SendState(db(), "Customers").settleInDoubt(InDoubtChoice::SendAgain), 2);
    EXPECT_EQ(SendState(db(), "Customers").pendingIds(), (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(db().scalar("SELECT count(*) FROM Customers WHERE Sent = 0").toInt(), 4);

    // ToSend is still 1 everywhere after the first choice, so setting Sent back to -1 is enough to
    // restore the starting state for the second one.
    db().exec("UPDATE Customers SET Sent = -1 WHERE ID IN (2, 3)");
    // The default is pinned here because it decides what happens to people who may already have
    // the message: counting them as sent means that a resume does not mail them a second time.
    EXPECT_EQ(kInDoubtDefault, InDoubtChoice::CountAsSent);
    EXPECT_EQ(SendState(db(), "Customers").settleInDoubt(kInDoubtDefault), 2);
    // Counting as sent sets Sent to 1 and ToSend to 0, so rows 2 and 3 leave the pending list and
    // only 1 and 4 remain for the resume.
    EXPECT_EQ(SendState(db(), "Customers").pendingIds(), (std::vector<qint64>{1, 4}));
    EXPECT_EQ(db().scalar("SELECT group_concat(ID) FROM Customers WHERE Sent = 1 AND ToSend = 0").toString(),
              QString("2,3"));
    EXPECT_EQ(findInterruptedMailing(db(), "Customers").inDoubt, 0);
}

TEST_F(MarksTest, EachContactInDoubtIsSettledAsChosenAndKeepsItsMessageId) {
    for (int i = 0; i < 4; ++i) insertContact("Customers", QString("a%1@b.test").arg(i));
    // Rows 1 to 3 are in doubt and have a stored Message-ID. The second CASE has no ELSE, so row 4
    // keeps NULL there, as a row that was not handed to a server.
    db().exec("UPDATE Customers SET ToSend = 1, Sent = CASE WHEN ID <= 3 THEN -1 ELSE 0 END, "
              "MessageId = CASE WHEN ID <= 3 THEN '<m' || ID || '@b.test>' END");
    const InterruptedMailing found = findInterruptedMailing(db(), "Customers");
    // This is an ASSERT because the next lines index the list; with fewer entries they would read
    // past its end. Index 1 is the contact with ID 2, so the order follows the IDs.
    ASSERT_EQ(found.inDoubtContacts.size(), 3u);
    EXPECT_EQ(found.inDoubtContacts[1].id, 2);
    EXPECT_EQ(found.inDoubtContacts[1].email, QString("a1@b.test"));

    // Contact 2 is sent again; 1 and 3 count as sent.
    EXPECT_EQ(SendState(db(), "Customers").settleInDoubt(QSet<qint64>{2}), 3);
    // The set names the contacts to mail again, and the in-doubt rows outside it count as sent.
    // All three are settled, hence the 3 above, but only row 2 joins the untouched row 4 in the
    // pending list.
    EXPECT_EQ(SendState(db(), "Customers").pendingIds(), (std::vector<qint64>{2, 4}));
    EXPECT_EQ(db().scalar("SELECT group_concat(ID) FROM Customers WHERE Sent = 1 AND ToSend = 0").toString(),
              QString("1,3"));
    // Choosing to send again resets the outcome but not the MessageId, so the row still knows the
    // ID that its first attempt carried.
    EXPECT_EQ(db().scalar("SELECT MessageId FROM Customers WHERE ID = 2").toString(), QString("<m2@b.test>"));
    // A new mailing forgets them.
    SendState(db(), "Customers").clearStatus();
    EXPECT_EQ(db().scalar("SELECT count(*) FROM Customers WHERE MessageId IS NOT NULL").toInt(), 0);
}

TEST_F(MarksTest, ARunCutOffIsCountedFromTheRowsAtTheNextStart) {
    for (int i = 0; i < 6; ++i) insertContact("Customers", QString("a%1@b.test").arg(i));
    // The run tables are created on demand, so this has to come before the INSERT into MailingRuns
    // below.
    ensureRunHistoryTables(db());
    // The run started at 10:00 and recorded one of its three deliveries
    // before it was killed; one row failed for good, one is still in doubt,
    // one was sent by an earlier run.
    db().exec("INSERT INTO MailingRuns (TableName, GroupName, StartedAt, Origin, Resumed, Total, Sent, Failed, ByCode, "
              "Servers, State) VALUES ('Customers', 'G', '2026-03-02 10:00:00', 0, 0, 6, 1, 0, '', '', 0)");
    // The time is put together from the ID, so rows 1, 2 and 3 were sent at 10:00:01, 10:00:02 and
    // 10:00:03, all after the run's start at 10:00:00.
    db().exec("UPDATE Customers SET ToSend = 0, Sent = 1, SentDate = '2026-03-02', SentTime = '10:00:0' || ID "
              "WHERE ID <= 3");
    // A final failure is a row that is no longer pending, was not sent and has an error text with
    // a time inside the run.
    db().exec("UPDATE Customers SET ToSend = 0, Sent = 0, SentDate = '2026-03-02', SentTime = '10:01:00', "
              "SendError = 'x' WHERE ID = 4");
    // A row in doubt is neither sent nor failed, so it adds to neither of the counts expected
    // below, although its time falls within the run.
    db().exec("UPDATE Customers SET ToSend = 1, Sent = -1, SentDate = '2026-03-02', SentTime = '10:02:00' WHERE ID = 5");
    // This row is marked as sent too, but a day before the run started. The comparison with
    // StartedAt is what keeps it out of the count.
    db().exec("UPDATE Customers SET ToSend = 0, Sent = 1, SentDate = '2026-03-01', SentTime = '09:00:00' WHERE ID = 6");

    // The unfinished run is closed and its counts are taken afresh from the contact rows. Sent
    // becomes 3 from rows 1 to 3, replacing the recorded 1 and not added to it, and failed goes
    // from 0 to 1 through row 4.
    EXPECT_EQ(settleCutOffRuns(db(), "Customers"), 1);
    const std::vector<RunRecord> runs = recentRuns(db(), "Customers", 5);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].state, RunState::Stopped);
    EXPECT_EQ(runs[0].sent, 3);
    EXPECT_EQ(runs[0].failed, 1);
    // Settled once: nothing is left running.
    EXPECT_EQ(settleCutOffRuns(db(), "Customers"), 0);
}

TEST(BodyLinesTest, LineEndsAndCharsetAsTheMessageCarriesThem) {
    const QString cyrillic = QString::fromUtf8("Привет, №1 — ёж");  // notr
    // toWindows1251 gives a result that may be empty when a character does not fit. Dereferencing
    // it is valid here because all characters of the sample, including №, the dash and ё, exist in
    // that code page.
    const std::string cyrillicBytes = toWindows1251(cyrillic)->toStdString();
    // CR LF, a lone CR and a lone LF each end one line, and n line ends give n + 1 lines.
    // "\r\r\n\n\r" holds four ends (CR, CR LF, LF, CR) and so gives five empty lines, while an
    // empty text still gives one.
    const struct {
        QString text;
        std::vector<std::string> lines;
        Charset charset;
    } cases[] = {
        {QString(), {""}, Charset::Windows1251},
        {QStringLiteral("a"), {"a"}, Charset::Windows1251},
        {QStringLiteral("a\n"), {"a", ""}, Charset::Windows1251},
        {QStringLiteral("a\r\nb\rc\nd"), {"a", "b", "c", "d"}, Charset::Windows1251},
        {QStringLiteral("\r\r\n\n\r"), {"", "", "", "", ""}, Charset::Windows1251},
        {cyrillic + QStringLiteral("\r\n") + cyrillic, {cyrillicBytes, cyrillicBytes}, Charset::Windows1251},
        // One character outside the code page makes the whole text UTF-8.
        {QString::fromUtf8("x\r\nЖ 日\ry"), {"x", "Ж 日", "y"}, Charset::Utf8},  // notr
        {QString::fromUtf8("\r日\r\n"), {"", "日", ""}, Charset::Utf8},  // notr
    };
    for (const auto& c : cases) {
        // The charset is an output of bodyLines. It starts as Utf8 so that a call which failed to
        // write it would be noticed in the Windows-1251 cases.
        Charset charset = Charset::Utf8;
        EXPECT_EQ(bodyLines(c.text, charset), c.lines) << c.text.toStdString();
        EXPECT_EQ(charset, c.charset) << c.text.toStdString();
    }
}

TEST(LocalTimesTest, StampsAreTheLocalWallTimeOfTheirInstantAcrossAnOffsetChange) {
    // Central Europe moves from +1 to +2 hours at 01:00:00 UTC on 29 March 2026.
    const QByteArray zone = qgetenv("TZ");
    // qgetenv returns an empty array both for an unset and for an empty variable, so a separate
    // flag is needed to put the environment back exactly.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");  // notr
    // The C library reads TZ again here; without the call, local times could still follow the zone
    // in force before.
    tzset();
    const qint64 change = QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    // One object serves all the instants, which jump from 2026 back to 1970. Anything it kept from
    // an earlier call and wrongly used again would show up in the next comparison.
    LocalTimes times;
    // Within one second, across the change, hours and a day later, before 1970.
    for (const qint64 ms : {change - 1500, change - 1000, change - 1, change, change + 1, change + 999,
                            change + 3600 * 1000 + 5, change + 86400 * 1000, qint64(0), qint64(-1), qint64(-1001)}) {
        // Qt's own conversion is the yardstick. The negative instants test the rounding: -1 ms
        // belongs to the second before 1970 and must end in .999.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        const QDateTime at = times.at(ms);
        EXPECT_EQ(at.toMSecsSinceEpoch(), ms);
        EXPECT_EQ(at.date(), local.date()) << ms;
        EXPECT_EQ(at.time(), local.time()) << ms;
    }
    // The clock jumps from 01:59:59.999 straight to 03:00, so two instants one millisecond apart
    // differ by more than an hour on the wall. An offset remembered across the change would give
    // 02:00 in the second check.
    EXPECT_EQ(times.at(change - 1).time(), QTime(1, 59, 59, 999));
    EXPECT_EQ(times.at(change).time(), QTime(3, 0));
    // The checks above are EXPECTs and do not leave the test, so a failed one still reaches this
    // point and the zone is put back for later tests.
    if (hadZone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
}

TEST(RunEndLineTest, AStoppedRunSaysSoWithItsCounts) {
    // The counts are used only when the run was stopped. The number still waiting is worked out as
    // total minus sent minus failed: 10 - 5 - 1 = 4.
    EXPECT_EQ(runEndLine(false, 5, 1, 6), QString("Рассылка закончена."));
    EXPECT_EQ(runEndLine(true, 5, 1, 10),
              QString("Рассылка остановлена: отправлено сообщений: 5, не отправлено: 1, ждут продолжения: 4."));
}

TEST(EmptyMessageTest, SubjectAndBodyWithoutTextAreFound) {
    // In HTML, tags, blanks, line ends and &nbsp; do not count as content, but an image does. An
    // empty subject alone is not reported: with a text in the body the result is No.
    const struct {
        const char* subject;
        const char* body;
        bool html;
        EmptyMessage expected;
    } cases[] = {
        {"", "<div></div>", true, EmptyMessage::SubjectAndBody},
        {"  ", "<DIV> &nbsp; <br/></DIV>\r\n", true, EmptyMessage::SubjectAndBody},
        {"", "", false, EmptyMessage::SubjectAndBody},
        {"Offer", "<p>   </p>", true, EmptyMessage::Body},
        {"Offer", " \r\n ", false, EmptyMessage::Body},
        {"", "<div>Hello</div>", true, EmptyMessage::No},
        {"", "<div><img src=\"cid:logo\"></div>", true, EmptyMessage::No},
        {"Offer", "<b>", false, EmptyMessage::No},  // plain text: the characters are the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(findEmptyMessage(c.subject, c.body, c.html), c.expected) << c.subject << "|" << c.body;
}

TEST_F(MarksTest, MarkPendingAndClearSendStatusTouchTheirRows) {
    for (int i = 0; i < 4; ++i) insertContact("Customers", QString("a%1@b.test").arg(i));
    db().exec("UPDATE Customers SET Sent = 1, SentDate = '2026-01-01', SentTime = '10:00:00', SendError = 'x'");
    // The values are bound to the question marks in order. Rows that do not match keep their
    // ToSend, so only a1 and a3 become pending.
    SendState(db(), "Customers").markPending(SqlCondition{"Email IN (?, ?)", {"a1@b.test", "a3@b.test"}}, true);
    EXPECT_EQ(db().scalar("SELECT group_concat(Email) FROM Customers WHERE ToSend = 1").toString(),
              QString("a1@b.test,a3@b.test"));
    // An empty condition stands for the whole table, so this call takes the pending mark from all
    // rows.
    SendState(db(), "Customers").markPending({}, false);
    EXPECT_EQ(db().scalar("SELECT count(*) FROM Customers WHERE ToSend = 1").toInt(), 0);
    SendState(db(), "Customers").clearStatus();
    EXPECT_EQ(db().scalar("SELECT count(*) FROM Customers WHERE Sent = 0 AND SentDate IS NULL AND SentTime IS NULL "
                          "AND SendError IS NULL")
                  .toInt(),
              4);
    db().exec("UPDATE Customers SET ToSend = (ID % 2)");
    EXPECT_EQ(SendState(db(), "Customers").pendingIds(), (std::vector<qint64>{1, 3}));
}

TEST(ExtraHeadersTest, SwitchesGiveTheirLines) {
    // Precedence and unsubscribe are not set here although both lines are expected, so these
    // switches are on by default. The test fails if a default changes.
    SettingsState settings;
    settings.user.email = "me@example.com";
    settings.user.name = "Me";
    settings.user.replyTo = " other@example.com ";
    settings.headers.xMailer = "   ";
    settings.headers.unsubscribeEmail = "off@example.com";
    SmtpSession message;
    // The reply address is trimmed and takes the user's name. An xMailer of blanks counts as not
    // set, which is why clientName falls back to the program's name.
    addExtraHeaders(message, settings, ColumnList(), RowValues({}));
    EXPECT_EQ(message.headers, (std::vector<std::string>{"Reply-To: Me <other@example.com>",
                                                         "Precedence: bulk",
                                                         "List-Unsubscribe: <mailto:off@example.com>"}));
    EXPECT_EQ(message.clientName, "Tarnwick");

    // A reply address equal to the sender's own adds nothing, so no Reply-To line is written. With
    // the two switches off as well, the header list stays empty.
    settings.user.replyTo = "me@example.com";
    settings.headers.precedence = false;
    settings.headers.unsubscribe = false;
    settings.headers.xMailer = "Mailer 2";
    SmtpSession second;
    addExtraHeaders(second, settings, ColumnList(), RowValues({}));
    EXPECT_TRUE(second.headers.empty());
    EXPECT_EQ(second.clientName, "Mailer 2");
}

// A mailing with an https unsubscribe address: each message carries its own
// personalised, percent-encoded address beside the mailbox, and the one-click line.
TEST(ExtraHeadersTest, HttpsUnsubscribeAddressIsPersonalisedPerContact) {
    SettingsState settings;
    settings.user.email = "me@example.com";
    settings.headers.precedence = false;
    settings.headers.unsubscribeEmail = "off@example.com";
    settings.headers.unsubscribeUrl = "https://example.org/u?e=((A))";
    // ((A)) in the address refers to this first column by its letter, and the value then comes
    // from the row under the column's field name, Email.
    const ColumnList columns = {{"Email", "A - E-mail", 80, true, false}};
    SmtpSession message;
    addExtraHeaders(message, settings, columns, RowValues({{"Email", "a&b@x.org"}}));
    EXPECT_EQ(message.headers,
              (std::vector<std::string>{
                  "List-Unsubscribe: <https://example.org/u?e=a%26b%40x.org>, <mailto:off@example.com>",
                  "List-Unsubscribe-Post: List-Unsubscribe=One-Click"}));
}

// A bad DKIM key or a non-https unsubscribe address stops the preparation,
// so the run never starts sending unsigned or with a broken header.
// A saved server that logs on in clear names itself at the start of a run
// until the operator ticks it; TLS, no login, this machine or the tick: silence.
TEST(PlainPasswordWarningTest, NamesEveryServerThatWouldSendItsPasswordInClear) {
    SettingsState settings;
    // Each entry differs from the first in one point that matters to the warning, so a missing
    // exception would show as a second line. No login is expressed by leaving the login text
    // empty.
    auto add = [&](const char* name, const char* host, bool login, bool tls, bool allowed) {
        ServerSettings server;
        server.displayName = QString::fromUtf8(name);
        server.address = QString::fromUtf8(host);
        if (login) server.login = QStringLiteral("u");
        server.useTLS = tls;
        server.allowPlainPassword = allowed;
        settings.servers.push_back(server);
    };
    add("Plain", "smtp.example.org", true, false, false);
    add("Starttls", "smtp.example.org", true, true, false);
    add("Ticked", "smtp.example.org", true, false, true);
    add("NoLogin", "smtp.example.org", false, false, false);
    add("Local", "127.0.0.1", true, false, false);
    add("LocalName", "localhost", true, false, false);
    const QStringList lines = plainPasswordWarnings(settings);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Plain"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("разрешить пароль без шифрования")));
    // The engine copy carries the tick.
    EXPECT_TRUE(engineServer(settings.servers[2]).allowPlainPassword);
    EXPECT_FALSE(engineServer(settings.servers[0]).allowPlainPassword);
}

// An RSA key of `bits` in PEM, as a key generator writes it.
std::string rsaKeyPem(int bits) {
    // A null key, when the library declines the size, gives an empty string and the caller then
    // writes an empty file.
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (key == nullptr) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    // Without a cipher and a passphrase the key is written unencrypted, so reading it back asks
    // for nothing.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The pointer leads into the buffer that the BIO owns, so the text must be copied into the
    // string before BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

QString writeKey(const QTemporaryDir& dir, const char* name, const std::string& pem, QFileDevice::Permissions mode) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(pem.data(), static_cast<qint64>(pem.size()));
    file.close();
    // The mode is set explicitly after the file is closed, because the one given at creation
    // depends on the process's umask and the warning checks need an exact mode.
    QFile::setPermissions(path, mode);
    return path;
}

// RFC 8301: a key under 1024 bits is refused, and says why; a key file that
// others may read is named in a warning.
TEST(DkimKeyTest, ShortKeysAreRefusedAndAReadableKeyFileIsNamed) {
    QTemporaryDir dir;
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString shortKey = writeKey(dir, "short.pem", rsaKeyPem(512), ownerOnly);
    // EXPECT_THROW would not show the message, so the exception is caught by hand. ADD_FAILURE
    // covers the case in which nothing is thrown.
    try {
        readDkimKeyFile(shortKey);
        ADD_FAILURE() << "a 512-bit key was taken";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("512"))) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("1024"))) << error.message().toStdString();
    }
    UserInformation user;
    user.dkimDomain = QStringLiteral("example.com");
    user.dkimSelector = QStringLiteral("s1");
    user.dkimKeyFile = shortKey;
    // The same short key must also be refused when it is reached through the user's settings,
    // which is the way a mailing takes.
    EXPECT_THROW(dkimSettingsFor(user), AppError);

    // 1024 bits is the smallest size accepted, so this key tests the limit itself.
    const QString good = writeKey(dir, "good.pem", rsaKeyPem(1024), ownerOnly);
    EXPECT_FALSE(readDkimKeyFile(good).empty());
    EXPECT_TRUE(dkimKeyFileWarning(good).isEmpty());
    QFile::setPermissions(good, ownerOnly | QFileDevice::ReadGroup);
    EXPECT_TRUE(dkimKeyFileWarning(good).contains(good));
    // setPermissions replaces the whole mode, so the group bit from the step before is gone and
    // the bit for others is enough alone to bring the warning.
    QFile::setPermissions(good, ownerOnly | QFileDevice::ReadOther);
    EXPECT_TRUE(dkimKeyFileWarning(good).contains(good));
    EXPECT_TRUE(dkimKeyFileWarning(QString()).isEmpty());
}

TEST(PrepareSendingPoolTest, BadDkimKeyOrUnsubscribeAddressStopsBeforeSending) {
    SettingsState settings;
    settings.user.email = "me@example.com";
    ServerSettings server;
    server.address = "smtp.example.com";
    settings.servers.push_back(server);
    SendingPool pool;
    settings.user.dkimDomain = "example.com";
    settings.user.dkimSelector = "s1";
    settings.user.dkimKeyFile = "/nonexistent/key.pem";
    EXPECT_THROW(prepareSendingPool(pool, settings, true, false), AppError);
    // The DKIM fields are emptied so that the next exception can come only from the http address.
    // The last step changes that address to https and nothing else, which shows that the rest of
    // the settings was acceptable.
    settings.user.dkimDomain.clear();
    settings.user.dkimSelector.clear();
    settings.user.dkimKeyFile.clear();
    settings.headers.unsubscribeUrl = "http://example.org/u";
    EXPECT_THROW(prepareSendingPool(pool, settings, true, false), AppError);
    settings.headers.unsubscribeUrl = "https://example.org/u";
    EXPECT_NO_THROW(prepareSendingPool(pool, settings, true, false));
}

TEST(PrepareSendingPoolTest, ServersDirectDeliveryAndSender) {
    SendingPool pool;
    SettingsState settings;
    // The first call fails with neither a server nor direct delivery. Turning direct delivery on
    // removes that reason, and the second call then fails for the missing sender.
    EXPECT_THROW(prepareSendingPool(pool, settings, true, true), AppError);
    settings.directDelivery = true;
    EXPECT_THROW(prepareSendingPool(pool, settings, true, true), AppError);  // no sender
    settings.user.email = " me@example.com ";
    settings.user.name = "Me";
    ServerSettings server;
    server.displayName = server.address = "smtp.example.com";
    server.useTLS = true;
    settings.servers = {server};
    prepareSendingPool(pool, settings, true, false);
    // The list holds the saved server at index 0 and direct delivery as an extra record after it.
    ASSERT_EQ(pool.serverList().count(), 2);
    SmtpServerRecord record;
    pool.serverList().get(1, record);
    EXPECT_TRUE(record.direct);
    EXPECT_EQ(record.threads, 20);
    EXPECT_EQ(pool.sender, "Me <me@example.com>");
    EXPECT_EQ(pool.charset, Charset::Windows1251);
    EXPECT_EQ(pool.bodyFormat, BodyFormat::PlainText);
    // The test message: only the selected server, never direct delivery.
    prepareSendingPool(pool, settings, false, true, 0);
    // Preparing the same pool again replaces its list, so the count falls from 2 to 1 although
    // directDelivery is still on. The last argument picks the server by index, and -1 is refused.
    ASSERT_EQ(pool.serverList().count(), 1);
    pool.serverList().get(0, record);
    EXPECT_TRUE(record.useTLS);
    EXPECT_FALSE(record.direct);
    EXPECT_THROW(prepareSendingPool(pool, settings, false, true, -1), AppError);
}

// A mailing's servers carry their quotas and the run gets the domain pace;
// the test message waits for neither.
TEST(PrepareSendingPoolTest, QuotasAndPaceGoToAMailingOnly) {
    SendingPool pool;
    SettingsState settings;
    settings.user.email = "me@example.com";
    ServerSettings server;
    server.displayName = server.address = "smtp.example.com";
    server.maxPerHour = 100;
    server.maxPerDay = 900;
    settings.servers = {server};
    settings.pace.defaults = {QString(), 2, 0};
    // Domain names are trimmed and put in lower case to serve as keys, so " GMail.com" is found as
    // gmail.com. The entry with an empty name is dropped.
    settings.pace.domains = {{" GMail.com", 1, 30}, {"", 5, 5}};
    prepareSendingPool(pool, settings, true, false);
    SmtpServerRecord record;
    pool.serverList().get(0, record);
    EXPECT_EQ(record.maxPerHour, 100);
    EXPECT_EQ(record.maxPerDay, 900);
    EXPECT_EQ(pool.pace.defaults, (DomainPace{2, 0}));
    EXPECT_EQ(pool.pace.domains, (std::map<std::string, DomainPace>{{"gmail.com", {1, 30}}}));
    // The settings are unchanged and the pool is reused, so the zeros show that preparing a test
    // message overwrites the quotas and pace of the mailing before it.
    prepareSendingPool(pool, settings, false, false, 0);
    pool.serverList().get(0, record);
    EXPECT_EQ(record.maxPerHour, 0);
    EXPECT_EQ(record.maxPerDay, 0);
    EXPECT_FALSE(pool.pace.limited());
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The engine's texts reach the operator in the window's language; a code
// without a text stays empty (an empty id would fetch the catalogue's header).
TEST(ResultCodeText, FollowsTheCatalogueAndCodesWithoutATextStayEmpty) {
    QTemporaryDir dir;
    // The Russian source text is the key of the catalogue. There is a catalogue for en alone, so
    // after the switch to ru the lookup gives back the source text.
    testing_ui::writeCatalogue(dir.path(), "en", {{"Пользователь не существует", "The user does not exist"}});
    setupTranslation(dir.path(), QStringLiteral("en"));
    EXPECT_EQ(resultCodeText(rcNoSuchUser), QStringLiteral("The user does not exist"));
    EXPECT_TRUE(resultCodeText(rcNoMX).isEmpty());
    setupTranslation(dir.path(), QStringLiteral("ru"));
    EXPECT_EQ(resultCodeText(rcNoSuchUser), QStringLiteral("Пользователь не существует"));
    EXPECT_TRUE(resultCodeText(rcNoMX).isEmpty());
}

}  // namespace
}  // namespace tarnwick
