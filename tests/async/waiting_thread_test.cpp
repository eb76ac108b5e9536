#include "async/waiting_thread.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <thread>

namespace {

using Async::WaitingThread;

// A coroutine that, once resumed, notes the thread it runs on.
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
    static Noting Note(std::thread::id& on) {
        on = std::this_thread::get_id();
        co_return;
    }
    std::coroutine_handle<promise_type> handle;
};

TEST(WaitingThread, TakesWorkOnlyWhileItWaitsWithNothingElseToDo) {
    const std::shared_ptr<WaitingThread>& self = WaitingThread::Current();
    std::thread::id on;
    Noting first = Noting::Note(on);
    EXPECT_FALSE(self->TryPost(first.handle)) << "not waiting";

    // Another thread hands work over while this one waits; the wait runs it here, then ends.
    std::thread::id second;
    Noting later = Noting::Note(second);
    WaitingThread::Wait wait(*self);
    std::thread helper([&] {
        while (!self->TryPost(later.handle)) std::this_thread::yield();
        EXPECT_FALSE(self->TryPost(first.handle)) << "busy with the first";
        wait.Finish();
    });
    wait.Run();
    helper.join();
    EXPECT_EQ(second, std::this_thread::get_id());
    EXPECT_TRUE(later.handle.done());
    EXPECT_FALSE(first.handle.done());
    first.handle.destroy();
    later.handle.destroy();
}

}  // namespace
