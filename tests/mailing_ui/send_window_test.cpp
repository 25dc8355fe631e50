// A mailing with a send window, on the run's clock: contacts in three zones
// each get their message inside their own window; a run outside every
// window waits, says until when, and goes on by itself when the clock gets
// there, also over a weekend; an empty or unknown zone is the fallback's.
#include "mailing_window_fixture.h"
#include "mailing/mailing_steps.h"
#include "support/fake_smtp_sink.h"

#include <QTimeZone>

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;

QDateTime utc(int day, int hours, int minutes = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hours, minutes), QTimeZone::utc());
}

class SendWindowRunTest : public MailingWindowTest {
protected:
    // Contacts "<name><i>@example.com" with their zone in column D (Field2).
    void addZoned(const std::vector<std::pair<QString, QString>>& contacts) {
        addContacts(static_cast<int>(contacts.size()), QStringLiteral("Customers"),
                    [&](int i) { return contacts[static_cast<size_t>(i)].first + QStringLiteral("@example.com"); });
        Statement update = db().prepare(QStringLiteral("UPDATE Customers SET Field2 = ? WHERE Email = ?"));
        for (const auto& [name, zone] : contacts) {
            update.bind(1, zone).bind(2, name + QStringLiteral("@example.com"));
            update.run();
            update.reset();
        }
        ctx().views().refresh();
    }
    void useWindow(int from, int to, bool workingDays, const QString& fallback) {
        SendWindowSettings& w = ctx().settings().sendWindow;
        w.enabled = true;
        w.fromMinutes = from;
        w.toMinutes = to;
        w.workingDaysOnly = workingDays;
        w.contactZone = true;
        w.zoneColumn = QStringLiteral("D");
        w.fallbackZone = fallback;
    }
    static QString pausePrefix() { return translate("Рассылка продолжится %1").section(QLatin1Char('%'), 0, 0); }
    QStringList pauses() { return statusLines().filter(pausePrefix()); }
    // The run says it waits until `until` (in the desktop's time, as shown).
    bool waitsUntil(const QDateTime& until) {
        const QString shown = longTimeText(until.toLocalTime().time());
        return waitFor([&] {
            const QStringList lines = pauses();
            return !lines.isEmpty() && lines.back().contains(shown) && panelText() == lines.back();
        });
    }
    // How many of the delivered messages went to addresses starting so.
    static int deliveredStartingWith(const FakeSmtpSink& sink, const std::string& prefix) {
        int n = 0;
        for (const std::string& to : sink.deliveredTo())
            if (to.find(prefix) != std::string::npos) ++n;
        return n;
    }
};

TEST_F(SendWindowRunTest, ContactsInThreeZonesAreEachSentInsideTheirOwnWindow) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 3)};
    useWindow(9 * 60, 18 * 60, false, QString());
    addZoned({{"tokyo0", "Asia/Tokyo"}, {"moscow0", "+03:00"}, {"york0", "America/New_York"},
              {"tokyo1", "asia/tokyo"}, {"moscow1", "UTC+3"}, {"york1", "America/New_York"},
              {"tokyo2", "Asia/Tokyo"}, {"moscow2", "Europe/Moscow"}, {"york2", "America/New_York"}});
    // Monday 00:30 UTC: 09:30 in Tokyo, 03:30 in Moscow, 19:30 on Sunday in New York.
    clock.set(utc(2, 0, 30));
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitsUntil(utc(2, 6)));
    ASSERT_TRUE(waitFor([&] { return sink.messages() == 3; }));
    EXPECT_EQ(deliveredStartingWith(sink, "tokyo"), 3);
    EXPECT_TRUE(mailing->run().active());
    EXPECT_EQ(count("ToSend = 1"), 6);
    EXPECT_EQ(count("Sent = 0 AND SendError IS NOT NULL AND SendError <> ''"), 0);
    // Moscow's morning.
    clock.set(utc(2, 6));
    ASSERT_TRUE(waitsUntil(utc(2, 14)));
    ASSERT_TRUE(waitFor([&] { return sink.messages() == 6; }));
    EXPECT_EQ(deliveredStartingWith(sink, "moscow"), 3);
    EXPECT_EQ(deliveredStartingWith(sink, "york"), 0);
    // New York's morning: the last ones, and the run ends.
    clock.set(utc(2, 14));
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 9);
    EXPECT_EQ(deliveredStartingWith(sink, "york"), 3);
    EXPECT_EQ(count("Sent = 1"), 9);
    EXPECT_EQ(pauses().size(), 2);
}

TEST_F(SendWindowRunTest, AWeekendIsSkippedAndEmptyOrUnknownZonesAreTheFallbacks) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    useWindow(9 * 60, 18 * 60, true, QStringLiteral("Europe/Berlin"));
    addZoned({{"empty0", ""}, {"mars0", "Mars/Olympus"}, {"tokyo0", "Asia/Tokyo"}, {"empty1", "  "},
              {"mars1", "+25:00"}});
    // Saturday 10:00 UTC: inside the hours everywhere but not a working day.
    clock.set(utc(7, 10));
    button("tbnSendMessages")->click();
    // Monday 09:00 in Tokyo comes first.
    ASSERT_TRUE(waitsUntil(utc(9, 0)));
    EXPECT_EQ(sink.messages(), 0);
    EXPECT_EQ(count("ToSend = 1"), 5);
    clock.set(utc(9, 0));
    // Then 09:00 in Berlin for everyone without a zone we know.
    ASSERT_TRUE(waitsUntil(utc(9, 8)));
    ASSERT_TRUE(waitFor([&] { return sink.messages() == 1; }));
    EXPECT_EQ(deliveredStartingWith(sink, "tokyo"), 1);
    clock.set(utc(9, 8));
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 5);
    EXPECT_EQ(count("Sent = 1"), 5);
}

// A run stopped while it waits leaves its rows pending; the next start goes
// on with them and sends once the window opens.
TEST_F(SendWindowRunTest, ARunStoppedWhileItWaitsResumesAsUsual) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    useWindow(22 * 60, 6 * 60, false, QStringLiteral("UTC"));
    addZoned({{"a0", ""}, {"a1", "UTC"}, {"a2", "+00:00"}});
    clock.set(utc(2, 12));
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitsUntil(utc(2, 22)));
    mailing->run().stop();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(sink.messages(), 0);
    EXPECT_EQ(count("ToSend = 1"), 3);
    // Past midnight the window that opened at 22:00 is still open.
    clock.set(utc(3, 2));
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(resumeQuestions.size(), 1u);
    EXPECT_EQ(sink.messages(), 3);
    EXPECT_EQ(count("Sent = 1"), 3);
}

}  // namespace
}  // namespace tarnwick::mailing_ui
