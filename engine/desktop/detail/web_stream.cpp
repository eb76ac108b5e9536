#include "engine/desktop/detail/web_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <stop_token>

#include "async/thread_safety.h"

namespace Engine::Desktop::detail {

namespace {

// A GET made the stream's current one (WebStream::State::PrepareGet), not yet handed to the
// transport: the caller hands it over once it has let go of the lock, since a transport may
// answer at once, on the very thread that asks.
struct NextGet {
    WebRequest request;
    std::function<void(WebResult)> done;
};

}  // namespace

// Shared with the transport's callbacks, which may outlive the stream. Every field is guarded by
// `mutex`; a callback of a GET that is no longer the current one (`generation`) does nothing.
struct WebStream::State {
    State(IWebTransport& transport, std::string address, Limits given)
        : web(transport), url(std::move(address)), limits(given) {}

    IWebTransport& web;
    const std::string url;
    const Limits limits;

    Async::Mutex mutex;
    std::condition_variable changed;

    // The window: `pieces` hold the body from `dataStart` to `dataEnd`; the reader is at `read`.
    std::deque<std::string> pieces PLOK_GUARDED_BY(mutex);
    std::uint64_t dataStart PLOK_GUARDED_BY(mutex) = 0;
    std::uint64_t dataEnd PLOK_GUARDED_BY(mutex) = 0;
    std::uint64_t read PLOK_GUARDED_BY(mutex) = 0;

    // The GET in flight, if any.
    std::uint64_t generation PLOK_GUARDED_BY(mutex) = 0;
    bool active PLOK_GUARDED_BY(mutex) = false;
    bool paused PLOK_GUARDED_BY(mutex) = false;    // stopped because the window was full
    bool headSeen PLOK_GUARDED_BY(mutex) = false;  // of the current GET
    // Bytes of the current answer before what was asked for.
    std::uint64_t skip PLOK_GUARDED_BY(mutex) = 0;
    std::uint64_t brought PLOK_GUARDED_BY(mutex) = 0;  // bytes the current GET added to the window
    std::stop_source stop PLOK_GUARDED_BY(mutex);

    std::int64_t total PLOK_GUARDED_BY(mutex) = -1;
    bool opened PLOK_GUARDED_BY(mutex) = false;  // a head of a success status came
    bool atEnd PLOK_GUARDED_BY(mutex) = false;   // the window reaches the body's end
    bool cancelled PLOK_GUARDED_BY(mutex) = false;
    std::string error PLOK_GUARDED_BY(mutex);
    int failuresInARow PLOK_GUARDED_BY(mutex) = 0;

    std::uint64_t Ahead() const PLOK_REQUIRES(mutex) { return dataEnd - read; }

    // Makes a GET of the body from `dataEnd` the current one; `state` is this one, which the
    // GET's callbacks keep.
    NextGet PrepareGet(const std::shared_ptr<State>& state) PLOK_REQUIRES(mutex);

    // Drops what lies more than `behind` before the reader.
    void Trim() PLOK_REQUIRES(mutex) {
        while (!pieces.empty() && read - dataStart >= pieces.front().size() + limits.behind) {
            dataStart += pieces.front().size();
            pieces.pop_front();
        }
    }

    void Clear(std::uint64_t position) PLOK_REQUIRES(mutex) {
        pieces.clear();
        dataStart = dataEnd = read = position;
        atEnd = total >= 0 && position >= static_cast<std::uint64_t>(total);
    }

    // Ends the GET in flight: its callbacks from now on do nothing. The stop it returns is to be
    // requested once the lock is released, since a transport may answer a stop at once.
    std::stop_source Abandon() PLOK_REQUIRES(mutex) {
        ++generation;
        std::stop_source stopping = active ? stop : std::stop_source(std::nostopstate);
        active = false;
        paused = false;
        return stopping;
    }
};

namespace {

using State = WebStream::State;

// A failed GET that brought at least this much made real progress: the retries count afresh.
constexpr std::uint64_t kProgress = 64 * 1024;

}  // namespace

NextGet State::PrepareGet(const std::shared_ptr<State>& state) {
    ++generation;
    const std::uint64_t current = generation;
    active = true;
    paused = false;
    headSeen = false;
    skip = 0;
    brought = 0;
    stop = std::stop_source();
    const std::uint64_t from = dataEnd;

    WebRequest request;
    request.url = url;
    request.from = from;
    request.stop = stop.get_token();
    request.onHead = [state, current, from](const WebHead& head) {
        Async::MutexLock guard(state->mutex);
        if (state->generation != current) throw std::runtime_error("no longer wanted");
        if (head.status < 200 || head.status > 299) {
            throw std::runtime_error("HTTP status " + std::to_string(head.status));
        }
        if (head.start > from) throw std::runtime_error("the server sent another part");
        state->headSeen = true;
        state->opened = true;
        state->skip = from - head.start;
        if (head.total > 0) state->total = static_cast<std::int64_t>(head.total);
        state->changed.notify_all();
    };
    request.onBody = [state, current](std::string_view piece) {
        std::stop_source pause(std::nostopstate);
        {
            State& s = *state;
            Async::MutexLock guard(s.mutex);
            if (s.generation != current) throw std::runtime_error("no longer wanted");
            const std::uint64_t skipped = std::min<std::uint64_t>(s.skip, piece.size());
            s.skip -= skipped;
            piece.remove_prefix(static_cast<std::size_t>(skipped));
            if (piece.empty()) return;
            s.pieces.emplace_back(piece);
            s.dataEnd += piece.size();
            s.brought += piece.size();
            s.changed.notify_all();
            if (s.Ahead() > s.limits.ahead && !s.paused) {
                s.paused = true;
                pause = s.stop;
            }
        }
        pause.request_stop();
    };
    auto done = [state, current](WebResult result) {
        State& s = *state;
        Async::MutexLock guard(s.mutex);
        if (s.generation != current) return;
        s.active = false;
        if (s.paused && result.cancelled) {
            s.failuresInARow = 0;
        } else if (!result.error.empty() || (!s.headSeen && !s.cancelled)) {
            const std::string why = !result.error.empty()
                                        ? result.error
                                        : "HTTP status " + std::to_string(result.status);
            if (s.brought >= kProgress) s.failuresInARow = 0;
            if (s.brought > 0 && ++s.failuresInARow <= s.limits.retries) {
                // It came part of the way (a deadline on a slow link): the next read asks for
                // the rest.
            } else if (s.error.empty()) {
                s.error = why;
            }
        } else {
            s.failuresInARow = 0;
            s.atEnd = true;
            if (s.total < 0) s.total = static_cast<std::int64_t>(s.dataEnd);
        }
        s.changed.notify_all();
    };
    return {std::move(request), std::move(done)};
}

namespace {

void StartGet(IWebTransport& web, NextGet get) {
    web.Get(std::move(get.request), std::move(get.done));
}

}  // namespace

WebStream::WebStream(IWebTransport& web, std::string url, Limits limits)
    : _state(std::make_shared<State>(web, std::move(url), limits)) {}

WebStream::~WebStream() {
    Cancel();
}

bool WebStream::Open() {
    State& s = *_state;
    Async::MutexLock lock(s.mutex);
    NextGet get = s.PrepareGet(_state);
    lock.Unlock();
    StartGet(s.web, std::move(get));
    lock.Lock();
    while (!s.opened && s.error.empty() && !s.cancelled) lock.Wait(s.changed);
    return s.opened && s.error.empty() && !s.cancelled;
}

std::int64_t WebStream::Read(char* buffer, std::size_t size) {
    State& s = *_state;
    Async::MutexLock lock(s.mutex);
    for (;;) {
        if (s.cancelled) return -1;
        if (s.read < s.dataEnd) {
            // Copy from the piece that holds the position on.
            std::uint64_t offset = s.read - s.dataStart;
            std::size_t copied = 0;
            for (const std::string& piece : s.pieces) {
                if (copied == size) break;
                if (offset >= piece.size()) {
                    offset -= piece.size();
                    continue;
                }
                const std::size_t n =
                    std::min(size - copied, piece.size() - static_cast<std::size_t>(offset));
                std::memcpy(buffer + copied, piece.data() + offset, n);
                copied += n;
                offset = 0;
            }
            s.read += copied;
            s.Trim();
            if (!s.active && !s.atEnd && s.error.empty() && s.Ahead() < s.limits.resumeBelow) {
                NextGet get = s.PrepareGet(_state);
                lock.Unlock();
                StartGet(s.web, std::move(get));
            }
            return static_cast<std::int64_t>(copied);
        }
        if (s.atEnd) return 0;
        if (!s.error.empty()) return -1;
        if (!s.active) {
            NextGet get = s.PrepareGet(_state);
            lock.Unlock();
            StartGet(s.web, std::move(get));
            lock.Lock();
        }
        while (!s.cancelled && s.read >= s.dataEnd && !s.atEnd && s.error.empty() && s.active) {
            lock.Wait(s.changed);
        }
    }
}

std::int64_t WebStream::Seek(std::uint64_t position) {
    std::stop_source stopping(std::nostopstate);
    {
        State& s = *_state;
        Async::MutexLock lock(s.mutex);
        if (s.cancelled) return -1;
        if (s.total >= 0 && position > static_cast<std::uint64_t>(s.total)) return -1;
        if (position >= s.dataStart && position <= s.dataEnd) {
            s.read = position;
            s.Trim();
            return static_cast<std::int64_t>(position);
        }
        stopping = s.Abandon();
        s.Clear(position);
        s.error.clear();
        s.failuresInARow = 0;
        s.changed.notify_all();
    }
    stopping.request_stop();
    return static_cast<std::int64_t>(position);
}

std::int64_t WebStream::Size() const {
    Async::MutexLock lock(_state->mutex);
    return _state->total;
}

void WebStream::Cancel() {
    std::stop_source stopping(std::nostopstate);
    {
        State& s = *_state;
        Async::MutexLock lock(s.mutex);
        s.cancelled = true;
        stopping = s.Abandon();
        s.changed.notify_all();
    }
    stopping.request_stop();
}

std::string WebStream::Error() const {
    Async::MutexLock lock(_state->mutex);
    if (_state->cancelled && _state->error.empty()) return "cancelled";
    return _state->error;
}

}  // namespace Engine::Desktop::detail
