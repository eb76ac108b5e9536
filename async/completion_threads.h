#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <thread>
#include <vector>

#include "async/thread_safety.h"

namespace Async {

// Threads that resume coroutines nobody else will: the continuations of operations started where
// no executor was current and whose starter is not waiting for them (see WaitingThread), so that
// what follows an operation runs neither on nor in the way of the thread that completed it. A
// thread starts whenever more work waits than free threads can take, up to a limit, so that a
// burst is spread and a continuation that blocks holds up no other; past the limit the work waits
// for a free thread. Threads stay once started, until the pool is destroyed. Thread-safe.
class CompletionThreads {
public:
    // The process's pool, never destroyed: an operation may complete while the program ends.
    static CompletionThreads& Shared();

    // At most `limit` threads (at least one); none is started before the first Post.
    explicit CompletionThreads(std::size_t limit);
    // Runs every continuation queued, and every one that those queue in turn, to its end, then
    // joins the threads. Not from one of the pool's own threads, which would wait for itself.
    ~CompletionThreads();
    CompletionThreads(const CompletionThreads&) = delete;
    CompletionThreads& operator=(const CompletionThreads&) = delete;

    // Queues `continuation` for a pool thread. Where not even one thread can be started, it runs
    // right here. Throws std::bad_alloc when it cannot be queued. Once the destruction has begun,
    // only the continuations that the pool is running may post.
    void Post(std::coroutine_handle<> continuation);

private:
    void Work();

    const std::size_t _limit;
    Mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::coroutine_handle<>> _queue PLOK_GUARDED_BY(_mutex);
    std::vector<std::thread> _threads PLOK_GUARDED_BY(_mutex);
    std::size_t _idle PLOK_GUARDED_BY(_mutex) = 0;
    bool _stopping PLOK_GUARDED_BY(_mutex) = false;
};

}  // namespace Async
