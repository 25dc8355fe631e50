#include "transport/main_thread.h"

#include <exception>

namespace tarnwick {

void DirectDispatcher::runAndWait(const std::function<void()>& call) {
    std::lock_guard<std::recursive_mutex> guard(serial_);
    call();
}

struct QueuedDispatcher::Call {
    const std::function<void()>* call = nullptr;
    // Its caller sleeps on its own condition: only it wakes, and it waits
    // in the kernel at once instead of spinning on a processor that the
    // main thread needs.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool kept = true;

    // Notified under the lock: the caller may end the Call as soon as it
    // can take the lock again.
    void release(bool batchKept) {
        std::lock_guard<std::mutex> guard(mutex);
        kept = batchKept;
        done = true;
        finished.notify_one();
    }
};

void QueuedDispatcher::runAndWait(const std::function<void()>& call) { (void)runAndWaitKept(call); }

bool QueuedDispatcher::runAndWaitKept(const std::function<void()>& call) {
    if (isMainThread()) {
        call();
        return true;
    }
    Call item;
    item.call = &call;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A main thread busy with a batch looks at the queue again before it
        // sleeps: only the first call of an empty queue needs to wake it.
        wake = queue_.empty();
        queue_.push_back(&item);
    }
    if (wake) arrived_.notify_one();
    std::unique_lock<std::mutex> lock(item.mutex);
    item.finished.wait(lock, [&] { return item.done; });
    return item.kept;
}

// One batch at a time, like an event loop: the calls queued so far run in
// order, then the after-batch hook, then their callers go on. An exception
// thrown by a call goes to the main thread that runs it once the batch is
// done (the first one; the batch's other calls still run), and the worker
// that waited goes on.
int QueuedDispatcher::runQueued() {
    int ran = 0;
    std::vector<Call*> batch;
    for (;;) {
        batch.clear();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (queue_.empty()) break;
            batch.assign(queue_.begin(), queue_.end());
            queue_.clear();
        }
        std::exception_ptr error;
        for (Call* item : batch) {
            ++ran;
            try {
                (*item->call)();
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        bool kept = true;
        try {
            if (afterBatch_) kept = afterBatch_();
        } catch (...) {
            kept = false;
            if (!error) error = std::current_exception();
        }
        for (Call* item : batch) item->release(kept);
        if (error) std::rethrow_exception(error);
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
