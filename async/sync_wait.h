#pragma once

#include <condition_variable>
#include <mutex>

#include "async/fire_and_forget.h"
#include "async/task.h"

namespace Async {

// Blocks the calling thread until `task` completes and returns its value or rethrows its failure.
// For plain threads (console programs, tests): the task's continuation runs on the thread that
// completes it, so no executor of the caller needs to be pumped meanwhile. A task started while
// an executor was current on this thread may wait inside for that executor; start it without one
// (ScopedCurrentExecutor(nullptr)) when the caller does not drain it.
template <class T>
T SyncWait(Task<T>& task) {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    {
        ScopedCurrentExecutor noExecutor(nullptr);
        [](Task<T>& t, std::mutex& m, std::condition_variable& cv, bool& r) -> FireAndForget {
            co_await t.WhenReady();
            std::lock_guard lock(m);
            r = true;
            cv.notify_all();
        }(task, mutex, done, ready);
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return ready; });
    return task.Result();
}

template <class T>
T SyncWait(Task<T>&& task) {
    Task<T> owned = std::move(task);
    return SyncWait(owned);
}

}  // namespace Async
