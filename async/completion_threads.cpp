#include "async/completion_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace Async {

CompletionThreads& CompletionThreads::Shared() {
    // Each thread keeps the buffers of what it ran (the JSON decoder's, for the largest text it
    // has read): a handful of threads is the trade between parallel work and memory.
    static CompletionThreads* threads =
        new CompletionThreads(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
    return *threads;
}

CompletionThreads::CompletionThreads(std::size_t limit) : _limit(std::max<std::size_t>(limit, 1)) {}

void CompletionThreads::Post(std::coroutine_handle<> continuation) {
    bool runHere = false;
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(continuation);
        if (_queue.size() > _idle && _threads < _limit) {
            try {
                std::thread([this] { Work(); }).detach();
                ++_threads;
            } catch (const std::system_error&) {
                // No thread to be had: with none at all, the work runs right here.
                if (_threads == 0) {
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
    std::unique_lock lock(_mutex);
    for (;;) {
        ++_idle;
        _wake.wait(lock, [&] { return !_queue.empty(); });
        --_idle;
        std::coroutine_handle<> next = _queue.front();
        _queue.pop_front();
        lock.unlock();
        next.resume();
        lock.lock();
    }
}

}  // namespace Async
