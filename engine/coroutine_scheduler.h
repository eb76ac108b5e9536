#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/coroutine.h"

namespace Engine::detail {

// Runs the timed tasks of all components. Main thread only. Tasks may start tasks and stop tasks,
// their own included, while they run: a stopped task is marked dead, its frame is destroyed once
// it is suspended (at once when it is not running), and a dead task is never resumed again.
class CoroutineScheduler {
public:
    using FailureHandler = std::function<void(std::exception_ptr)>;

    CoroutineScheduler(const FrameTime& time, FailureHandler onFailure);
    ~CoroutineScheduler();
    CoroutineScheduler(const CoroutineScheduler&) = delete;
    CoroutineScheduler& operator=(const CoroutineScheduler&) = delete;

    // Runs `coroutine` up to its first wait before returning; `owner` is whoever may stop it.
    void Start(const void* owner, Coroutine coroutine);
    void StopAll(const void* owner);
    // The frame loop's step: resumes, in start order, every live task whose wait is over.
    void ResumeDue();
    // Live (not yet ended or stopped) tasks of `owner`, or of everyone when `owner` is null.
    std::size_t LiveCount(const void* owner = nullptr) const;

private:
    struct Record {
        Coroutine::Handle handle;  // empty once the task has ended
        const void* owner;
        bool dead = false;
        bool running = false;
    };

    void Resume(Record& record);
    void End(Record& record);
    bool IsDue(const Wait& wait) const;

    const FrameTime& _time;
    FailureHandler _onFailure;
    std::vector<std::unique_ptr<Record>> _records;
    bool _resumingDue = false;
};

}  // namespace Engine::detail
