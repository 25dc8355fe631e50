// The longest pause of a 10 ms timer on the UI thread: what an operator
// feels as the window freezing.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace tarnwick {

class GapMeter {
public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            maxGap_ = std::max(maxGap_, static_cast<double>(since_.nsecsElapsed()) / 1e6);
            since_.restart();
        });
        since_.start();
        timer_.start();
    }
    void reset() {
        since_.restart();
        maxGap_ = 0;
    }
    double maxGap() const { return maxGap_; }
    // The longest pause since the last call, the one under way included.
    double take() {
        const double gap = std::max(maxGap_, static_cast<double>(since_.nsecsElapsed()) / 1e6);
        maxGap_ = 0;
        return gap;
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    double maxGap_ = 0;
};

}  // namespace tarnwick
