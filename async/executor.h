#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>

#include "async/thread_safety.h"

namespace Async {

// Where continuations run. A coroutine that awaits a task on a thread whose current executor is
// set resumes through that executor's Post; on a thread without one it resumes inline on the
// thread that completes the task.
class Executor {
public:
    virtual ~Executor() = default;

    // Queues work to run on this executor. Thread-safe; never runs `work` inline.
    virtual void Post(std::function<void()> work) = 0;

    // Receives a failure that escaped a fire-and-forget operation running on this executor.
    // The default writes it to standard error.
    virtual void HandleUnobserved(std::exception_ptr failure) noexcept;

    // Counted work: work that has been announced and will be posted later (a pending await, a
    // download), so that a deterministic loop can wait for it instead of polling. The rules,
    // which Task's awaits (task.h) and the engine's downloads keep, and the simulated platform's
    // frame loop relies on:
    //  1. Every BeginWork is matched by exactly one EndWork or PostEndingWork, also when starting
    //     the work fails (then EndWork, at once). The count never goes below zero.
    //  2. PostEndingWork queues the work and drops the count as one step for a waiter: whoever
    //     sees the count reach zero also sees the work queued. Once the work can run, the poster
    //     no longer touches the executor, which its owner may then destroy.
    //  3. EndWork alone is for work that ends without posting: a counted await whose task
    //     completes on the executor's own thread resumes inline there.
    //  4. An await through an executor is counted only when its resumption comes from elsewhere:
    //     not when the awaited task is itself suspended in an await through the same executor,
    //     since that task resumes on the executor's thread and its awaiter with it. So a chain of
    //     awaits counts once, at its innermost await, and resumes through plain Post above it.
    //  5. Hence Outstanding() == 0 means: every reply that was announced has been queued (or has
    //     run). The simulated clock waits for that before each frame drains the queue, so a frame
    //     sees every reply that is due; nothing is counted that only this thread could post.
    void BeginWork() noexcept { _outstanding.fetch_add(1, std::memory_order_relaxed); }
    // Posts `work` and ends one announced piece. Once `work` can run, the executor may be
    // destroyed: an override must not touch it after the work became visible to its runner.
    virtual void PostEndingWork(std::function<void()> work);
    void EndWork() noexcept;
    std::size_t Outstanding() const noexcept {
        return _outstanding.load(std::memory_order_acquire);
    }

    // The executor of the calling thread, or nullptr.
    static Executor* Current() noexcept;

protected:
    // Called after the outstanding count dropped; lets a waiting loop wake up.
    virtual void OutstandingChanged() noexcept {}
    // Drops the count without the call above.
    void DropOutstanding() noexcept { _outstanding.fetch_sub(1, std::memory_order_acq_rel); }

private:
    std::atomic<std::size_t> _outstanding{0};
};

// Makes `executor` current on this thread for the guard's lifetime (nullptr clears it).
class ScopedCurrentExecutor {
public:
    explicit ScopedCurrentExecutor(Executor* executor) noexcept;
    ~ScopedCurrentExecutor();
    ScopedCurrentExecutor(const ScopedCurrentExecutor&) = delete;
    ScopedCurrentExecutor& operator=(const ScopedCurrentExecutor&) = delete;

private:
    Executor* _previous;
};

// A queue that one thread drains explicitly, e.g. once per frame. Work posted while the queue is
// being drained waits for the next drain, so a drain always ends.
class ManualExecutor : public Executor {
public:
    using UnobservedHandler = std::function<void(std::exception_ptr)>;

    void Post(std::function<void()> work) override;
    void PostEndingWork(std::function<void()> work) override;
    void HandleUnobserved(std::exception_ptr failure) noexcept override;

    // Runs what was queued when the call began, with this executor current. Returns how many ran.
    std::size_t RunPending();

    // Blocks until something is queued or `timeout` passes; true when work is queued.
    bool WaitForWork(std::chrono::steady_clock::duration timeout);

    // Blocks until no announced work is outstanding (everything announced has been posted) or
    // `timeout` passes; true when none is outstanding.
    bool WaitUntilNoOutstanding(std::chrono::steady_clock::duration timeout);

    // Blocks until something is queued or no announced work is outstanding, or `timeout` passes;
    // true unless it timed out. Announced work may wait on other announced work that only this
    // executor's own thread can finish (an await of an await), so waiting for none outstanding
    // alone could wait for ever; what is queued is what lets the chain move on.
    bool WaitUntilSettled(std::chrono::steady_clock::duration timeout);

    std::size_t Queued() const;
    void SetUnobservedHandler(UnobservedHandler handler);

protected:
    // Called with the queue's lock held each time one of the waits above is about to block.
    // Whatever can end the wait takes that lock first, so from here on it wakes the waiter: a
    // test learns that the waiter is parked. It must not call the executor.
    virtual void WillWait() noexcept {}

private:
    enum class Until { Work, NoOutstanding, Settled };
    bool Wait(Until until, std::chrono::steady_clock::duration timeout);
    bool ReachedLocked(Until until) const PLOK_REQUIRES(_mutex);

    mutable Mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::function<void()>> _queue PLOK_GUARDED_BY(_mutex);
    UnobservedHandler _unobserved PLOK_GUARDED_BY(_mutex);

    void OutstandingChanged() noexcept override;
};

}  // namespace Async
