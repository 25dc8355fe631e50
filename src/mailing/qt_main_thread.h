// The "run on the main thread and wait" of both faces of a run, the window and
// tarnwick-send: a blocking queued call to the thread that owns the
// application (Qt Core only). Create it on that thread.
#pragma once

#include <QObject>
#include <memory>

#include "transport/main_thread.h"

namespace tarnwick {

class QtMainThreadDispatcher : public MainThreadDispatcher {
public:
    QtMainThreadDispatcher();
    ~QtMainThreadDispatcher() override;

    void runAndWait(const std::function<void()>& call) override;
    bool isMainThread() const override;
    // Runs only the calls waiting for this object, not other pending events,
    // so nothing else of the window runs while the caller waits.
    void processPending() override;

private:
    std::unique_ptr<QObject> context_;  // lives in the main thread; calls are queued to it
};

}  // namespace tarnwick
