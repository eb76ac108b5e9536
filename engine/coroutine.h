#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/frame_time.h"
#include "engine/operation.h"

namespace Engine {

// The wait instructions a timed task may `co_await`. Every wait ends on the first frame whose
// time has reached its end, and never in the frame in which it was made: the shortest wait lasts
// until the next frame.
struct WaitForSeconds {
    float seconds;  // of scaled (game) time
};
struct WaitForSecondsRealtime {
    float seconds;  // of unscaled time
};
struct WaitOneFrame {};
// The operation must outlive the wait; the body keeps its handle to it. (Deliberately a plain
// pointer: GCC 12 destroys a temporary operand of `co_await` twice when the promise has an
// await_transform, so every wait instruction is trivially destructible.)
struct WaitUntilDone {
    explicit WaitUntilDone(const IOperation& op) noexcept : operation(&op) {}
    template <class T>
    explicit WaitUntilDone(const std::shared_ptr<T>& op) noexcept : operation(op.get()) {}
    // A handle that dies with the expression would leave the wait pointing at nothing.
    template <class T>
    WaitUntilDone(std::shared_ptr<T>&&) = delete;
    const IOperation* operation;
};

static_assert(std::is_trivially_destructible_v<WaitForSeconds> &&
              std::is_trivially_destructible_v<WaitForSecondsRealtime> &&
              std::is_trivially_destructible_v<WaitOneFrame> &&
              std::is_trivially_destructible_v<WaitUntilDone>);

class Coroutine;

namespace detail {

class CoroutineScheduler;

struct Wait {
    enum class Kind { None, Scaled, Real, Frame, Operation };
    Kind kind = Kind::None;
    FrameTime::Duration until{0};
    std::uint64_t madeInFrame = 0;
    const IOperation* operation = nullptr;
};

class CoroutinePromise {
public:
    Coroutine get_return_object() noexcept;
    std::suspend_always initial_suspend() noexcept { return {}; }
    // The scheduler destroys the frame after it returned.
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { _failure = std::current_exception(); }

    struct WaitAwaiter {
        CoroutinePromise& promise;
        Wait wait;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) noexcept { promise._wait = std::move(wait); }
        void await_resume() const noexcept {}
    };
    // Only engine waits can be awaited: the frame loop is what resumes a timed task.
    WaitAwaiter await_transform(const WaitForSeconds& wait) noexcept;
    WaitAwaiter await_transform(const WaitForSecondsRealtime& wait) noexcept;
    WaitAwaiter await_transform(const WaitOneFrame& wait) noexcept;
    WaitAwaiter await_transform(const WaitUntilDone& wait) noexcept;

private:
    friend class CoroutineScheduler;
    Wait MakeWait(Wait::Kind kind) const noexcept;

    const FrameTime* _time = nullptr;
    Wait _wait;
    std::exception_ptr _failure;
};

}  // namespace detail

// A timed task: a coroutine that awaits the wait instructions above and is resumed by the frame
// loop. Calling the body only creates it; `Component::StartCoroutine` runs it. A Coroutine that
// is never started is destroyed unrun.
class [[nodiscard]] Coroutine {
public:
    using promise_type = detail::CoroutinePromise;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Coroutine(Handle handle) noexcept : _handle(handle) {}
    Coroutine(Coroutine&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
    Coroutine& operator=(Coroutine&& other) noexcept {
        if (this != &other) {
            if (_handle) _handle.destroy();
            _handle = std::exchange(other._handle, {});
        }
        return *this;
    }
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;
    ~Coroutine() {
        if (_handle) _handle.destroy();
    }

    Handle Release() noexcept { return std::exchange(_handle, {}); }

private:
    Handle _handle;
};

}  // namespace Engine
