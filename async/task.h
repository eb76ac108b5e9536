#pragma once

#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/executor.h"

namespace Async {

template <class T>
class Task;

namespace detail {

// Resumes `continuation` on this thread. When called while another inline resumption is running
// on this thread, it is queued and resumed once that one returns, so nesting stays flat.
void ResumeInline(std::coroutine_handle<> continuation) noexcept;

// One awaiter waiting for a task: whom to resume, and through which executor. `counted` says
// whether the executor was told to expect this resumption from another thread (see
// WaitAwaiterBase).
struct Waiter {
    std::coroutine_handle<> continuation;
    Executor* executor = nullptr;
    bool counted = false;
};

// The state shared by a task's frame and its Task handle. The frame runs at once (the task is
// hot) and may complete on any thread; the handle may be awaited before or after that, or be
// dropped. `_state` decides the race between "a waiter registers" and "the body completes";
// `_refs` keeps the frame until both the body has finished and the handle is gone.
class PromiseBase {
public:
    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
            return self.promise().Complete(self);
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { _failure = std::current_exception(); }

    bool IsDone() const noexcept { return _state.load(std::memory_order_acquire) == DoneMarker(); }

    // The executor through which this task's own body will resume, while it is suspended in an
    // await of another task made with an executor current; else nullptr.
    Executor* SuspendedOn() const noexcept { return _suspendedOn.load(std::memory_order_acquire); }
    void SetSuspendedOn(Executor* executor) noexcept {
        _suspendedOn.store(executor, std::memory_order_release);
    }

    // Registers `waiter`; false when the task has completed already (then nothing is registered).
    bool TryRegister(Waiter* waiter) noexcept {
        void* expected = nullptr;
        return _state.compare_exchange_strong(expected, waiter, std::memory_order_acq_rel,
                                              std::memory_order_acquire);
    }

    // Drops one of the two references; true when the caller must destroy the frame.
    bool Release() noexcept { return _refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    void RethrowIfFailed() const {
        if (_failure) std::rethrow_exception(_failure);
    }

protected:
    std::exception_ptr _failure;

private:
    static void* DoneMarker() noexcept { return &s_doneTag; }
    static inline char s_doneTag = 0;

    // Called from final_suspend on the completing thread. The waiter resumes right here when it
    // has no executor or its executor is the current one, otherwise through its executor. Inline
    // resumption goes through a per-thread trampoline rather than symmetric transfer: GCC does
    // not turn the transfer into a tail call in unoptimised or sanitised builds, and a chain of
    // completions must not grow the stack in any build.
    template <class P>
    std::coroutine_handle<> Complete(std::coroutine_handle<P> self) noexcept {
        void* previous = _state.exchange(DoneMarker(), std::memory_order_acq_rel);
        std::coroutine_handle<> resumeHere;
        if (previous != nullptr) {
            Waiter* waiter = static_cast<Waiter*>(previous);
            std::coroutine_handle<> continuation = waiter->continuation;
            Executor* executor = waiter->executor;
            const bool counted = waiter->counted;
            if (executor == nullptr) {
                resumeHere = continuation;
            } else if (executor == Executor::Current()) {
                if (counted) executor->EndWork();
                resumeHere = continuation;
            } else if (counted) {
                executor->PostEndingWork([continuation] { continuation.resume(); });
            } else {
                executor->Post([continuation] { continuation.resume(); });
            }
        }
        // Nothing of this frame is touched after this point.
        if (Release()) self.destroy();
        if (resumeHere) ResumeInline(resumeHere);
        return std::noop_coroutine();
    }

    std::atomic<void*> _state{nullptr};
    std::atomic<int> _refs{2};
    std::atomic<Executor*> _suspendedOn{nullptr};
};

template <class T>
class TaskPromise : public PromiseBase {
public:
    Task<T> get_return_object() noexcept;

    template <class U>
    requires std::is_convertible_v<U&&, T>
    void return_value(U&& value) { _value.emplace(std::forward<U>(value)); }

    T TakeResult() {
        RethrowIfFailed();
        return std::move(*_value);
    }

private:
    std::optional<T> _value;
};

template <>
class TaskPromise<void> : public PromiseBase {
public:
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void TakeResult() { RethrowIfFailed(); }
};

// Suspends the awaiting coroutine until `promise` completes, then resumes it in the awaiting
// thread's context: through its current executor, or inline where it has none. With an executor
// the await always goes through it, also when the task is done already, so that a chain of
// operations that complete at once cannot nest one call inside the other without bound.
//
// An await made with an executor is announced to it (BeginWork) when its resumption will be
// posted from another thread, so that a deterministic loop can wait for exactly that; the rules
// of that counting are written once, at Executor::BeginWork. `counted` is decided here, when
// the await suspends, and the completion ends it (Complete: PostEndingWork from another thread,
// EndWork where it resumes inline on the executor's own thread).
class WaitAwaiterBase {
public:
    explicit WaitAwaiterBase(PromiseBase* promise) noexcept : _promise(promise) {}

    bool await_ready() noexcept {
        _waiter.executor = Executor::Current();
        return _waiter.executor == nullptr && _promise->IsDone();
    }

    template <class AwaitingPromise>
    bool await_suspend(std::coroutine_handle<AwaitingPromise> continuation) {
        _waiter.continuation = continuation;
        Executor* executor = _waiter.executor;
        if constexpr (std::is_base_of_v<PromiseBase, AwaitingPromise>) {
            _awaiting = &continuation.promise();
            _awaiting->SetSuspendedOn(executor);
        }
        if (executor != nullptr) {
            _waiter.counted = _promise->SuspendedOn() != executor;
            if (_waiter.counted) executor->BeginWork();
        }
        if (_promise->TryRegister(&_waiter)) return true;
        // Completed in the meantime.
        if (executor == nullptr) {
            Resumed();
            return false;
        }
        if (_waiter.counted) {
            executor->PostEndingWork([continuation] { continuation.resume(); });
        } else {
            executor->Post([continuation] { continuation.resume(); });
        }
        return true;
    }

protected:
    void Resumed() noexcept {
        if (_awaiting != nullptr) _awaiting->SetSuspendedOn(nullptr);
    }

    PromiseBase* _promise;
    PromiseBase* _awaiting = nullptr;
    Waiter _waiter;
};

}  // namespace detail

// The result of an asynchronous operation. Hot: the operation runs from the call up to its first
// wait before the Task is returned, and may complete on any thread. It completes once, with a
// value or a failure, and never throws at the call: awaiting it gives the value or rethrows.
// Move-only; await it at most once. Dropping it without awaiting is allowed: the operation runs
// to its end and its outcome is discarded.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() noexcept = default;
    explicit Task(Handle handle) noexcept : _handle(handle) {}
    Task(Task&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Reset();
            _handle = std::exchange(other._handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    bool Valid() const noexcept { return static_cast<bool>(_handle); }
    bool IsDone() const noexcept { return _handle && _handle.promise().IsDone(); }

    auto operator co_await() noexcept {
        struct Awaiter : detail::WaitAwaiterBase {
            Handle handle;
            T await_resume() {
                Resumed();
                return handle.promise().TakeResult();
            }
        };
        assert(_handle && "awaiting an empty Task");
        return Awaiter{detail::WaitAwaiterBase{&_handle.promise()}, _handle};
    }

    // Awaits completion without taking the result; `Result()` then gives it.
    auto WhenReady() noexcept {
        struct Awaiter : detail::WaitAwaiterBase {
            void await_resume() noexcept { Resumed(); }
        };
        assert(_handle && "awaiting an empty Task");
        return Awaiter{detail::WaitAwaiterBase{&_handle.promise()}};
    }

    // The value, or the failure rethrown. Only once the task is done.
    T Result() {
        assert(IsDone());
        return _handle.promise().TakeResult();
    }

private:
    void Reset() noexcept {
        if (_handle && _handle.promise().Release()) _handle.destroy();
        _handle = {};
    }

    Handle _handle;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace Async
