#pragma once

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <memory>

#include "async/thread_safety.h"

namespace Async {

// A thread blocked in SyncWait, as the place where the operations it started may go on. An
// operation started where no executor was current would otherwise resume on whatever thread
// completes it, or on a pool thread; when its starter is only waiting, running the rest of it
// there saves two thread hand-overs and keeps its memory on the thread that will free it.
//
// A completing thread offers a continuation with TryPost. It is taken only while the thread waits
// with nothing else to do; an operation offers it only when it was the thread's one operation in
// flight, so that a burst of completions still spreads over other threads. Any
// thread may call TryPost; Wait runs on the owning thread only, and may nest (a continuation it
// runs may wait in its turn).
class WaitingThread {
public:
    // The calling thread's. Held by operations in flight, so it outlives its thread if need be.
    static const std::shared_ptr<WaitingThread>& Current();

    // True when the thread was idle in Wait and has taken `continuation` to run.
    bool TryPost(std::coroutine_handle<> continuation);

    // An operation started on this thread that may offer its completion back. Finished() says
    // whether it was the only one of the thread's still in flight: one of many (a burst) is better
    // run elsewhere, in parallel with the rest, than queued behind them here.
    void Started() noexcept { _inFlight.fetch_add(1, std::memory_order_relaxed); }
    bool Finished() noexcept { return _inFlight.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    // One wait of the owning thread: ends once Finish() has been called, running meanwhile what
    // TryPost handed over.
    class Wait {
    public:
        explicit Wait(WaitingThread& thread) : _thread(thread) {}
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

        // Any thread, once.
        void Finish();
        // The owning thread: returns once Finish() was called.
        void Run();

    private:
        WaitingThread& _thread;
        bool _finished PLOK_GUARDED_BY(_thread._mutex) = false;
    };

private:
    Mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::coroutine_handle<>> _queue PLOK_GUARDED_BY(_mutex);
    int _idleWaits PLOK_GUARDED_BY(_mutex) = 0;  // waits blocked with nothing to run
    std::atomic<int> _inFlight{0};
};

}  // namespace Async
