#include "transport/main_thread.h"

#include <semaphore>

namespace tarnwick {

void DirectDispatcher::runAndWait(const std::function<void()>& call) {
    std::lock_guard<std::recursive_mutex> guard(serial_);
    call();
}

struct QueuedDispatcher::Call {
    const std::function<void()>* call = nullptr;
    std::binary_semaphore done{0};  // one per call: only its worker wakes
};

void QueuedDispatcher::runAndWait(const std::function<void()>& call) {
    if (isMainThread()) {
        call();
        return;
    }
    Call item;
    item.call = &call;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(&item);
    }
    arrived_.notify_one();
    item.done.acquire();
}

// One call at a time, like an event loop: an exception thrown by a call goes
// to the main thread that runs it, and the worker that waited goes on.
int QueuedDispatcher::runQueued() {
    int ran = 0;
    for (;;) {
        Call* item = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (queue_.empty()) break;
            item = queue_.front();
            queue_.pop_front();
        }
        struct Finish {
            Call* item;
            ~Finish() { item->done.release(); }
        } finish{item};
        ++ran;
        (*item->call)();
    }
    return ran;
}

void QueuedDispatcher::processPending() { runQueued(); }

int QueuedDispatcher::waitAndProcess(std::chrono::milliseconds timeout) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
    }
    return runQueued();
}

}  // namespace tarnwick
