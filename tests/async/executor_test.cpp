#include "async/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ManualExecutor, WorkPostedWhileDrainingWaitsForTheNextDrain) {
    Async::ManualExecutor executor;
    std::vector<int> order;
    executor.Post([&] {
        order.push_back(1);
        executor.Post([&] { order.push_back(3); });
    });
    executor.Post([&] { order.push_back(2); });
    EXPECT_EQ(executor.RunPending(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(executor.RunPending(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualExecutor, IsCurrentWhileItRunsWork) {
    Async::ManualExecutor executor;
    Async::Executor* seen = nullptr;
    executor.Post([&] { seen = Async::Executor::Current(); });
    executor.RunPending();
    EXPECT_EQ(seen, &executor);
    EXPECT_EQ(Async::Executor::Current(), nullptr);
}

// Longer than any test run: a wait that is never woken shows as a test that does not end (which
// ctest's own time-out fails), not as one that passes late when its time-out returns the answer.
constexpr auto kNeverRunsOut = std::chrono::hours(1);

// Counts the times a wait was about to block, for a thread that must act only once the waiter is
// parked: then the wait ends because it was woken, not because it found its answer at once.
class WatchedExecutor : public Async::ManualExecutor {
public:
    std::atomic<int> parked{0};

    // Blocks until a wait has parked since `parked` read `seen`.
    void AwaitParkedAfter(int seen) { parked.wait(seen); }

private:
    void WillWait() noexcept override {
        parked.fetch_add(1);
        parked.notify_all();
    }
};

TEST(ManualExecutor, WaitsForAnnouncedWorkFromAnotherThread) {
    WatchedExecutor executor;
    executor.BeginWork();
    EXPECT_FALSE(executor.WaitUntilNoOutstanding(1ms));
    const int seen = executor.parked.load();
    bool ran = false;
    std::thread other([&] {
        executor.AwaitParkedAfter(seen);
        executor.PostEndingWork([&] { ran = true; });
    });
    EXPECT_TRUE(executor.WaitUntilNoOutstanding(kNeverRunsOut));
    other.join();
    EXPECT_EQ(executor.Queued(), 1u);
    executor.RunPending();
    EXPECT_TRUE(ran);
}

// A completion that resumes through an executor posts from another thread; the executor's owner
// may destroy it as soon as the work has run, while that thread is still returning. So by the time
// the ending work can run, the poster must be done with the executor: nothing is outstanding any
// more, and the work runs once. (A sanitiser also sees a poster that touches the executor late.)
TEST(ManualExecutor, MayBeDestroyedAsSoonAsTheEndingWorkHasRun) {
    int runs = 0;
    int settledWhenRun = 0;
    constexpr int kRounds = 500;
    for (int i = 0; i < kRounds; ++i) {
        auto executor = std::make_unique<Async::ManualExecutor>();
        Async::ManualExecutor* target = executor.get();
        target->BeginWork();
        std::atomic<bool> ran{false};
        std::thread poster([target, &ran] { target->PostEndingWork([&ran] { ran = true; }); });
        while (!ran) {
            target->WaitForWork(10s);
            if (target->Queued() > 0 && target->Outstanding() == 0) ++settledWhenRun;
            runs += static_cast<int>(target->RunPending());
        }
        executor.reset();
        poster.join();
    }
    EXPECT_EQ(runs, kRounds);
    EXPECT_EQ(settledWhenRun, kRounds);
}

TEST(ManualExecutor, WaitForWorkWakesOnPost) {
    WatchedExecutor executor;
    EXPECT_FALSE(executor.WaitForWork(1ms));
    const int seen = executor.parked.load();
    std::thread other([&] {
        executor.AwaitParkedAfter(seen);
        executor.Post([] {});
    });
    EXPECT_TRUE(executor.WaitForWork(kNeverRunsOut));
    other.join();
}

TEST(ManualExecutor, AFailingUnobservedHandlerDoesNotEscape) {
    Async::ManualExecutor executor;
    executor.SetUnobservedHandler([](std::exception_ptr) { throw 1; });
    EXPECT_NO_THROW(executor.HandleUnobserved(std::make_exception_ptr(std::runtime_error("x"))));
}

}  // namespace
