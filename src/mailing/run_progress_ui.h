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

// A run's answerer is the page that is there now: the run talks to the relay,
// the relay to the page set last. Without one (none yet, or its page has gone)
// nothing is shown; the runs' relays answer every question no.
template <class Ui>
class RunUiRelay : public Ui {
public:
    void setTarget(Ui* target) { target_ = target; }
    Ui* target() const { return target_; }

    void clearStatusList() override { tell(&Ui::clearStatusList); }
    void appendStatusLine(const QString& line) override { tell(&Ui::appendStatusLine, line); }
    void setActivityText(const QString& text) override { tell(&Ui::setActivityText, text); }
    void setProgressMaximum(qint64 maximum) override { tell(&Ui::setProgressMaximum, maximum); }
    void advanceProgress() override { tell(&Ui::advanceProgress); }
    void fillProgress() override { tell(&Ui::fillProgress); }
    void lockNavigation(bool locked) override { tell(&Ui::lockNavigation, locked); }
    void refreshGrid() override { tell(&Ui::refreshGrid); }

protected:
    template <class Method, class... Args>
    void tell(Method method, const Args&... args) {
        if (target_ != nullptr) (target_->*method)(args...);
    }
    // A question's answer, or `otherwise` without a page.
    template <class Answer, class Method, class... Args>
    Answer ask(Answer otherwise, Method method, const Args&... args) {
        return target_ != nullptr ? (target_->*method)(args...) : otherwise;
    }

private:
    Ui* target_ = nullptr;
};

}  // namespace tarnwick
