// Serving a toolkit-free main thread from a test until a condition holds.
#pragma once

#include <chrono>
#include <functional>

#include "transport/main_thread.h"

namespace testsupport {

// Runs the queued events on this thread until `done` holds; false after a
// minute, so that a hung run fails instead of blocking the test program.
inline bool pumpUntil(tarnwick::QueuedDispatcher& mainThread, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        mainThread.waitAndProcess(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace testsupport
