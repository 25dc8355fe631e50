#include "transport/main_thread.h"

#include <exception>

namespace tarnwick {

void TDirectMainThread::RunAndWait(const std::function<void()>& call) {
    std::lock_guard<std::recursive_mutex> guard(serial_);
    call();
}

struct TQueuedMainThread::Call {
    const std::function<void()>* call = nullptr;
    bool done = false;
    std::exception_ptr error;
};

void TQueuedMainThread::RunAndWait(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    Call item;
    item.call = &call;
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(&item);
    arrived_.notify_all();
    finished_.wait(lock, [&] { return item.done; });
    if (item.error) std::rethrow_exception(item.error);
}

int TQueuedMainThread::RunQueued() {
    std::deque<Call*> batch;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        batch.swap(queue_);
    }
    for (Call* item : batch) {
        std::exception_ptr error;
        try {
            (*item->call)();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(mutex_);
        item->error = error;
        item->done = true;
    }
    if (!batch.empty()) finished_.notify_all();
    return static_cast<int>(batch.size());
}

void TQueuedMainThread::ProcessPending() { RunQueued(); }

int TQueuedMainThread::WaitAndProcess(std::chrono::milliseconds timeout) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
    }
    return RunQueued();
}

}  // namespace tarnwick
