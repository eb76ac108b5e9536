/*
 * Keeps the current executor of each thread, counts announced work and implements a queue drained
 * by hand. Posts add to that queue under its lock, RunPending takes the queued work out and runs
 * it, and the waits sleep on one condition variable until the queue or the count is as they want.
 * Coroutines that may continue on the completing thread go through a per-thread trampoline.
 */
#include "async/executor.h"

#include <coroutine>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "async/task.h"

namespace Async {

namespace {
thread_local Executor* t_current = nullptr;
}

Executor* Executor::Current() noexcept {
    return t_current;
}

void Executor::HandleUnobserved(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unobserved failure: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unobserved failure of unknown type\n");
    }
}

void Executor::PostEndingWork(std::function<void()> work) {
    // Queue first, then drop the count: a waiter that sees zero outstanding also sees the work.
    Post(std::move(work));
    EndWork();
}

void Executor::EndWork() noexcept {
    // The count drops before the hook runs, so that a waiter woken by it reads the new value.
    _outstanding.fetch_sub(1, std::memory_order_acq_rel);
    OutstandingChanged();
}

namespace detail {

void ResumeInline(std::coroutine_handle<> continuation) noexcept {
    struct Trampoline {
        bool running = false;
        std::vector<std::coroutine_handle<>> pending;
    };
    thread_local Trampoline trampoline;
    // If resuming A completes a task that B awaits, B is only listed here; the loop below resumes
    // it once A suspends or ends, at the same stack depth.
    if (trampoline.running) {
        trampoline.pending.push_back(continuation);
        return;
    }
    trampoline.running = true;
    continuation.resume();
    // An index and a size read afresh each round, since growth would invalidate iterators and the
    // added entries must run too.
    for (std::size_t i = 0; i < trampoline.pending.size(); ++i) {
        std::coroutine_handle<> next = trampoline.pending[i];  // resuming may grow the list
        next.resume();
    }
    trampoline.pending.clear();
    trampoline.running = false;
}

}  // namespace detail

ScopedCurrentExecutor::ScopedCurrentExecutor(Executor* executor) noexcept : _previous(t_current) {
    t_current = executor;
}

ScopedCurrentExecutor::~ScopedCurrentExecutor() {
    // Restoring the previous executor lets guards nest; they must end in reverse order, on the
    // thread that made them.
    t_current = _previous;
}

void ManualExecutor::Post(std::function<void()> work) {
    {
        MutexLock lock(_mutex);
        _queue.push_back(std::move(work));
    }
    _changed.notify_all();
}

void ManualExecutor::PostEndingWork(std::function<void()> work) {
    // Queued, counted down and announced under one hold of the lock: a drain takes the lock
    // before it can run the work, and by then this thread is done with the executor, which the
    // drain's thread may destroy right after.
    MutexLock lock(_mutex);
    _queue.push_back(std::move(work));
    // Not EndWork, whose OutstandingChanged would take the lock already held here.
    DropOutstanding();
    _changed.notify_all();
}

// The count changes outside the lock. Without this step, a drop between a waiter's check and its
// sleep would wake nobody, and the waiter could sleep until its deadline.
void ManualExecutor::OutstandingChanged() noexcept {
    // Taking the lock orders the notification after a waiter's check of its predicate.
    { MutexLock lock(_mutex); }
    _changed.notify_all();
}

void ManualExecutor::HandleUnobserved(std::exception_ptr failure) noexcept {
    UnobservedHandler handler;
    {
        MutexLock lock(_mutex);
        // Copied so that the handler runs without the lock and may post to this executor.
        handler = _unobserved;
    }
    if (!handler) {
        Executor::HandleUnobserved(failure);
        return;
    }
    try {
        handler(failure);
    } catch (...) {
        // Nothing may leave a noexcept function, so the handler's own exception is written out
        // instead.
        Executor::HandleUnobserved(std::current_exception());
    }
}

std::size_t ManualExecutor::RunPending() {
    std::deque<std::function<void()>> batch;
    {
        MutexLock lock(_mutex);
        // The swap leaves an empty queue for what the batch posts: with three queued, one of which
        // posts a fourth, three run and one stays.
        batch.swap(_queue);
    }
    ScopedCurrentExecutor current(this);
    for (auto& work : batch) work();
    return batch.size();
}

bool ManualExecutor::WaitForWork(std::chrono::steady_clock::duration timeout) {
    return Wait(Until::Work, timeout);
}

bool ManualExecutor::WaitUntilNoOutstanding(std::chrono::steady_clock::duration timeout) {
    return Wait(Until::NoOutstanding, timeout);
}

bool ManualExecutor::WaitUntilSettled(std::chrono::steady_clock::duration timeout) {
    return Wait(Until::Settled, timeout);
}

// With two pieces outstanding and one queued, Work and Settled are reached but NoOutstanding is
// not.
bool ManualExecutor::ReachedLocked(Until until) const {
    switch (until) {
        case Until::Work: return !_queue.empty();
        case Until::NoOutstanding: return Outstanding() == 0;
        case Until::Settled: return Outstanding() == 0 || !_queue.empty();
    }
    return true;
}

bool ManualExecutor::Wait(Until until, std::chrono::steady_clock::duration timeout) {
    // Fixed once, so that wake-ups which don't meet the condition cannot lengthen the wait.
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + timeout;
    MutexLock lock(_mutex);
    while (!ReachedLocked(until)) {
        WillWait();
        if (lock.WaitUntil(_changed, deadline) == std::cv_status::timeout) {
            // The condition may have come true just as time ran out, so it decides the result, not
            // the timeout.
            return ReachedLocked(until);
        }
    }
    return true;
}

std::size_t ManualExecutor::Queued() const {
    MutexLock lock(_mutex);
    return _queue.size();
}

void ManualExecutor::SetUnobservedHandler(UnobservedHandler handler) {
    // A report already under way finishes with the handler it copied.
    MutexLock lock(_mutex);
    _unobserved = std::move(handler);
}

}  // namespace Async
