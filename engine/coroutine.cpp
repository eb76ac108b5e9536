#include "engine/coroutine.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "engine/coroutine_scheduler.h"

namespace Engine::detail {

namespace {

// Whole nanoseconds, rounded up, so that a wait never ends before its time. A negative, NaN or
// infinite length is clamped before the conversion, which would otherwise be undefined.
FrameTime::Duration Length(float seconds) noexcept {
    if (!(seconds > 0)) return FrameTime::Duration{0};
    constexpr double limit = 1e9;  // about 31 years
    const double s = seconds < limit ? static_cast<double>(seconds) : limit;
    return FrameTime::Duration{static_cast<std::int64_t>(std::ceil(s * 1e9))};
}

}  // namespace

Coroutine CoroutinePromise::get_return_object() noexcept {
    return Coroutine(Coroutine::Handle::from_promise(*this));
}

Wait CoroutinePromise::MakeWait(Wait::Kind kind) const noexcept {
    Wait wait;
    wait.kind = kind;
    wait.madeInFrame = _time->FrameCount();
    return wait;
}

CoroutinePromise::WaitAwaiter CoroutinePromise::await_transform(const WaitForSeconds& w) noexcept {
    Wait wait = MakeWait(Wait::Kind::Scaled);
    wait.until = _time->ScaledSinceStart() + Length(w.seconds);
    return {*this, std::move(wait)};
}

CoroutinePromise::WaitAwaiter CoroutinePromise::await_transform(
    const WaitForSecondsRealtime& w) noexcept {
    Wait wait = MakeWait(Wait::Kind::Real);
    wait.until = _time->RealSinceStart() + Length(w.seconds);
    return {*this, std::move(wait)};
}

CoroutinePromise::WaitAwaiter CoroutinePromise::await_transform(const WaitOneFrame&) noexcept {
    return {*this, MakeWait(Wait::Kind::Frame)};
}

CoroutinePromise::WaitAwaiter CoroutinePromise::await_transform(const WaitUntilDone& w) noexcept {
    Wait wait = MakeWait(Wait::Kind::Operation);
    wait.operation = w.operation;
    return {*this, std::move(wait)};
}

CoroutineScheduler::CoroutineScheduler(const FrameTime& time, FailureHandler onFailure)
    : _time(time), _onFailure(std::move(onFailure)) {}

CoroutineScheduler::~CoroutineScheduler() {
    for (std::size_t i = 0; i < _records.size(); ++i) {
        Record& record = *_records[i];
        record.dead = true;
        End(record);
    }
}

void CoroutineScheduler::Start(const void* owner, Coroutine coroutine) {
    Coroutine::Handle handle = coroutine.Release();
    if (!handle) return;
    handle.promise()._time = &_time;
    _records.push_back(std::make_unique<Record>(Record{handle, owner}));
    // The record is heap-allocated: it stays put while the body starts other tasks.
    Resume(*_records.back());
}

void CoroutineScheduler::StopAll(const void* owner) {
    // Indexes, not iterators: destroying a frame runs destructors that may start tasks.
    for (std::size_t i = 0; i < _records.size(); ++i) {
        Record& record = *_records[i];
        if (record.owner != owner || record.dead) continue;
        record.dead = true;
        // A running task is destroyed by whoever resumed it, once it has suspended.
        if (!record.running) End(record);
    }
}

void CoroutineScheduler::ResumeDue() {
    const bool outermost = !_resumingDue;
    _resumingDue = true;
    // A task resumed here may start others and grow the list: index and re-fetch every time.
    // Tasks started during this pass made their waits in this frame, so none is due yet.
    for (std::size_t i = 0; i < _records.size(); ++i) {
        Record* record = _records[i].get();
        if (record->dead || !record->handle || record->running) continue;
        if (!IsDue(record->handle.promise()._wait)) continue;
        Resume(*record);
    }
    if (!outermost) return;
    _resumingDue = false;
    std::erase_if(_records, [](const std::unique_ptr<Record>& r) { return !r->handle; });
}

std::size_t CoroutineScheduler::LiveCount(const void* owner) const {
    std::size_t count = 0;
    for (const auto& record : _records) {
        if (record->handle && !record->dead && (owner == nullptr || record->owner == owner)) {
            ++count;
        }
    }
    return count;
}

void CoroutineScheduler::Resume(Record& record) {
    record.handle.promise()._wait = Wait{};
    record.running = true;
    record.handle.resume();
    record.running = false;
    if (record.dead || record.handle.done()) End(record);
}

void CoroutineScheduler::End(Record& record) {
    Coroutine::Handle handle = std::exchange(record.handle, {});
    record.dead = true;
    if (!handle) return;
    std::exception_ptr failure =
        handle.done() ? std::exchange(handle.promise()._failure, {}) : std::exception_ptr{};
    // Cleared before destroying: a destructor in the frame may stop tasks and come back here.
    handle.destroy();
    if (failure && _onFailure) _onFailure(failure);
}

bool CoroutineScheduler::IsDue(const Wait& wait) const {
    if (_time.FrameCount() <= wait.madeInFrame) return false;
    switch (wait.kind) {
        case Wait::Kind::None:
        case Wait::Kind::Frame: return true;
        case Wait::Kind::Scaled: return _time.ScaledSinceStart() >= wait.until;
        case Wait::Kind::Real: return _time.RealSinceStart() >= wait.until;
        case Wait::Kind::Operation: return !wait.operation || wait.operation->IsDone();
    }
    return true;
}

}  // namespace Engine::detail
