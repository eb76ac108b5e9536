/*
 * Checks that a Task runs at the call up to its first real wait, hands its value or failure to
 * whoever awaits it, and resumes the awaiter on the right thread. Event plays the outside work: a
 * test starts a coroutine that waits on it, looks at the state, calls Set() and looks again. With
 * a ManualExecutor current, a coroutine that awaits a Task goes on in RunPending(); with none it
 * goes on inside Set(). Events and other locals passed by reference must outlive the coroutines
 * that use them.
 */
#include "async/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/fire_and_forget.h"
#include "async/sync_wait.h"

namespace {

// A value that one side sets once and one coroutine awaits; the awaiting coroutine resumes on the
// thread that sets it.
class Event {
public:
    bool await_ready() const noexcept { return _set.load(std::memory_order_acquire); }
    // The handle is stored before the exchange, which publishes it to the setting thread; from
    // then on the coroutine may already be running there. Returning false means that Set() came
    // between await_ready() and here, so the coroutine goes on at once instead of waiting for a
    // wake-up that has passed.
    bool await_suspend(std::coroutine_handle<> h) noexcept {
        _waiter = h;
        bool expected = false;
        return _registered.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    void await_resume() const noexcept {}

    // The first side to arrive claims _registered and the second carries the coroutine on. If the
    // exchange fails here, a waiter is stored and resumes inside this call; if it succeeds, a
    // later await finds _set. Call it once: a second call would fail the exchange and resume a
    // handle that is null or already used.
    void Set() {
        _set.store(true, std::memory_order_release);
        bool expected = false;
        if (!_registered.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            _waiter.resume();
        }
    }

private:
    std::atomic<bool> _set{false};
    std::atomic<bool> _registered{false};
    std::coroutine_handle<> _waiter;
};

// Counts live instances, to prove frames and results are released.
struct Counted {
    // Static, so the tests share it: each one that uses it must bring the count back to 0.
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    Counted(const Counted&) { ++alive; }
    Counted(Counted&&) noexcept { ++alive; }
    ~Counted() { --alive; }
};

Async::Task<int> Immediate(int v) {
    co_return v;
}

Async::Task<int> Failing() {
    throw std::runtime_error("boom");
    // Never reached, but it makes this function a coroutine; without it the exception would leave
    // from the call itself.
    co_return 0;
}

Async::Task<int> AfterEvent(Event& e, int v, std::vector<std::string>* trace = nullptr) {
    if (trace) trace->push_back("started");
    co_await e;
    if (trace) trace->push_back("resumed");
    co_return v;
}

// Moves the awaited task into the body, so that it is released when the body ends rather than
// with the frame; a chain of frames that own each other would otherwise be freed recursively.
Async::Task<int> Add(Async::Task<int> t, int plus) {
    Async::Task<int> inner = std::move(t);
    co_return co_await inner + plus;
}

TEST(Task, RunsToItsFirstWaitBeforeTheCallReturns) {
    Event e;
    std::vector<std::string> trace;
    auto task = AfterEvent(e, 1, &trace);
    EXPECT_EQ(trace, std::vector<std::string>{"started"});
    EXPECT_FALSE(task.IsDone());
    e.Set();
    EXPECT_TRUE(task.IsDone());
    EXPECT_EQ(Async::SyncWait(task), 1);
}

TEST(Task, FailureArrivesThroughTheTaskNotAtTheCall) {
    Async::Task<int> task;
    ASSERT_NO_THROW(task = Failing());
    EXPECT_TRUE(task.IsDone());
    EXPECT_THROW(Async::SyncWait(task), std::runtime_error);
}

TEST(Task, AwaitingPassesValuesAndFailuresThroughAChain) {
    // The inner Add gives 1 + 2 = 3, the outer one 3 + 3 = 6.
    EXPECT_EQ(Async::SyncWait(Add(Add(Immediate(1), 2), 3)), 6);
    EXPECT_THROW(Async::SyncWait(Add(Failing(), 2)), std::runtime_error);
}

TEST(Task, VoidTask) {
    int ran = 0;
    // State comes in as parameters, not captures: captures live in the lambda object, while the
    // frame keeps the parameters.
    auto body = [](int& r) -> Async::Task<void> {
        ++r;
        co_return;
    };
    auto task = body(ran);
    EXPECT_EQ(ran, 1);
    EXPECT_NO_THROW(Async::SyncWait(task));
}

TEST(Task, ManyAlreadyCompletedAwaitsDoNotGrowTheStack) {
    auto loop = []() -> Async::Task<long> {
        long sum = 0;
        // Each awaited task is already done; if every await left a call on the stack, 100000 of
        // them could exhaust it.
        for (int i = 0; i < 100000; ++i) sum += co_await Immediate(1);
        co_return sum;
    };
    EXPECT_EQ(Async::SyncWait(loop()), 100000);
}

// Completing the innermost of a long chain of waiting tasks resumes every level through
// symmetric transfer; without it each level would nest one call deeper.
TEST(Task, ALongChainOfWaitingTasksCompletesWithoutGrowingTheStack) {
    constexpr int depth = 200000;
    Event e;
    Async::Task<int> chain = AfterEvent(e, 0);
    // Each Add stops at its await of the task before it, so all 200000 frames wait on one event,
    // and each adds 1 to the starting 0.
    for (int i = 0; i < depth; ++i) chain = Add(std::move(chain), 1);
    EXPECT_FALSE(chain.IsDone());
    e.Set();
    EXPECT_EQ(Async::SyncWait(chain), depth);
}

TEST(Task, AwaiterWithAnExecutorResumesOnlyThroughIt) {
    Async::ManualExecutor executor;
    Async::ScopedCurrentExecutor current(&executor);
    Event e;
    std::optional<int> got;
    auto consumer = [](Async::Task<int> t, std::optional<int>& out) -> Async::FireAndForget {
        out = co_await t;
    };
    consumer(AfterEvent(e, 7), got);
    EXPECT_EQ(executor.Outstanding(), 1u);

    std::thread other([&] { e.Set(); });
    // After the join the completion is over, so the checks below see its whole effect: the
    // announced work has become one queued item.
    other.join();
    EXPECT_FALSE(got.has_value()) << "must not resume on the completing thread";
    EXPECT_EQ(executor.Outstanding(), 0u);
    EXPECT_EQ(executor.RunPending(), 1u);
    EXPECT_EQ(got, 7);
}

// Only the innermost await of a chain waits on another thread; the awaits above it resume on
// the executor's own thread once it does, so the executor expects exactly one post.
TEST(Task, AChainOfAwaitsAnnouncesOnlyTheWorkThatAnotherThreadFinishes) {
    Async::ManualExecutor executor;
    Async::ScopedCurrentExecutor current(&executor);
    Event e;
    std::optional<int> got;
    auto consumer = [](Async::Task<int> t, std::optional<int>& out) -> Async::FireAndForget {
        out = co_await t;
    };
    consumer(Add(Add(AfterEvent(e, 1), 10), 100), got);
    EXPECT_EQ(executor.Outstanding(), 1u);

    std::thread other([&] { e.Set(); });
    other.join();
    EXPECT_EQ(executor.Outstanding(), 0u);
    EXPECT_EQ(executor.Queued(), 1u);
    executor.RunPending();
    // The single queued item ran both additions and the consumer: 1 + 10 + 100 = 111.
    EXPECT_EQ(got, 111);
    EXPECT_EQ(executor.Queued(), 0u);
}

TEST(Task, AwaitOfACompletedTaskWithAnExecutorStillGoesThroughIt) {
    Async::ManualExecutor executor;
    Async::ScopedCurrentExecutor current(&executor);
    std::optional<int> got;
    auto consumer = [](std::optional<int>& out) -> Async::FireAndForget {
        out = co_await Immediate(3);
    };
    consumer(got);
    // The result was there at the call, yet the consumer has only been queued.
    EXPECT_FALSE(got.has_value());
    executor.RunPending();
    EXPECT_EQ(got, 3);
}

TEST(Task, WithoutAnExecutorTheAwaiterResumesOnTheCompletingThread) {
    Async::ScopedCurrentExecutor none(nullptr);
    Event e;
    std::thread::id resumedOn;
    auto consumer = [](Async::Task<int> t, std::thread::id& where) -> Async::FireAndForget {
        co_await t;
        where = std::this_thread::get_id();
    };
    consumer(AfterEvent(e, 1), resumedOn);
    std::thread::id setter;
    std::thread other([&] {
        setter = std::this_thread::get_id();
        e.Set();
    });
    other.join();
    EXPECT_EQ(resumedOn, setter);
}

TEST(Task, ADroppedTaskRunsToItsEndAndReleasesItsFrame) {
    Event e;
    bool finished = false;
    {
        auto body = [](Event& ev, bool& done) -> Async::Task<Counted> {
            Counted inFrame;
            co_await ev;
            done = true;
            co_return Counted{};
        };
        // The task object goes at the end of this block while its body still waits, so the frame
        // must live on until Set() lets it finish and releases both inFrame and the unread result.
        auto task = body(e, finished);
        EXPECT_GT(Counted::alive.load(), 0);
    }
    EXPECT_FALSE(finished);
    e.Set();
    EXPECT_TRUE(finished);
    EXPECT_EQ(Counted::alive.load(), 0);
}

TEST(Task, ResultAndFrameAreReleasedAfterAwaiting) {
    {
        auto make = []() -> Async::Task<Counted> { co_return Counted{}; };
        auto task = make();
        Counted c = Async::SyncWait(task);
        (void)c;
    }
    EXPECT_EQ(Counted::alive.load(), 0);
}

TEST(Task, CompletionRacingWithAwaitFromManyThreads) {
    // Each pair races Set() against the await; every value must arrive exactly once.
    constexpr int rounds = 2000;
    std::atomic<int> sum{0};
    for (int i = 0; i < rounds; ++i) {
        Event e;
        auto task = AfterEvent(e, 1);
        // AfterEvent is already registered with the event, so the race is between the task's
        // completion and SyncWait().
        std::thread setter([&] { e.Set(); });
        sum += Async::SyncWait(task);
        // Set() may still be returning when the value arrives, and e must not be destroyed before
        // that.
        setter.join();
    }
    EXPECT_EQ(sum.load(), rounds);
}

TEST(FireAndForget, EscapedFailureGoesToTheCurrentExecutorsHandler) {
    Async::ManualExecutor executor;
    std::vector<std::string> seen;
    executor.SetUnobservedHandler([&](std::exception_ptr p) {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& ex) {
            seen.push_back(ex.what());
        }
    });
    Async::ScopedCurrentExecutor current(&executor);
    Event e;
    auto step = [](Event& ev) -> Async::FireAndForget {
        co_await ev;
        throw std::runtime_error("escaped");
    };
    step(e);
    EXPECT_TRUE(seen.empty());
    e.Set();  // resumes inline on this thread, where the executor is current
    EXPECT_EQ(seen, std::vector<std::string>{"escaped"});
}

TEST(FireAndForget, ReturnsToTheCallerAtItsFirstWait) {
    Event e;
    std::vector<std::string> trace;
    auto step = [](Event& ev, std::vector<std::string>& t) -> Async::FireAndForget {
        t.push_back("before");
        co_await ev;
        t.push_back("after");
    };
    step(e, trace);
    trace.push_back("returned");
    e.Set();
    EXPECT_EQ(trace, (std::vector<std::string>{"before", "returned", "after"}));
}

}  // namespace
