#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace Engine::Desktop::detail {

// An opt-in record of what the window and the video outputs did, for programs that measure the
// channel from outside (the bench). When PLOK_TRACE names a file, it is written afresh with one
// line per event, "MICROSECONDS EVENT[ DETAIL]": the time on the monotonic clock, which every
// process on the machine shares. The events:
//   frame P          a frame of the loop ended; P is 1 when a video picture is on screen
//                    (headless: a shown video screen whose clip has decoded its first picture)
//   screen S         the screens shown changed: video, noise or none
//   open URL         a video output was asked to open URL
//   decoded URL      its first picture was decoded
//   failed URL       it could not be opened or played
//   picture          a new picture was rendered into memory (in a window)
// Without PLOK_TRACE nothing is written and each call costs a test of a flag. Any thread.
class Trace {
public:
    using Clock = std::chrono::steady_clock;

    static Trace& Get();
    bool On() const noexcept { return _file != nullptr; }
    void Write(Clock::time_point at, std::string_view event, std::string_view detail = {});
    // Sends what was written; the frame loop calls it once a frame.
    void Flush();

    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

private:
    Trace();
    ~Trace();

    std::FILE* _file = nullptr;
    std::mutex _mutex;
    std::string _pending;
};

}  // namespace Engine::Desktop::detail
