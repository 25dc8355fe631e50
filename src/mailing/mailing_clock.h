// Where the mailing reads the time: the countdown and the outcome stamps go
// through it, so that tests move the clock instead of waiting.
#pragma once
#include <QDateTime>

namespace tarnwick {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace tarnwick
