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

TEST(ManualExecutor, WaitsForAnnouncedWorkFromAnotherThread) {
    Async::ManualExecutor executor;
    executor.BeginWork();
    EXPECT_FALSE(executor.WaitUntilNoOutstanding(1ms));
    bool ran = false;
    std::thread other([&] {
        std::this_thread::sleep_for(5ms);
        executor.PostEndingWork([&] { ran = true; });
    });
    EXPECT_TRUE(executor.WaitUntilNoOutstanding(10s));
    EXPECT_EQ(executor.Queued(), 1u);
    executor.RunPending();
    EXPECT_TRUE(ran);
    other.join();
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
    Async::ManualExecutor executor;
    EXPECT_FALSE(executor.WaitForWork(1ms));
    std::thread other([&] { executor.Post([] {}); });
    EXPECT_TRUE(executor.WaitForWork(10s));
    other.join();
}

TEST(ManualExecutor, AFailingUnobservedHandlerDoesNotEscape) {
    Async::ManualExecutor executor;
    executor.SetUnobservedHandler([](std::exception_ptr) { throw 1; });
    EXPECT_NO_THROW(executor.HandleUnobserved(std::make_exception_ptr(std::runtime_error("x"))));
}

}  // namespace
