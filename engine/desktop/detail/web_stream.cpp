#include "engine/desktop/detail/web_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <stop_token>

namespace Engine::Desktop::detail {

// Shared with the transport's callbacks, which may outlive the stream. Every field is guarded by
// `mutex`; a callback of a GET that is no longer the current one (`generation`) does nothing.
struct WebStream::State {
    State(IWebTransport& transport, std::string address, Limits given)
        : web(transport), url(std::move(address)), limits(given) {}

    IWebTransport& web;
    const std::string url;
    const Limits limits;

    mutable std::mutex mutex;
    std::condition_variable changed;

    // The window: `pieces` hold the body from `dataStart` to `dataEnd`; the reader is at `read`.
    std::deque<std::string> pieces;
    std::uint64_t dataStart = 0;
    std::uint64_t dataEnd = 0;
    std::uint64_t read = 0;

    // The GET in flight, if any.
    std::uint64_t generation = 0;
    bool active = false;
    bool paused = false;        // stopped because the window was full
    bool headSeen = false;      // of the current GET
    std::uint64_t skip = 0;     // bytes of the current answer before what was asked for
    std::uint64_t brought = 0;  // bytes the current GET added to the window
    std::stop_source stop;

    std::int64_t total = -1;
    bool opened = false;  // a head of a success status came
    bool atEnd = false;   // the window reaches the body's end
    bool cancelled = false;
    std::string error;
    int failuresInARow = 0;

    std::uint64_t Ahead() const { return dataEnd - read; }

    // Drops what lies more than `behind` before the reader.
    void Trim() {
        while (!pieces.empty() && read - dataStart >= pieces.front().size() + limits.behind) {
            dataStart += pieces.front().size();
            pieces.pop_front();
        }
    }

    void Clear(std::uint64_t position) {
        pieces.clear();
        dataStart = dataEnd = read = position;
        atEnd = total >= 0 && position >= static_cast<std::uint64_t>(total);
    }

    // Ends the GET in flight: its callbacks from now on do nothing. The stop it returns is to be
    // requested once the lock is released, since a transport may answer a stop at once.
    std::stop_source Abandon() {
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

// Starts a GET of the body from `state.dataEnd`. Called with the lock held; releases it while the
// transport takes the request, since a transport may answer at once, on this thread.
void StartGet(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock) {
    State& current = *state;
    ++current.generation;
    const std::uint64_t generation = current.generation;
    current.active = true;
    current.paused = false;
    current.headSeen = false;
    current.skip = 0;
    current.brought = 0;
    current.stop = std::stop_source();
    const std::uint64_t from = current.dataEnd;

    WebRequest request;
    request.url = current.url;
    request.from = from;
    request.stop = current.stop.get_token();
    request.onHead = [state, generation, from](const WebHead& head) {
        std::lock_guard guard(state->mutex);
        if (state->generation != generation) throw std::runtime_error("no longer wanted");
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
    request.onBody = [state, generation](std::string_view piece) {
        std::stop_source pause(std::nostopstate);
        {
            std::lock_guard guard(state->mutex);
            State& s = *state;
            if (s.generation != generation) throw std::runtime_error("no longer wanted");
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
    auto done = [state, generation](WebResult result) {
        std::lock_guard guard(state->mutex);
        State& s = *state;
        if (s.generation != generation) return;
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
    lock.unlock();
    current.web.Get(std::move(request), std::move(done));
    lock.lock();
}

}  // namespace

WebStream::WebStream(IWebTransport& web, std::string url, Limits limits)
    : _state(std::make_shared<State>(web, std::move(url), limits)) {}

WebStream::~WebStream() {
    Cancel();
}

bool WebStream::Open() {
    std::unique_lock lock(_state->mutex);
    State& s = *_state;
    StartGet(_state, lock);
    s.changed.wait(lock, [&] { return s.opened || !s.error.empty() || s.cancelled; });
    return s.opened && s.error.empty() && !s.cancelled;
}

std::int64_t WebStream::Read(char* buffer, std::size_t size) {
    std::unique_lock lock(_state->mutex);
    State& s = *_state;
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
                StartGet(_state, lock);
            }
            return static_cast<std::int64_t>(copied);
        }
        if (s.atEnd) return 0;
        if (!s.error.empty()) return -1;
        if (!s.active) StartGet(_state, lock);
        s.changed.wait(lock, [&] {
            return s.cancelled || s.read < s.dataEnd || s.atEnd || !s.error.empty() || !s.active;
        });
    }
}

std::int64_t WebStream::Seek(std::uint64_t position) {
    std::stop_source stopping(std::nostopstate);
    {
        std::lock_guard lock(_state->mutex);
        State& s = *_state;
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
    std::lock_guard lock(_state->mutex);
    return _state->total;
}

void WebStream::Cancel() {
    std::stop_source stopping(std::nostopstate);
    {
        std::lock_guard lock(_state->mutex);
        State& s = *_state;
        s.cancelled = true;
        stopping = s.Abandon();
        s.changed.notify_all();
    }
    stopping.request_stop();
}

std::string WebStream::Error() const {
    std::lock_guard lock(_state->mutex);
    if (_state->cancelled && _state->error.empty()) return "cancelled";
    return _state->error;
}

}  // namespace Engine::Desktop::detail
