// The send window of a mailing: a message leaves only while the recipient's
// local time is inside the window the settings give, by the desktop's zone
// or by the contact's own (a column holding an IANA name or a UTC offset).
// The pool asks at every look at an entry, so the answer is kept per zone
// for the minute it was worked out in.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "settings/settings_state.h"
#include "transport/entry_opening.h"

namespace tarnwick {

// A contact's zone as written: an IANA name ("Europe/Moscow", case ignored),
// "UTC", "GMT" or "Z", or an offset from UTC: "+03:00", "+0300", "+03",
// "+3", "-05:30", with or without "UTC"/"GMT" before it ("UTC+3",
// "GMT-05:30"), at most 14 hours either way. Blanks around it do not count.
// Nothing for an empty or unknown value.
std::optional<QTimeZone> parseZoneValue(const QString& value);

// The position of a column letter ("A" 0, "Z" 25, "AA" 26); -1 when it is none.
int columnPosition(const QString& letter);

// The window's rule, without the zones' bookkeeping.
class SendWindowRule {
public:
    explicit SendWindowRule(const SendWindowSettings& settings);
    // Whether a moment, seen in its own zone, may carry a message.
    bool inside(const QDateTime& local) const;
    // 0 when a message may go at `nowMs` in `zone`; else the first moment
    // after it (ms since the epoch) when the window opens there.
    int64_t opensAt(const QTimeZone& zone, int64_t nowMs) const;

private:
    int from_ = 0;
    int to_ = 0;
    bool workingDaysOnly_ = false;
};

// The window of one run: each entry's zone, found once from its column's
// value, and each zone's answer for the minute. Safe to call from any thread.
class ContactSendWindow {
public:
    // `entries`: the run's entry count; `desktop`: the zone without a
    // contact's own (and the fallback's when that is empty or unknown);
    // `value`: the zone column's value of an entry (unused by a window in
    // the desktop's zone).
    ContactSendWindow(const SendWindowSettings& settings, const QTimeZone& desktop, int32_t entries,
                      std::function<QString(int32_t index)> value);

    EntryOpening opening(int32_t index, int64_t nowMs);
    // The zone that stands for an empty or unknown value.
    const QTimeZone& fallback() const { return fallback_; }
    // Whether the settings' fallback named no zone we know (the desktop's is used).
    bool fallbackUnknown() const { return fallbackUnknown_; }

    // The zone number of a column value (the fallback's for an empty or
    // unknown one); exposed for tests.
    int32_t zoneOf(const QString& value);

private:
    struct Zone {
        QTimeZone zone;
        int64_t minute = INT64_MIN;  // the minute `opensAt` was worked out for
        int64_t opensAt = 0;
    };
    // The lock is held.
    int32_t zoneIdLocked(const QString& value);

    SendWindowRule rule_;
    bool perContact_ = false;
    QTimeZone fallback_;
    bool fallbackUnknown_ = false;
    std::function<QString(int32_t)> value_;
    std::mutex mutex_;
    std::vector<Zone> zones_;         // 0: the fallback
    QHash<QByteArray, int32_t> byId_;  // the zone's id: values naming one zone share it
    QHash<QString, int32_t> byValue_;  // the values seen, up to a bound
    std::vector<int32_t> entryZone_;   // -1: not looked up yet
};

// "с 09:00 до 18:00 по рабочим дням, по времени контакта ..." for the run's
// first lines.
QString sendWindowDescription(const SendWindowSettings& settings, const ContactSendWindow& window);
// The wait line, as the quota's: "Рассылка продолжится <when>: ...".
QString sendWindowWaitLine(const QDateTime& until);

}  // namespace tarnwick
