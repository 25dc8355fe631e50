// A mailing through a server with an hourly quota: the counts kept in the
// database from before count (as after a restart), the run pauses saying
// until when, goes on by itself when the hour turns, and keeps what it sent;
// and a pace of one session per domain holds in a whole run.
#include "mailing_window_fixture.h"
#include "mailing/mailing_steps.h"
#include "support/fake_smtp_sink.h"
#include "transport/send_limits.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;

qint64 hourOf(const QDateTime& t) { return t.toMSecsSinceEpoch() / SendLimits::kHourMs; }

TEST_F(MailingWindowTest, HourlyQuotaCountsKeptSendsPausesAndResumesWhenTheHourTurns) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    clock.set(QDateTime::fromMSecsSinceEpoch((hourOf(clock.now()) * SendLimits::kHourMs) + 40 * 60 * 1000));
    ServerSettings relay = server("sink", sink.port(), 3);
    relay.maxPerHour = 10;
    ctx().settings().servers = {relay};
    const QString key = QStringLiteral("127.0.0.1:%1:").arg(sink.port());
    const qint64 hour = hourOf(clock.now());
    // Sent this hour by an earlier copy of the program, and a day ago (gone).
    db().exec(QStringLiteral("INSERT INTO ServerSends (Server, Hour, Sent) VALUES ('%1', %2, 6), ('%1', %3, 50)")
                  .arg(key)
                  .arg(hour)
                  .arg(hour - 30));
    addContacts(9);
    button("tbnSendMessages")->click();
    const QString pause = translate("Рассылка продолжится %1").section(QLatin1Char('%'), 0, 0);
    ASSERT_TRUE(waitFor([&] { return statusLines().filter(pause).size() == 1; }));
    EXPECT_EQ(sink.messages(), 4);
    EXPECT_TRUE(mailing->run().active());
    const QDateTime resume = QDateTime::fromMSecsSinceEpoch((hour + 1) * SendLimits::kHourMs);
    EXPECT_TRUE(statusLines().filter(pause).front().contains(longTimeText(resume.time())));
    EXPECT_EQ(panelText(), statusLines().filter(pause).front());
    // The hour turns: the run goes on by itself and ends.
    clock.set(resume);
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 9);
    EXPECT_EQ(count("Sent = 1"), 9);
    auto sentIn = [&](qint64 h) {
        return db()
            .scalar(QStringLiteral("SELECT Sent FROM ServerSends WHERE Server = ? AND Hour = ?"), {key, h})
            .toLongLong();
    };
    EXPECT_EQ(sentIn(hour), 10);
    EXPECT_EQ(sentIn(hour + 1), 5);
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM ServerSends WHERE Hour < %1").arg(hour - 24)).toInt(), 0);
}

TEST_F(MailingWindowTest, APaceOfOneSessionPerDomainHoldsThroughARun) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 6)};
    ctx().settings().pace.defaults.connections = 1;
    ctx().settings().pace.domains = {{QStringLiteral("two.example"), 2, 0}};
    addContacts(30, QStringLiteral("Customers"), [](int i) {
        return QStringLiteral("user%1@%2.example").arg(i).arg(QLatin1String(i % 3 == 0 ? "one" : i % 3 == 1 ? "two" : "three"));
    });
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 30);
    const std::map<std::string, int> peaks = sink.peakSessionsPerDomain();
    EXPECT_EQ(peaks.at("one.example"), 1);
    EXPECT_LE(peaks.at("two.example"), 2);
    EXPECT_EQ(peaks.at("three.example"), 1);
}

}  // namespace
}  // namespace tarnwick::mailing_ui
