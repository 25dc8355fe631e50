#include "transport/worker_pool.h"

#include <future>

namespace tarnwick {

namespace {
constexpr auto kDestroyPoll = std::chrono::milliseconds(10);
}  // namespace

PoolWorker::~PoolWorker() { join(); }

void PoolWorker::resume(std::function<void()> onEnded) {
    thread_ = std::thread([this, onEnded = std::move(onEnded)] {
        execute();
        running_.store(false);
        if (onEnded) onEnded();
    });
}

void PoolWorker::terminate() {
    {
        std::lock_guard<std::mutex> guard(sleepMutex_);
        terminated_.store(true);
    }
    wake_.notify_all();
}

void PoolWorker::join() {
    if (thread_.joinable()) thread_.join();
}

void PoolWorker::pause(int ms) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return terminated_.load(); });
}

WorkerSupervisor::WorkerSupervisor(MainThreadDispatcher* mainThread)
    : mainThread_(mainThread != nullptr ? mainThread : &ownMainThread_) {}

WorkerSupervisor::~WorkerSupervisor() { endSupervisor(); }

void WorkerSupervisor::startSupervisor() {
    supervisor_ = std::thread([this] { supervisorLoop(); });
}

void WorkerSupervisor::endSupervisor() {
    if (!supervisor_.joinable()) return;
    stop();
    // Workers may be waiting for the main thread; when that is us, serve them
    // while we wait, or neither side could go on.
    const bool onMainThread = mainThread_->isMainThread();
    while (state() != Idle || reportingIdle_.load()) {
        if (onMainThread) mainThread_->processPending();
        std::this_thread::sleep_for(kDestroyPoll);
    }
    ending_.store(true);
    wakeSupervisor();
    supervisor_.join();
    endEventThread();
}

void WorkerSupervisor::useEventThread(bool use) {
    eventsOnOwnThread_ = use;
    if (!use || eventThread_.joinable()) return;
    // Made on the thread (it is that dispatcher's main thread), owned here:
    // it must outlive the last caller's wake-up, so it goes after the join.
    std::promise<std::unique_ptr<QueuedDispatcher>> made;
    std::future<std::unique_ptr<QueuedDispatcher>> ready = made.get_future();
    eventThread_ = std::thread([this, &made] {
        auto owned = std::make_unique<QueuedDispatcher>();
        QueuedDispatcher& events = *owned;
        events.setAfterBatch([this] { return eventBatchKept(); });
        made.set_value(std::move(owned));
        while (!eventThreadEnding_.load()) {
            try {
                events.waitAndProcess(std::chrono::milliseconds(100));
            } catch (...) {
                // As on a main thread: the call's error is its own; the
                // worker that waited goes on.
            }
        }
    });
    events_ = ready.get();
}

void WorkerSupervisor::endEventThread() {
    if (!eventThread_.joinable()) return;
    eventThreadEnding_.store(true);
    events_->runAndWait([] {});  // wakes it
    eventThread_.join();
    events_.reset();
}

void WorkerSupervisor::serialised(const std::function<void()>& call) {
    if (events_)
        events_->runAndWait(call);
    else
        call();
}

void WorkerSupervisor::stop() {
    int running = Running;
    if (state_.compare_exchange_strong(running, Stopping)) wakeSupervisor();
}

void WorkerSupervisor::setIdleHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(idleMutex_);
    idleHandler_ = std::move(handler);
}

void WorkerSupervisor::wakeSupervisor() {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

bool WorkerSupervisor::runEvent(bool synchronise, const std::function<void()>& call) {
    try {
        if (synchronise && eventsOnOwnThread_ && events_) return events_->runAndWaitKept(call);
        if (synchronise)
            mainThread_->runAndWait(call);
        else
            call();
    } catch (...) {
        // Only a call run on this worker thread (unsynchronised, or a
        // dispatcher that runs calls in place) gets here; a main thread's
        // dispatcher hands the exception to that thread's event loop. On a
        // worker nobody can take it, and letting it escape would end the
        // process and lose the run: the worker goes on with its next entry.
    }
    return true;
}

void WorkerSupervisor::launchWorkers(std::vector<std::unique_ptr<PoolWorker>> workers,
                                      std::function<void(PoolWorker&)> onEnded) {
    workers_ = std::move(workers);
    // Running only once the list is in place: the supervisor reads the list
    // after it sees the state. Running before the workers start, so that
    // their first pass finds work instead of pausing.
    state_.store(Running);
    wakeSupervisor();  // a run without workers is over at once
    for (auto& w : workers_) {
        PoolWorker* worker = w.get();
        worker->resume([this, worker, onEnded] {
            onEnded(*worker);
            wakeSupervisor();
        });
    }
}

void WorkerSupervisor::supervisorLoop() {
    while (!ending_.load()) {
        if (state() == Running && runIsOver()) {
            int running = Running;
            state_.compare_exchange_strong(running, Stopping);
        }
        if (state() == Stopping) stopWorkers();
        // A wake-up that came while we looked is kept in woken_, so none is lost.
        std::unique_lock<std::mutex> lock(wakeMutex_);
        wake_.wait(lock, [this] { return woken_; });
        woken_ = false;
    }
}

void WorkerSupervisor::stopWorkers() {
    // Only start() touches the list otherwise, and only while Idle.
    for (auto& w : workers_) w->terminate();
    for (auto& w : workers_) w->abortWork();
    for (auto& w : workers_) w->join();
    bool synchronise = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        workers_.clear();
        runEnded();
        synchronise = eventsSynchronised();
        {
            // No trip to the main thread when nobody listens.
            std::lock_guard<std::mutex> idleGuard(idleMutex_);
            reportingIdle_.store(static_cast<bool>(idleHandler_));
        }
        state_.store(Idle);
    }
    if (reportingIdle_.load()) reportIdle(synchronise);
}

void WorkerSupervisor::reportIdle(bool synchronise) {
    runEvent(synchronise, [this] {
        // A copy: the handler may clear itself (its run ends) while it runs.
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> guard(idleMutex_);
            handler = idleHandler_;
        }
        if (handler && state() == Idle) handler();
    });
    reportingIdle_.store(false);
}

}  // namespace tarnwick
