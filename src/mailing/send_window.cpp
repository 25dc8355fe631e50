/*
 * Works out when a message may leave for a contact: it reads a zone from text, tests a moment
 * against the window and searches ahead for the next opening. A run asks
 * ContactSendWindow::opening by entry index; the index leads to a zone number, the number to a
 * cached answer, and a stale answer is worked out again by SendWindowRule::opensAt. Zone numbers
 * are indexes into zones_, which grows but never shrinks, so a number once given stays good. One
 * mutex guards the zones, both lookup maps and the entries' numbers; the rule itself does not
 * change after construction. The last functions word the same settings for the operator.
 */
#include "mailing/send_window.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

#include "base/translation.h"
#include "mailing/mailing_steps.h"

namespace tarnwick {

namespace {

constexpr int kDayMinutes = 24 * 60;
constexpr int64_t kMinuteMs = 60 * 1000;
constexpr int kMaxOffsetMinutes = 14 * 60;
// Distinct column values remembered; past it a value is parsed each time.
constexpr int kMaxRememberedValues = 10000;

// Rounds down also before the epoch, where plain division would round towards zero: -1 ms gives
// (-1 - 60000 + 1) / 60000 = -1, not 0, so minute 0 is not twice as long as the others.
int64_t minuteOf(int64_t ms) { return ms >= 0 ? ms / kMinuteMs : (ms - kMinuteMs + 1) / kMinuteMs; }

// The IANA names by their lower-case spelling, read once.
const QHash<QString, QByteArray>& zoneNamesIgnoringCase() {
    // Built at the first call and kept for the process; a lookup must lower-case its key the same
    // way.
    static const QHash<QString, QByteArray> names = [] {
        QHash<QString, QByteArray> all;
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) all.insert(QString::fromLatin1(id).toLower(), id);
        return all;
    }();
    return names;
}

// Minutes since midnight as a padded clock time: 545 is 9 and 5, so "09:05".
QString timeText(int minutes) {
    return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Tries the bare UTC words, then an offset, then a zone name. Text that has the form of an offset
// but is out of range is refused at once and not tried as a name.
std::optional<QTimeZone> parseZoneValue(const QString& value) {
    QString text = value.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // A typographic minus is a minus.
    text.replace(QChar(0x2212), QLatin1Char('-'));
    // Anchored at both ends, so "UTC+3" does not stop here but goes on to the offset pattern.
    static const QRegularExpression utcAlone(QStringLiteral("^(?:UTC|GMT|Z)$"),  // notr
                                             QRegularExpression::CaseInsensitiveOption);
    if (utcAlone.match(text).hasMatch()) return QTimeZone::utc();
    // The hours take two digits if they can and give one back if the minutes need it: "+0300" is
    // 03 and 00, "+530" is 5 and 30, "+3" is 3 with no minutes.
    static const QRegularExpression offset(
        QStringLiteral("^(?:(?:UTC|GMT)\\s*)?([+-])\\s*(\\d{1,2})(?::?(\\d{2}))?$"),  // notr
        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = offset.match(text); m.hasMatch()) {
        // "+0300" is hours and minutes; "+3" and "+03" are hours.
        const int hours = m.captured(2).toInt();
        const int minutes = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
        if (minutes >= 60) return std::nullopt;
        const int total = hours * 60 + minutes;
        // The limit counts the minutes too: "+14:00" is 840 and passes, "+14:01" is 841 and does
        // not.
        if (total > kMaxOffsetMinutes) return std::nullopt;
        const int sign = m.captured(1) == QLatin1String("-") ? -1 : 1;
        // The sign goes on the whole sum, not on the hours alone: "-05:30" is -(5 * 60 + 30) * 60
        // = -19800 seconds.
        return QTimeZone(sign * total * 60);
    }
    // Names are ASCII; anything else is no zone.
    for (QChar c : text)
        if (c.unicode() > 0x7e || c.isSpace()) return std::nullopt;
    // Loses nothing, since the loop above let only ASCII through.
    const QByteArray id = text.toLatin1();
    // The exact spelling comes first; the table of lower-case names is built only when a value
    // misses here.
    if (QTimeZone::isTimeZoneIdAvailable(id)) return QTimeZone(id);
    const auto found = zoneNamesIgnoringCase().constFind(text.toLower());
    if (found != zoneNamesIgnoringCase().constEnd()) return QTimeZone(found.value());
    return std::nullopt;
}

// Reads the letters as base-26 digits that run from 1 to 26, then takes one off: "AA" is 1 * 26 +
// 1 = 27, so position 26. The limit of three letters also keeps the sum far from overflowing.
int columnPosition(const QString& letter) {
    const QString text = letter.trimmed().toUpper();
    if (text.isEmpty() || text.size() > 3) return -1;
    int position = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return -1;
        position = position * 26 + (c.unicode() - 'A' + 1);
    }
    return position - 1;
}

// Both ends are held to 0..1439, because opensAt builds a QTime from from_ and needs a valid hour
// and minute.
SendWindowRule::SendWindowRule(const SendWindowSettings& settings)
    : from_(std::clamp(settings.fromMinutes, 0, kDayMinutes - 1)),
      to_(std::clamp(settings.toMinutes, 0, kDayMinutes - 1)),
      workingDaysOnly_(settings.workingDaysOnly) {}

// The start belongs to the window and the end does not: with 09:00 to 18:00 (540 to 1080) 17:59 is
// inside and 18:00 is outside. The weekday is that of the moment itself, not of the evening the
// window began: with 22:00 to 06:00 on working days, Saturday 01:00 is closed and Monday 01:00 is
// open.
bool SendWindowRule::inside(const QDateTime& local) const {
    if (workingDaysOnly_ && local.date().dayOfWeek() > 5) return false;
    const int minute = local.time().hour() * 60 + local.time().minute();
    // Equal ends mean the whole day, not an empty window; the weekday test above still holds.
    if (from_ == to_) return true;
    if (from_ < to_) return minute >= from_ && minute < to_;
    // Across midnight: the evening and the next morning.
    return minute >= from_ || minute < to_;
}

// Tries two candidates a day, midnight and the window's start, and lets inside() judge them, so
// the weekday and midnight rules stay in one place. Dates are counted in the given zone, not the
// computer's.
int64_t SendWindowRule::opensAt(const QTimeZone& zone, int64_t nowMs) const {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMs, zone);
    if (inside(local)) return 0;
    // The window opens at its start on an allowed day, or at midnight of a
    // working day when it runs across midnight (or the whole day). A week
    // and a day cover every weekday once, whatever the zone's changes.
    const QTime start(from_ / 60, from_ % 60);
    const QDate today = local.date();
    // Day 0 counts because the opening may still be ahead today. Friday 19:00 with 09:00 to 18:00
    // on working days: Friday's start is past, Saturday and Sunday fail inside(), and day 3 gives
    // Monday 09:00.
    for (int day = 0; day <= 8; ++day) {
        const QDate date = today.addDays(day);
        int64_t first = 0;
        for (const QTime& time : {QTime(0, 0), start}) {
            const QDateTime candidate(date, time, zone);
            int64_t ms = candidate.toMSecsSinceEpoch();
            // A time the clocks skip: the window opens as they jump.
            if ((!candidate.isValid() || candidate.time() != time) && zone.hasTransitions()) {
                // With a start of 02:30 on a night when the clocks go from 02:00 to 03:00, the
                // candidate becomes the jump, 03:00 local time. It must still pass inside() below,
                // so a window lying wholly in the skipped hour does not open that day.
                const QTimeZone::OffsetData jump = zone.previousTransition(candidate);
                if (jump.atUtc.isValid()) ms = jump.atUtc.toMSecsSinceEpoch();
            }
            // For 09:00 to 18:00 this drops midnight, which is outside; for 22:00 to 06:00 on
            // working days it keeps Monday's midnight, hours before Monday's 22:00.
            if (ms <= nowMs || !inside(QDateTime::fromMSecsSinceEpoch(ms, zone))) continue;
            first = first == 0 ? ms : std::min(first, ms);
        }
        if (first != 0) return first;
    }
    return 0;
}

// Settles the fallback before anything else, since it becomes zone 0. The settings' fallback
// counts only when contacts have zones of their own; otherwise the desktop's zone serves the whole
// run, or UTC if that is invalid.
ContactSendWindow::ContactSendWindow(const SendWindowSettings& settings, const QTimeZone& desktop, int32_t entries,
                                     std::function<QString(int32_t)> value)
    : rule_(settings), perContact_(settings.contactZone), value_(std::move(value)) {
    fallback_ = desktop.isValid() ? desktop : QTimeZone::utc();
    if (perContact_ && !settings.fallbackZone.trimmed().isEmpty()) {
        if (const std::optional<QTimeZone> zone = parseZoneValue(settings.fallbackZone)) fallback_ = *zone;
        else fallbackUnknown_ = true;
    }
    // Must be the first zone stored: zoneIdLocked and opening use number 0 for whatever has no
    // zone of its own.
    zones_.push_back(Zone{fallback_});
    byId_.insert(fallback_.id(), 0);
    if (perContact_) entryZone_.assign(static_cast<size_t>(std::max(0, entries)), -1);
}

// Finds a zone's number by the text first, then by the parsed zone's id, and stores a new zone
// only when both miss. Call it with mutex_ held; it may grow zones_, which makes references into
// that vector invalid.
int32_t ContactSendWindow::zoneIdLocked(const QString& raw) {
    const QString value = raw.trimmed();
    if (value.isEmpty()) return 0;
    const auto seen = byValue_.constFind(value);
    if (seen != byValue_.constEnd()) return seen.value();
    int32_t id = 0;
    if (const std::optional<QTimeZone> zone = parseZoneValue(value)) {
        // Different spellings meet here: "Z" and "GMT" both parse to UTC, so they share one number
        // and one cached answer.
        const auto known = byId_.constFind(zone->id());
        if (known != byId_.constEnd()) {
            id = known.value();
        } else {
            // The number is the size before the push, which is the index the new zone gets.
            id = static_cast<int32_t>(zones_.size());
            zones_.push_back(Zone{*zone});
            byId_.insert(zone->id(), id);
        }
    }
    // An unknown value is remembered too, as 0, so it is not parsed for each contact that has it.
    // Past the bound the number is still right; only the parsing is repeated.
    if (byValue_.size() < kMaxRememberedValues) byValue_.insert(value, id);
    return id;
}

int32_t ContactSendWindow::zoneOf(const QString& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    return zoneIdLocked(value);
}

// Calls value_ with the lock held. The mutex is not recursive, so value_ must not call opening or
// zoneOf of the same object.
EntryOpening ContactSendWindow::opening(int32_t index, int64_t nowMs) {
    std::lock_guard<std::mutex> guard(mutex_);
    int32_t id = 0;
    // An index outside the run's entries gets the fallback zone, as does each entry of a window in
    // the desktop's zone.
    if (perContact_ && index >= 0 && static_cast<size_t>(index) < entryZone_.size()) {
        int32_t& known = entryZone_[static_cast<size_t>(index)];
        // The column is read at an entry's first look; a value changed later in the run is not
        // noticed.
        if (known < 0) known = zoneIdLocked(value_ ? value_(index) : QString());
        id = known;
    }
    // Take this reference only after zoneIdLocked, which may move the vector's elements.
    Zone& zone = zones_[static_cast<size_t>(id)];
    // Every window opens on a whole minute of every zone we know: the answer
    // holds for the minute.
    const int64_t minute = minuteOf(nowMs);
    // Tests for a different minute, not a later one, so a clock set back also brings a fresh
    // answer. A window opening at 09:00 gives 09:00 during 08:59; at 09:00 the minute differs and
    // the new answer is 0.
    if (zone.minute != minute) {
        zone.minute = minute;
        zone.opensAt = rule_.opensAt(zone.zone, nowMs);
    }
    return EntryOpening{zone.opensAt > nowMs ? zone.opensAt : 0, id};
}

// The times come from the settings, but the zone is the one the window really uses, so an unknown
// fallback shows the desktop's zone here and is named in a sentence of its own.
QString sendWindowDescription(const SendWindowSettings& settings, const ContactSendWindow& window) {
    QString text = translate("Окно отправки: с %1 до %2").arg(timeText(settings.fromMinutes), timeText(settings.toMinutes));
    // Matches inside(), where equal ends mean the whole day.
    if (settings.fromMinutes == settings.toMinutes)
        text = translate("Окно отправки: весь день");
    if (settings.workingDaysOnly) text += QLatin1Char(' ') + translate("по рабочим дням (пн-пт)");
    const QString zone = QString::fromLatin1(window.fallback().id());
    if (!settings.contactZone) {
        text += QLatin1Char(' ') + translate("по времени этого компьютера (%1)").arg(zone);
    } else {
        text += QLatin1Char(' ') + translate("по времени контакта из столбца %1, без пояса - %2")
                                        .arg(settings.zoneColumn, zone);
    }
    text += QLatin1Char('.');
    if (window.fallbackUnknown())
        text += QLatin1Char(' ') +
                translate("Часовой пояс \"%1\" не известен: вместо него - пояс этого компьютера.")
                    .arg(settings.fallbackZone.trimmed());
    return text;
}

QString sendWindowWaitLine(const QDateTime& until) {
    // The wait is told in this computer's time, whatever zone the opening was worked out for.
    const QDateTime local = until.toLocalTime();
    const QString when =
        QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + longTimeText(local.time());
    return translate("Рассылка продолжится %1").arg(when) + QStringLiteral(": ") +
           translate("ни у одного из оставшихся контактов сейчас не время для писем") + QLatin1Char('.');
}

}  // namespace tarnwick
