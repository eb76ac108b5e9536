#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace PlokSample {
class SampleService;
}

// What the parts of channel_bench share: child programs, figures, the channel's trace.
namespace ChannelBench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);
// Milliseconds on the monotonic clock, as the channel's trace writes them.
double NowMs();
double Median(std::vector<double> values);
// "MEDIAN UNIT (MIN-MAX)", or "-" for no values.
std::string Spread(std::vector<double> values, const char* unit, int decimals = 0);

// A plok-channel program to measure: the one built here, or another given on the command line.
struct Program {
    std::string label;
    std::string path;
    bool preloadOption = false;  // its --help lists --preload-mib
};
Program Describe(std::string label, std::string path);

// A child program whose output goes to a file, in a process group of its own; stopped (SIGTERM,
// then SIGKILL) when it goes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& environment,
          const std::filesystem::path& output);
    bool Started() const { return _process != nullptr; }
    // User and system seconds so far.
    double CpuSeconds() const;
    // Waits until the output holds `text`; false after `limit`.
    bool WaitFor(const std::string& text, std::chrono::seconds limit) const;
    int Stop();

private:
    std::filesystem::path _output;
    std::unique_ptr<PlokTest::ChildProcess> _process;
};

// Percent of one core that the child uses over `seconds`.
double CpuPercent(const Child& child, double seconds);

// The environment of a channel under test: the display, folders of its own, no sound server and
// no session bus of the user's.
std::vector<std::string> ChannelEnvironment(const std::string& display,
                                            const std::filesystem::path& folder);
const std::vector<std::string>& ChannelUnsetEnvironment();

// One line of the channel's trace (PLOK_TRACE).
struct TraceEvent {
    double ms = 0;  // on the monotonic clock
    std::string what;
    std::string detail;
};
std::vector<TraceEvent> ReadTrace(const std::filesystem::path& file);
// Waits until `holds` is true of the trace so far; false after `limit`.
bool WaitForTrace(const std::filesystem::path& file,
                  const std::function<bool(const std::vector<TraceEvent>&)>& holds,
                  std::chrono::seconds limit);
std::size_t Count(const std::vector<TraceEvent>& trace, const std::string& what,
                  const std::string& detail = {});

// What libmpv says of a media file.
struct MediaInfo {
    bool sound = false;  // it has a sound track
    double fps = 0;      // pictures a second
};

// The clip that a tag feed plays first (the second of its first page), when `wanted` takes it.
struct FirstClip {
    std::string tag;
    std::string url;
    double seconds = 0;   // its Duration
    double playTime = 0;  // how long the channel keeps it on screen, in its own seconds
    MediaInfo media;      // filled in by those who probe it
};
std::optional<FirstClip> FindFirstClip(PlokSample::SampleService& service,
                                       const std::function<bool(const FirstClip&)>& wanted);
MediaInfo Probe(const std::string& url);
// The channel's play time for a clip of `seconds`: as many runs as fit into 10 s. Counted down
// by 0.1 a wait of 50 ms, which ends on the first frame after it: 80 ms at 25 frames a second.
double PlayTime(double seconds);
double PlayMs(double playTime);
// The tags of the sample catalogue.
const std::vector<std::string>& Tags();

std::string FileName(const std::string& url);

}  // namespace ChannelBench

namespace ChannelBench {

// In an X server of its own: the frame rate of the channel's loop while a clip plays, the longest
// still picture at a clip's loop point, and the CPU of the window, each beside the mpv program
// showing the same clip in a window of the same size and place.
void WindowFigures(PlokSample::SampleService& service, const std::vector<Program>& programs,
                   int runs);

// The channel in a window behind a shaping proxy of its own (and on loopback), with and without
// loading ahead: per clip, the page fetch, the noise beyond the prescribed waits, the black after
// the swap and the time from one clip's last picture to the next one's first.
void SlowLinks(const std::vector<Program>& programs, std::string tag, int clips);

}  // namespace ChannelBench
