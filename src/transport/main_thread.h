// "Run this on the main thread and wait": the engine's workers hand their
// events and bookkeeping to the thread that owns the window through this
// interface, so the engine itself stays free of any toolkit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;
    // Runs `call` on the main thread and returns once it has run. Called on
    // the main thread itself, it runs `call` at once. An exception thrown by
    // `call` goes to the main thread's event processing, as any handler's.
    virtual void runAndWait(const std::function<void()>& call) = 0;
    // True when the calling thread is the main thread.
    virtual bool isMainThread() const = 0;
    // Main thread only: runs the calls that workers are waiting for. A main
    // thread that must wait for workers (a pool being destroyed) calls this
    // while it waits, so that workers waiting for it can finish.
    virtual void processPending() = 0;
};

// Runs every call at once on the calling thread, one call at a time, so the
// handlers still never run concurrently. The main thread is the one that
// created the object.
class DirectDispatcher : public MainThreadDispatcher {
public:
    void runAndWait(const std::function<void()>& call) override;
    bool isMainThread() const override { return std::this_thread::get_id() == owner_; }
    void processPending() override {}

private:
    std::thread::id owner_ = std::this_thread::get_id();
    std::recursive_mutex serial_;
};

// Calls from other threads wait in a queue until the main thread (the one
// that created the object) runs them with processPending or waitAndProcess:
// a toolkit-free event loop for tests and benchmarks, and the engines' own
// event thread. The calls queued at one moment run as one batch: the
// after-batch hook runs behind the last of them, and only then do their
// callers go on (a group commit: the batch's writes are kept before any
// caller acts on them).
class QueuedDispatcher : public MainThreadDispatcher {
public:
    void runAndWait(const std::function<void()>& call) override;
    // The same; false when the batch it ran in was not kept (the after-batch
    // hook said so), so that its caller does not act on it.
    bool runAndWaitKept(const std::function<void()>& call);
    bool isMainThread() const override { return std::this_thread::get_id() == owner_; }
    void processPending() override;
    // Waits up to `timeout` for a call to arrive, then runs what is queued.
    // Returns the number of calls run.
    int waitAndProcess(std::chrono::milliseconds timeout);
    // Main thread only: runs after each batch, before its callers are let go;
    // false: the batch's work was not kept. Empty: every batch is kept.
    void setAfterBatch(std::function<bool()> hook) { afterBatch_ = std::move(hook); }

private:
    struct Call;
    int runQueued();

    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Call*> queue_;
    std::function<bool()> afterBatch_;
};

}  // namespace tarnwick
