// What every run of the Mailing step shows: the status list, the activity
// panel, the progress bar, the locked step panel and the refreshed grid.
#pragma once
#include <QString>

namespace tarnwick {

class RunProgressUi {
public:
    virtual ~RunProgressUi() = default;
    virtual void clearStatusList() = 0;
    virtual void appendStatusLine(const QString& line) = 0;
    virtual void setActivityText(const QString& text) = 0;  // status panel 2
    virtual void setProgressMaximum(qint64 maximum) = 0;    // also sets the position to 0
    virtual void advanceProgress() = 0;
    virtual void fillProgress() = 0;
    virtual void lockNavigation(bool locked) = 0;
    // The grid reads the table again to show the new statuses.
    virtual void refreshGrid() = 0;
};

}  // namespace tarnwick
