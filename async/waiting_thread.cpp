#include "async/waiting_thread.h"

namespace Async {

const std::shared_ptr<WaitingThread>& WaitingThread::Current() {
    thread_local const std::shared_ptr<WaitingThread> current = std::make_shared<WaitingThread>();
    return current;
}

bool WaitingThread::TryPost(std::coroutine_handle<> continuation) {
    MutexLock lock(_mutex);
    if (_idleWaits == 0 || !_queue.empty()) return false;
    _queue.push_back(continuation);
    _changed.notify_all();
    return true;
}

void WaitingThread::Wait::Finish() {
    // Notified under the lock: once it is released the wait may end, and its thread with it.
    MutexLock lock(_thread._mutex);
    _finished = true;
    _thread._changed.notify_all();
}

void WaitingThread::Wait::Run() {
    MutexLock lock(_thread._mutex);
    for (;;) {
        // Work handed over is run before the wait ends: it was promised a thread.
        while (!_thread._queue.empty()) {
            std::coroutine_handle<> next = _thread._queue.front();
            _thread._queue.pop_front();
            lock.Unlock();
            next.resume();
            lock.Lock();
        }
        if (_finished) return;
        ++_thread._idleWaits;
        while (!_finished && _thread._queue.empty()) lock.Wait(_thread._changed);
        --_thread._idleWaits;
    }
}

}  // namespace Async
