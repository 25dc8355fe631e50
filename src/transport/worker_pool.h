// The shape shared by the sending pool and the address checker: a supervisor
// thread that watches a run of worker threads, ends the run when the workers
// are done or a stop was asked for (stop, abort, join, destroy), and hands
// worker events to the main thread when they are synchronised.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/main_thread.h"

namespace tarnwick {

// One worker thread. It is created suspended and starts with resume(); its
// loop (execute()) runs until it returns, normally when terminated() is set.
class PoolWorker {
public:
    PoolWorker() = default;
    virtual ~PoolWorker();
    PoolWorker(const PoolWorker&) = delete;
    PoolWorker& operator=(const PoolWorker&) = delete;

    // Starts the thread; `onEnded` runs on it after the loop has ended.
    void resume(std::function<void()> onEnded);
    // Tells the loop to end; wakes a sleeping worker at once.
    void terminate();
    bool terminated() const { return terminated_.load(); }
    // True from creation until the loop has ended.
    bool running() const { return running_.load(); }
    void join();
    // Called by the supervisor while stopping: cut the work under way short.
    virtual void abortWork() = 0;

protected:
    virtual void execute() = 0;
    // Sleeps `ms` milliseconds, or less when the worker is terminated.
    void pause(int ms);

private:
    std::atomic<bool> terminated_{false};
    std::atomic<bool> running_{true};
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

class WorkerSupervisor {
public:
    enum PoolState : int { Idle = 0, Running = 1, Stopping = 2 };

    WorkerSupervisor(const WorkerSupervisor&) = delete;
    WorkerSupervisor& operator=(const WorkerSupervisor&) = delete;

    PoolState state() const { return static_cast<PoolState>(state_.load()); }
    // Running becomes Stopping; no effect in another state.
    void stop();
    // Called each time a run has ended and the engine is Idle again: the last
    // work in flight is over. It runs where the run's events run (on the main
    // thread when they are synchronised), and only while the engine is still
    // Idle there, so a run started meanwhile is not taken for ended. Empty:
    // nobody is told. Set and cleared on the thread that runs the events.
    void setIdleHandler(std::function<void()> handler);

protected:
    // `mainThread` may be null: synchronised calls then run on the worker,
    // still one at a time.
    explicit WorkerSupervisor(MainThreadDispatcher* mainThread);
    virtual ~WorkerSupervisor();

    // The derived class starts the supervisor once it is fully built, and
    // ends it first thing in its destructor: stop(), wait until Idle (running
    // the main thread's pending calls meanwhile when called there), then end
    // the supervisor thread.
    void startSupervisor();
    void endSupervisor();

    // Asked whenever the supervisor is woken while Running: true ends the
    // run (Running -> Stopping).
    virtual bool runIsOver() = 0;
    // Wakes the supervisor to look at the run again. A worker's end and stop()
    // do so already; a derived class calls it when runIsOver may have become
    // true for another reason.
    void wakeSupervisor();
    // Runs under the lock after the run's workers were destroyed, before Idle.
    virtual void runEnded() {}
    // Whether the run's events go to the main thread; asked under the lock
    // when the run ends, for the idle handler.
    virtual bool eventsSynchronised() const = 0;

    // Runs `call` on the main thread when `synchronise`, else right here.
    // With eventsOnOwnThread_ a synchronised call runs on the engine's event
    // thread instead: still one at a time and in order, but the main thread
    // is free meanwhile; there the calls waiting together run as a batch,
    // closed by eventBatchKept() before any of their callers goes on. False
    // when the call's batch was not kept: its caller must not act on it.
    bool runEvent(bool synchronise, const std::function<void()>& call);
    // On the event thread, after each batch of calls: whether what they did
    // is kept (a derived class commits their writes together here).
    virtual bool eventBatchKept() { return true; }
    // Runs `call` one at a time with the events of the event thread, when it
    // runs; else right here.
    void serialised(const std::function<void()>& call);
    // Set under lock_ while Idle, for the run that starts next; the event
    // thread starts with the first run that asks for it and lives as long as
    // the engine.
    void useEventThread(bool use);

    // Installs a run's workers, sets the state to Running and starts them.
    // Call under lock_ while Idle.
    void launchWorkers(std::vector<std::unique_ptr<PoolWorker>> workers,
                       std::function<void(PoolWorker&)> onEnded);

    std::mutex lock_;  // guards the workers list and the derived class's counters
    std::vector<std::unique_ptr<PoolWorker>> workers_;

private:
    void supervisorLoop();
    void stopWorkers();
    // The idle handler, when one is set; its call is what endSupervisor waits for.
    void reportIdle(bool synchronise);

    void endEventThread();

    MainThreadDispatcher* mainThread_;
    DirectDispatcher ownMainThread_;
    std::atomic<bool> eventsOnOwnThread_{false};  // changed under lock_ while Idle
    std::thread eventThread_;
    std::unique_ptr<QueuedDispatcher> events_;  // eventThread_ is its main thread
    std::atomic<bool> eventThreadEnding_{false};
    std::atomic<int> state_{Idle};
    std::atomic<bool> ending_{false};
    // Set from the moment a run becomes Idle until its idle handler has run.
    std::atomic<bool> reportingIdle_{false};
    std::mutex idleMutex_;  // guards idleHandler_
    std::function<void()> idleHandler_;
    // The supervisor sleeps until woken: no polling while a run goes on.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool woken_ = false;  // under wakeMutex_
    std::thread supervisor_;
};

// A run's handlers on an engine (the sending pool or the address checker) for
// as long as the run lives: installed by the constructor, removed by the
// destructor. Create and destroy it on the thread that runs the events.
template <class Engine>
class ScopedHandlers {
public:
    ScopedHandlers(Engine& engine, typename Engine::Handlers handlers) : engine_(engine) {
        engine_.installHandlers(std::move(handlers));
    }
    ~ScopedHandlers() { engine_.installHandlers({}); }
    ScopedHandlers(const ScopedHandlers&) = delete;
    ScopedHandlers& operator=(const ScopedHandlers&) = delete;

private:
    Engine& engine_;
};

}  // namespace tarnwick
