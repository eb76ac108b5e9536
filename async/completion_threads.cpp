#include "async/completion_threads.h"

#include <algorithm>
#include <exception>

namespace Async {

CompletionThreads& CompletionThreads::Shared() {
    // Each thread keeps the buffers of what it ran (the JSON decoder's, for the largest text it
    // has read): a handful of threads is the trade between parallel work and memory.
    static CompletionThreads* threads =
        new CompletionThreads(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
    return *threads;
}

CompletionThreads::CompletionThreads(std::size_t limit) : _limit(std::max<std::size_t>(limit, 1)) {}

CompletionThreads::~CompletionThreads() {
    {
        MutexLock lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    // The threads leave once the queue is empty; while stopping no new one starts, so the list
    // is final once the lock is dropped.
    std::vector<std::thread> threads;
    {
        MutexLock lock(_mutex);
        threads.swap(_threads);
    }
    for (std::thread& thread : threads) thread.join();
}

void CompletionThreads::Post(std::coroutine_handle<> continuation) {
    bool runHere = false;
    {
        MutexLock lock(_mutex);
        _queue.push_back(continuation);
        // While stopping, the poster is one of the pool's threads, which takes the work itself.
        if (!_stopping && _queue.size() > _idle && _threads.size() < _limit) {
            try {
                _threads.reserve(_threads.size() + 1);
                _threads.emplace_back([this] { Work(); });
            } catch (const std::exception&) {
                // No thread to be had (std::system_error, or no room to keep one): with none at
                // all, the work runs right here.
                if (_threads.empty()) {
                    _queue.pop_back();
                    runHere = true;
                }
            }
        }
    }
    if (runHere) {
        continuation.resume();
        return;
    }
    _wake.notify_one();
}

void CompletionThreads::Work() {
    MutexLock lock(_mutex);
    for (;;) {
        ++_idle;
        while (_queue.empty() && !_stopping) lock.Wait(_wake);
        --_idle;
        if (_queue.empty()) return;  // stopping, and nothing left to run
        std::coroutine_handle<> next = _queue.front();
        _queue.pop_front();
        lock.Unlock();
        next.resume();
        lock.Lock();
    }
}

}  // namespace Async
