#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/thread_safety.h"

namespace Engine::Desktop::detail {

// An opt-in record of what the window and the video outputs did, for programs that measure the
// channel from outside (the bench). Once opened on a file, it is written afresh with one line
// per event, "MICROSECONDS EVENT[ DETAIL]": the time on the monotonic clock, which every process
// on the machine shares. The events:
//   frame P          a frame of the loop ended; P is 1 when a video picture is on screen
//                    (headless: a shown video screen whose clip has decoded its first picture)
//   screen S         the screens shown changed: video, noise or none
//   open URL         a video output was asked to open URL
//   decoded URL      its first picture was decoded
//   failed URL       it could not be opened or played
//   picture          a new picture was rendered into memory (in a window)
// Until it is opened nothing is written and each call costs a test of a flag. Any thread.
class Trace {
public:
    using Clock = std::chrono::steady_clock;

    static Trace& Get();
    // Writes from now on to `path`, emptied first (and no longer where it wrote before); false
    // when it cannot be written, and then nowhere.
    bool Open(const std::filesystem::path& path);
    bool On() const noexcept { return _on.load(std::memory_order_relaxed); }
    void Write(Clock::time_point at, std::string_view event, std::string_view detail = {});
    // Sends what was written; the frame loop calls it once a frame.
    void Flush();

    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

private:
    Trace() = default;
    ~Trace();
    void Close() PLOK_REQUIRES(_mutex);

    std::atomic<bool> _on{false};
    Async::Mutex _mutex;
    std::FILE* _file PLOK_GUARDED_BY(_mutex) = nullptr;
    std::string _pending PLOK_GUARDED_BY(_mutex);
};

}  // namespace Engine::Desktop::detail
