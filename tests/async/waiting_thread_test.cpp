#include "async/waiting_thread.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <future>
#include <thread>

namespace {

using Async::WaitingThread;

// A coroutine that, once resumed, notes the thread it runs on and then waits for `gate`.
struct Noting {
    struct promise_type {
        Noting get_return_object() {
            return {std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
    static Noting Note(std::thread::id& on, std::shared_future<void> gate) {
        on = std::this_thread::get_id();
        gate.wait();
        co_return;
    }
    std::coroutine_handle<promise_type> handle;
};

TEST(WaitingThread, TakesWorkOnlyWhileItWaitsWithNothingElseToDo) {
    const std::shared_ptr<WaitingThread>& self = WaitingThread::Current();
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::thread::id firstOn, laterOn;
    Noting first = Noting::Note(firstOn, gate);
    Noting later = Noting::Note(laterOn, gate);
    EXPECT_FALSE(self->TryPost(first.handle)) << "not waiting";

    // Another thread hands work over while this one waits; the wait runs it here. While it runs,
    // nothing more is taken. Then the wait ends.
    WaitingThread::Wait wait(*self);
    std::thread helper([&] {
        while (!self->TryPost(later.handle)) std::this_thread::yield();
        EXPECT_FALSE(self->TryPost(first.handle)) << "busy with the first";
        open.set_value();
        wait.Finish();
    });
    wait.Run();
    helper.join();
    EXPECT_EQ(laterOn, std::this_thread::get_id());
    EXPECT_TRUE(later.handle.done());
    EXPECT_FALSE(first.handle.done());
    first.handle.destroy();
    later.handle.destroy();
}

TEST(WaitingThread, OffersComeBackOnlyFromTheThreadsOneOperationInFlight) {
    WaitingThread thread;
    thread.Started();
    thread.Started();
    EXPECT_FALSE(thread.Finished()) << "another is still in flight";
    EXPECT_TRUE(thread.Finished());
}

}  // namespace
