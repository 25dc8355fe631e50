// The send window: how a contact's zone is read, whether a local moment is
// inside the window, and when it opens next, by tables of cases.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "mailing/send_window.h"

namespace tarnwick {
namespace {

// One value as a contact might carry it, with the zone expected from it. When zoneId is nullptr
// the test returns early and the offset is not looked at.
struct ZoneCase {
    const char* value;
    const char* zoneId;  // nullptr: no zone; "offset": a fixed offset
    int offsetSeconds;   // at 2026-01-15 12:00 UTC
};

class ZoneValues : public testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneValues, ParseAsWritten) {
    const ZoneCase c = GetParam();
    // The table's strings are UTF-8 bytes, some of them outside ASCII, so they are decoded
    // explicitly.
    const std::optional<QTimeZone> zone = parseZoneValue(QString::fromUtf8(c.value));
    if (c.zoneId == nullptr) {
        // The message reads the zone only when the expectation fails, which is just when there is
        // one; an empty optional is not dereferenced.
        EXPECT_FALSE(zone.has_value()) << c.value << " gave " << zone->id().toStdString();
        return;
    }
    // An ASSERT, not an EXPECT: the lines below dereference the zone and must not run without it.
    ASSERT_TRUE(zone.has_value()) << c.value;
    // A fixed offset's id is the library's own spelling; the offset says it all.
    if (std::string(c.zoneId) != "offset") {
        // The id is compared in its standard spelling, not as typed: "europe/moscow" must come
        // back as "Europe/Moscow", and "gmt" as "UTC".
        EXPECT_EQ(zone->id().toStdString(), c.zoneId) << c.value;
    }
    // A fixed moment keeps the result independent of the day the test runs. In January New York is
    // at -5 hours; in summer it would be at -4.
    const QDateTime at(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(zone->offsetFromUtc(at), c.offsetSeconds) << c.value;
}

// Outer blanks and letter case do not matter, but a blank inside a region name does. An offset
// needs a sign, so "+3" is read and "3" is not; +14:00 passes while +15:00 and 75 minutes are
// refused. The escaped bytes must count as a minus, and their literal is split because the digits
// after it would otherwise extend the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneValues,
    testing::Values(ZoneCase{"Europe/Moscow", "Europe/Moscow", 3 * 3600},
                    ZoneCase{"  America/New_York ", "America/New_York", -5 * 3600},
                    ZoneCase{"europe/moscow", "Europe/Moscow", 3 * 3600},
                    ZoneCase{"Asia/Kathmandu", "Asia/Kathmandu", 5 * 3600 + 45 * 60},
                    ZoneCase{"UTC", "UTC", 0}, ZoneCase{"gmt", "UTC", 0}, ZoneCase{"Z", "UTC", 0},
                    ZoneCase{"+03:00", "offset", 3 * 3600}, ZoneCase{"+0300", "offset", 3 * 3600},
                    ZoneCase{"+03", "offset", 3 * 3600}, ZoneCase{"+3", "offset", 3 * 3600},
                    ZoneCase{"-05:30", "offset", -(5 * 3600 + 30 * 60)},
                    ZoneCase{"\xE2\x88\x92" "05:30", "offset", -(5 * 3600 + 30 * 60)},
                    ZoneCase{"UTC+3", "offset", 3 * 3600}, ZoneCase{"utc -5", "offset", -5 * 3600},
                    ZoneCase{"GMT+05:45", "offset", 5 * 3600 + 45 * 60}, ZoneCase{"+14:00", "offset", 14 * 3600},
                    ZoneCase{"", nullptr, 0}, ZoneCase{"   ", nullptr, 0}, ZoneCase{"Mars/Olympus", nullptr, 0},
                    ZoneCase{"+15:00", nullptr, 0}, ZoneCase{"+03:75", nullptr, 0}, ZoneCase{"3", nullptr, 0},
                    ZoneCase{"+", nullptr, 0}, ZoneCase{"Europe/ Moscow", nullptr, 0},
                    ZoneCase{"Москва", nullptr, 0}));  // notr

TEST(ColumnLetters, PositionsAsTheGridNamesThem) {
    EXPECT_EQ(columnPosition("A"), 0);
    EXPECT_EQ(columnPosition(" e "), 4);
    EXPECT_EQ(columnPosition("Z"), 25);
    // Positions count from zero and go on past one letter: Z is 25, so AA is 26. Empty text or a
    // digit gives -1.
    EXPECT_EQ(columnPosition("AA"), 26);
    EXPECT_EQ(columnPosition(""), -1);
    EXPECT_EQ(columnPosition("A1"), -1);
}

// Both ends are minutes since local midnight. A start later than the end makes a window across
// midnight, and equal ends mean the whole day.
SendWindowSettings window(int from, int to, bool workingDays = false) {
    SendWindowSettings s;
    s.enabled = true;
    s.fromMinutes = from;
    s.toMinutes = to;
    s.workingDaysOnly = workingDays;
    return s;
}

// Turns a clock time into minutes since midnight: h(2, 30) is 150.
constexpr int h(int hours, int minutes = 0) { return hours * 60 + minutes; }

struct WindowCase {
    const char* what;
    SendWindowSettings settings;
    QDateTime now;    // in the zone
    QDateTime opens;  // invalid: open now
};

class WindowOpenings : public testing::TestWithParam<WindowCase> {};

const QTimeZone kBerlin("Europe/Berlin");
// 2026-03-06 is a Friday.
QDateTime berlin(int day, int hours, int minutes = 0) { return QDateTime(QDate(2026, 3, day), QTime(hours, minutes), kBerlin); }

TEST_P(WindowOpenings, OpenNowOrWhenItOpens) {
    const WindowCase& c = GetParam();
    const SendWindowRule rule(c.settings);
    // The rule takes and returns milliseconds since the epoch, with 0 standing for open now, so
    // the table's invalid QDateTime is checked against 0.
    const int64_t at = rule.opensAt(kBerlin, c.now.toMSecsSinceEpoch());
    if (!c.opens.isValid()) {
        EXPECT_EQ(at, 0) << c.what << ": opens " << QDateTime::fromMSecsSinceEpoch(at, kBerlin).toString().toStdString();
    } else {
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(at, kBerlin), c.opens)
            << c.what << ": opens " << QDateTime::fromMSecsSinceEpoch(at, kBerlin).toString().toStdString();
    }
}

// The start belongs to the window and the end does not: with 9 to 18, 17:59 is open and 18:00
// waits for 9:00 the next day. With 22 to 6, 5:59 is still open and 6:00 waits until 22:00 the
// same day. On working days only, Friday 19:00 skips to Monday the 9th. In the gap case the window
// opens at 3:00, the first moment after the jump, not at 3:30.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowOpenings,
    testing::Values(
        WindowCase{"inside", window(h(9), h(18)), berlin(2, 9), QDateTime()},
        WindowCase{"last minute", window(h(9), h(18)), berlin(2, 17, 59), QDateTime()},
        WindowCase{"at its end", window(h(9), h(18)), berlin(2, 18), berlin(3, 9)},
        WindowCase{"before", window(h(9), h(18)), berlin(2, 3, 10), berlin(2, 9)},
        WindowCase{"night: evening", window(h(22), h(6)), berlin(2, 23, 30), QDateTime()},
        WindowCase{"night: morning", window(h(22), h(6)), berlin(3, 5, 59), QDateTime()},
        WindowCase{"night: day", window(h(22), h(6)), berlin(3, 6), berlin(3, 22)},
        WindowCase{"whole day", window(h(8), h(8)), berlin(3, 3), QDateTime()},
        WindowCase{"Saturday", window(h(9), h(18), true), berlin(7, 10), berlin(9, 9)},
        WindowCase{"Friday evening", window(h(9), h(18), true), berlin(6, 19), berlin(9, 9)},
        WindowCase{"Friday inside", window(h(9), h(18), true), berlin(6, 17), QDateTime()},
        // The local date decides: late Friday goes, early Saturday does not,
        // and Monday's early hours open at midnight.
        WindowCase{"night: Friday late", window(h(22), h(6), true), berlin(6, 23), QDateTime()},
        WindowCase{"night: Saturday early", window(h(22), h(6), true), berlin(7, 1), berlin(9, 0)},
        WindowCase{"whole working day: Sunday", window(h(0), h(0), true), berlin(8, 12), berlin(9, 0)},
        // The clocks go forward at 02:00 on 2026-03-29: 02:30 does not exist.
        WindowCase{"into a gap", window(h(2, 30), h(5)), berlin(29, 1, 0), QDateTime(QDate(2026, 3, 29), QTime(3, 0), kBerlin)}));

TEST(ContactSendWindow, ValuesNamingOneZoneShareItAndUnknownOnesFallBack) {
    SendWindowSettings s = window(h(9), h(18));
    s.contactZone = true;
    s.fallbackZone = QStringLiteral("+05:00");
    // No entries are needed here, so the count is 0 and the reader is empty; zoneOf is asked with
    // the values directly.
    ContactSendWindow w(s, QTimeZone("Europe/Berlin"), 0, {});
    EXPECT_FALSE(w.fallbackUnknown());
    // The current time will do, because a fixed offset is the same at every moment.
    EXPECT_EQ(w.fallback().offsetFromUtc(QDateTime::currentDateTimeUtc()), 5 * 3600);
    // Number 0 is the fallback zone. Empty and unknown values get it, and so does "UTC+5", since
    // it names the same offset as the fallback's "+05:00".
    EXPECT_EQ(w.zoneOf(QString()), 0);
    EXPECT_EQ(w.zoneOf(QStringLiteral("Mars/Olympus")), 0);
    EXPECT_EQ(w.zoneOf(QStringLiteral("UTC+5")), 0);
    const int32_t moscow = w.zoneOf(QStringLiteral("Europe/Moscow"));
    EXPECT_GT(moscow, 0);
    // Blanks and case are settled before zones are compared, so this spelling gets the number
    // already given out.
    EXPECT_EQ(w.zoneOf(QStringLiteral(" europe/moscow")), moscow);
    EXPECT_NE(w.zoneOf(QStringLiteral("+03:00")), moscow);  // an offset is no place: its own zone

    s.fallbackZone = QStringLiteral("Nowhere/Else");
    ContactSendWindow unknown(s, QTimeZone("Europe/Berlin"), 0, {});
    // An unreadable fallback setting is reported, and the zone passed to the constructor takes its
    // place.
    EXPECT_TRUE(unknown.fallbackUnknown());
    EXPECT_EQ(unknown.fallback().id(), QByteArray("Europe/Berlin"));
}

// Each entry's value is read once; the answer follows the clock.
TEST(ContactSendWindow, EntriesOpenByTheirOwnZone) {
    SendWindowSettings s = window(h(9), h(18));
    s.contactZone = true;
    const QStringList values = {QStringLiteral("Asia/Tokyo"), QStringLiteral("Europe/Moscow"), QString(),
                                QStringLiteral("Asia/Tokyo")};
    // Counts the reads of each entry. The reader captures this and the values by reference, so
    // both are declared before the window that calls it.
    std::vector<int> reads(static_cast<size_t>(values.size()), 0);
    ContactSendWindow w(s, QTimeZone::utc(), static_cast<int32_t>(values.size()), [&](int32_t index) {
        ++reads[static_cast<size_t>(index)];
        return values[index];
    });
    // 01:00 UTC: 10:00 in Tokyo, 04:00 in Moscow and UTC.
    const QDateTime now(QDate(2026, 3, 2), QTime(1, 0), QTimeZone::utc());
    const int64_t ms = now.toMSecsSinceEpoch();
    EXPECT_EQ(w.opening(0, ms).atMs, 0);
    EXPECT_EQ(w.opening(3, ms).atMs, 0);
    // Entries 0 and 3 carry the same text and must share one zone number, though each is read on
    // its own.
    EXPECT_EQ(w.opening(0, ms).zone, w.opening(3, ms).zone);
    // Moscow is at 04:00, five hours before 9:00. The empty entry below uses the fallback, here
    // UTC at 01:00, and so waits eight hours.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(w.opening(1, ms).atMs, QTimeZone::utc()), now.addSecs(5 * 3600));
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(w.opening(2, ms).atMs, QTimeZone::utc()), now.addSecs(8 * 3600));
    EXPECT_EQ(w.opening(2, ms).zone, 0);
    // Nine hours on: Tokyo is shut until its morning, the others are open.
    const int64_t later = now.addSecs(9 * 3600).toMSecsSinceEpoch();
    // It is 10:00 UTC and 19:00 in Tokyo, past the end at 18:00. The next 9:00 there is midnight
    // UTC on the 3rd.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(w.opening(0, later).atMs, QTimeZone::utc()),
              QDateTime(QDate(2026, 3, 3), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(w.opening(1, later).atMs, 0);
    EXPECT_EQ(w.opening(2, later).atMs, 0);
    // Each entry was asked for at least twice, at two moments or for two fields, yet its value was
    // fetched once; only the opening time is worked out anew.
    EXPECT_EQ(reads, (std::vector<int>{1, 1, 1, 1}));
}

}  // namespace
}  // namespace tarnwick
