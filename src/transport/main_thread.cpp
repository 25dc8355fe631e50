#include "transport/main_thread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>

namespace tarnwick {

void DirectDispatcher::runAndWait(const std::function<void()>& call) {
    std::lock_guard<std::recursive_mutex> guard(serial_);
    call();
}

namespace {

// The kernel's wait on a word: the caller sleeps until the main thread has
// changed it, with no lock to take again on waking and no spinning on a
// processor the main thread needs.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void futexWake(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

struct QueuedDispatcher::Call {
    static constexpr uint32_t kWaiting = 0, kKept = 1, kNotKept = 2;
    const std::function<void()>* call = nullptr;
    std::atomic<uint32_t> state{kWaiting};  // only its caller waits on it

    // The wake may reach a word whose caller has already seen the change and
    // gone: waking an address nobody waits on does nothing.
    void release(bool kept) {
        state.store(kept ? kKept : kNotKept, std::memory_order_release);
        futexWake(state);
    }
    bool wait() {
        uint32_t now;
        while ((now = state.load(std::memory_order_acquire)) == kWaiting) futexWait(state, kWaiting);
        return now == kKept;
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
    return item.wait();
}

// One batch at a time, like an event loop: the calls queued so far run in
// order, then the after-batch hook, then their callers go on. A call that
// throws ends its batch there (the calls after it wait for the next one), and
// its exception goes to the main thread that runs it, as any event's would;
// the worker that waited goes on.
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
        size_t done = 0;
        while (done < batch.size() && !error) {
            Call* item = batch[done++];
            ++ran;
            try {
                (*item->call)();
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (done < batch.size()) {
            std::lock_guard<std::mutex> guard(mutex_);
            queue_.insert(queue_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(done), batch.end());
        }
        bool kept = true;
        try {
            if (afterBatch_) kept = afterBatch_();
        } catch (...) {
            kept = false;
            if (!error) error = std::current_exception();
        }
        for (size_t i = 0; i < done; ++i) batch[i]->release(kept);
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
