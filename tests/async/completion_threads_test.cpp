#include "async/completion_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Async::CompletionThreads;

// A coroutine that starts at once and ends by itself: the shape of a continuation nobody awaits.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

struct PostTo {
    CompletionThreads& pool;
    bool await_ready() noexcept { return false; }
    void await_suspend(std::coroutine_handle<> continuation) { pool.Post(continuation); }
    void await_resume() noexcept {}
};

// Counts the ends of the threads that ran a job of a board, which come before they are joined.
struct ThreadEnd {
    std::atomic<int>* ends = nullptr;
    ~ThreadEnd() {
        if (ends != nullptr) ++*ends;
    }
};
thread_local ThreadEnd tThreadEnd;

// What the continuations of a test saw, and a gate that holds them until it opens.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    std::size_t running = 0;
    std::size_t done = 0;
    bool open = false;
    std::atomic<int> threadEnds{0};

    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    template <class Predicate>
    void WaitFor(Predicate holds) {
        std::unique_lock lock(mutex);
        changed.wait(lock, holds);
    }
};

// Notes its thread, then waits at the gate with the others that are running.
Detached HeldJob(CompletionThreads& pool, Board& board) {
    co_await PostTo{pool};
    tThreadEnd.ends = &board.threadEnds;
    std::unique_lock lock(board.mutex);
    board.threads.insert(std::this_thread::get_id());
    ++board.running;
    board.changed.notify_all();
    board.changed.wait(lock, [&] { return board.open; });
    --board.running;
    ++board.done;
    board.changed.notify_all();
}

// Counts itself, then posts the next link of the chain until `links` have run.
Detached ChainedJob(CompletionThreads& pool, Board& board, std::size_t links) {
    co_await PostTo{pool};
    {
        std::lock_guard lock(board.mutex);
        ++board.done;
    }
    if (links > 1) ChainedJob(pool, board, links - 1);
}

// A burst takes as many threads as there is work, up to the limit, and never the poster's; what
// is beyond the limit waits for a thread that is free.
TEST(CompletionThreads, ABurstIsSpreadOverThreadsUpToTheLimit) {
    struct Case {
        std::size_t limit;
        std::size_t jobs;
        std::size_t threads;
    } cases[] = {
        {0, 3, 1},  // a limit of 0 is still one thread
        {1, 3, 1},
        {3, 2, 2},
        {3, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.jobs) + " jobs");
        Board board;
        {
            CompletionThreads pool(c.limit);
            for (std::size_t i = 0; i < c.jobs; ++i) HeldJob(pool, board);
            // Every thread the pool may start is held at the gate at once.
            board.WaitFor([&] { return board.running == c.threads; });
            board.Open();
            board.WaitFor([&] { return board.done == c.jobs; });
        }
        EXPECT_EQ(board.threads.size(), c.threads);
        EXPECT_EQ(board.threads.count(std::this_thread::get_id()), 0u);
    }
}

// A pool may go while work is queued and while what runs queues more: all of it runs before the
// destructor returns, and no thread of the pool is left behind to touch it afterwards.
TEST(CompletionThreads, DestructionRunsWhatIsQueuedAndJoinsItsThreads) {
    Board board;
    auto pool = std::make_unique<CompletionThreads>(2);
    HeldJob(*pool, board);
    HeldJob(*pool, board);
    board.WaitFor([&] { return board.running == 2; });
    // Both threads are held: these wait in the queue, each chain adding to it as it runs.
    for (int i = 0; i < 10; ++i) ChainedJob(*pool, board, 10);
    board.Open();
    pool.reset();
    EXPECT_EQ(board.done, 2u + 10u * 10u);
    EXPECT_EQ(board.threadEnds, 2);
}

}  // namespace
