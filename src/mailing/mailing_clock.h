// Where the mailing reads the time: the countdown and the outcome stamps go
// through it, so that tests move the clock instead of waiting.
#pragma once
#include <QDateTime>

#include <limits>

namespace tarnwick {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The same instant as milliseconds since the epoch (UTC), where no local
    // time is needed: without the zone lookup a local QDateTime costs.
    virtual qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
};

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

// The local wall time of instants, for stamps written or shown many times a
// second (a run's outcomes). The zone's offset is looked up once per second
// of UTC, not per stamp: each lookup reads the zone file's status, and an
// offset changes only on a whole second. One cache per thread.
class LocalTimes {
public:
    // A QDateTime with the local offset of that instant: its date(), time()
    // and formatted text are the local ones.
    QDateTime at(qint64 msecsSinceEpoch) {
        const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
        if (second != second_) {
            offset_ = QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc();
            second_ = second;
        }
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::OffsetFromUTC, offset_);
    }

private:
    qint64 second_ = std::numeric_limits<qint64>::min();
    int offset_ = 0;
};

}  // namespace tarnwick
