#pragma once

#include "async/fire_and_forget.h"
#include "async/task.h"
#include "async/waiting_thread.h"

namespace Async {

// Blocks the calling thread until `task` completes and returns its value or rethrows its failure.
// For plain threads (console programs, tests): the task's continuation runs on the thread that
// completes it, so no executor of the caller needs to be pumped meanwhile; operations that hand
// their completions to a WaitingThread (the HTTP client) may go on here while this thread waits.
// A task started while an executor was current on this thread may wait inside for that
// executor; start it without one (ScopedCurrentExecutor(nullptr)) when the caller does not drain
// it.
template <class T>
T SyncWait(Task<T>& task) {
    WaitingThread::Wait wait(*WaitingThread::Current());
    {
        ScopedCurrentExecutor noExecutor(nullptr);
        [](Task<T>& t, WaitingThread::Wait& w) -> FireAndForget {
            co_await t.WhenReady();
            w.Finish();
        }(task, wait);
    }
    wait.Run();
    return task.Result();
}

template <class T>
T SyncWait(Task<T>&& task) {
    Task<T> owned = std::move(task);
    return SyncWait(owned);
}

}  // namespace Async
