#pragma once

#include <coroutine>
#include <exception>

#include "async/executor.h"

namespace Async {

// A coroutine that nobody waits for. It runs from the call up to its first wait and then returns
// to its caller; its frame frees itself at the end. A failure that escapes it goes to the
// unobserved-failure handler of the executor current on the thread where it escaped (standard
// error where there is none); it never terminates the program.
struct FireAndForget {
    struct promise_type {
        FireAndForget get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {
            if (Executor* executor = Executor::Current()) {
                executor->HandleUnobserved(std::current_exception());
            } else {
                ReportUnobserved(std::current_exception());
            }
        }
    };

    static void ReportUnobserved(std::exception_ptr failure) noexcept;
};

}  // namespace Async
