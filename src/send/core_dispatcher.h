// The command's "run on the main thread and wait": the same blocking queued
// call as the window's, on a QCoreApplication and without any widget.
#pragma once

#include <QObject>
#include <memory>

#include "transport/main_thread.h"

namespace tarnwick {

class CoreThreadDispatcher : public MainThreadDispatcher {
public:
    CoreThreadDispatcher();
    ~CoreThreadDispatcher() override;

    void runAndWait(const std::function<void()>& call) override;
    bool isMainThread() const override;
    void processPending() override;

private:
    std::unique_ptr<QObject> context_;  // lives in the main thread; calls are queued to it
};

}  // namespace tarnwick
