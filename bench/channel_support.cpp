/*
 * These are the shared tools of the bench: they start child programs, wait on their output or
 * trace, and turn raw readings into figures. A caller usually picks a clip with FindFirstClip,
 * starts a Child, polls its log or its trace file until something shows up, then reads CPU seconds
 * or trace events and condenses them with Median and Spread. Both waits work by rereading a whole
 * file at intervals, so they also find what was written before the wait began. Trace times and
 * NowMs share one monotonic clock, so the two can be subtracted from each other.
 */
#include "bench/channel_support.h"

#include <mpv/client.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "api_client/model/plok.h"
#include "api_client/model/timeline.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "service/sample_service.h"

namespace ChannelBench {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double NowMs() {
    return Ms(Clock::now().time_since_epoch());
}

// Sorts a copy of its own, so the caller's order stays. An even count takes the upper of the two
// middle values: {1, 2, 3, 4} gives 3. No values give 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The unit is printed as it comes, so a caller wanting a gap puts the space into it: {24.9, 24.1,
// 25.0} with " fps" and 1 decimal gives "24.9 fps (24.1-25.0)".
std::string Spread(std::vector<double> values, const char* unit, int decimals) {
    if (values.empty()) return "-";
    std::sort(values.begin(), values.end());
    char text[128];
    std::snprintf(text, sizeof text, "%.*f%s (%.*f-%.*f)", decimals, Median(values), unit, decimals,
                  values.front(), decimals, values.back());
    return text;
}

Program Describe(std::string label, std::string path) {
    Program program{std::move(label), std::move(path), false};
    PlokTest::ProcessOptions options;
    options.output = PlokTest::ProcessOptions::Output::Capture;
    options.timeout = std::chrono::seconds(20);
    // The path is read from the program because the parameter has been moved from by now. Output
    // and errors are searched together, as a help text may go to either.
    const auto help = PlokTest::RunProcess({program.path, "--help"}, options);
    program.preloadOption = (help.out + help.err).find("--preload-mib") != std::string::npos;
    return program;
}

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& environment,
             const std::filesystem::path& output)
    : _output(output) {
    PlokTest::ProcessOptions options;
    options.searchPath = true;
    options.environment = environment;
    options.unsetEnvironment = ChannelUnsetEnvironment();
    options.output = PlokTest::ProcessOptions::Output::File;
    options.outputFile = output;
    try {
        // A program that cannot be started is no exception to the caller: the pointer stays null
        // and Started() tells.
        _process = std::make_unique<PlokTest::ChildProcess>(args, options);
    } catch (const std::exception&) {
    }
}

// Needs a started child, as the process is used without a check. Gives -1 when the stat text holds
// no closing parenthesis, for example when it could not be read.
double Child::CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(_process->Pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the command name in parentheses, which may itself hold blanks or
    // parentheses. Cutting after the last one and skipping the blank makes the next word field 3,
    // whatever the name.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    // Fields 14 and 15 are the user and system time in clock ticks. With 100 ticks a second, 150
    // and 50 make 2.0 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) system = std::stod(field);
    }
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Looks only at the file, not at the process: a child that has ended is still waited for until the
// limit. A file that does not exist yet reads as empty.
bool Child::WaitFor(const std::string& text, std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::ifstream in(_output);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        if (all.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int Child::Stop() {
    return _process ? _process->Stop() : -1;
}

// Blocks for the whole span. 0.3 CPU seconds over 6 s make 5; a child with several busy threads
// can pass 100.
double CpuPercent(const Child& child, double seconds) {
    const double before = child.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (child.CpuSeconds() - before) / seconds * 100;
}

std::vector<std::string> ChannelEnvironment(const std::string& display,
                                            const std::filesystem::path& folder) {
    return {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11",
            "XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_CACHE_HOME=" + (folder / "cache").string()};
}

const std::vector<std::string>& ChannelUnsetEnvironment() {
    // The same work on every machine: no sound to play, no session bus to announce on.
    static const std::vector<std::string> names = {"WAYLAND_DISPLAY", "PULSE_SERVER",
                                                   "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                                   "PLOK_TRACE"};
    return names;
}

// A line "1500000 screen video" becomes 1500 ms, "screen" and "video". Lines without a number and
// a word are skipped, and a missing file gives no events.
std::vector<TraceEvent> ReadTrace(const std::filesystem::path& file) {
    std::vector<TraceEvent> events;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long long micros = 0;
        TraceEvent event;
        if (!(fields >> micros >> event.what)) continue;
        event.ms = static_cast<double>(micros) / 1000;
        // The detail is the rest of the line, inner blanks included; it stays empty when nothing
        // follows.
        std::getline(fields >> std::ws, event.detail);
        events.push_back(std::move(event));
    }
    return events;
}

// The predicate runs once per pass, each time on the trace from its start, so it may be called
// many times and must cope with events it has seen before.
bool WaitForTrace(const std::filesystem::path& file,
                  const std::function<bool(const std::vector<TraceEvent>&)>& holds,
                  std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (holds(ReadTrace(file))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// An empty detail matches every detail.
std::size_t Count(const std::vector<TraceEvent>& trace, const std::string& what,
                  const std::string& detail) {
    return static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), [&](const auto& e) {
        return e.what == what && (detail.empty() || e.detail == detail);
    }));
}

// The order counts: FindFirstClip takes the first tag that suits.
const std::vector<std::string>& Tags() {
    static const std::vector<std::string> tags = {
        "memes", "cats",   "dogs",   "funny",  "music", "dance",      "sport",
        "food",  "travel", "nature", "gaming", "cafe",  "street-art", "ac-dc"};
    return tags;
}

// One run lasts a second less than the clip. 3.5 s gives runs of 2.5 and 4 of them, 10 in all; 5 s
// gives 2 runs of 4, so 8. Above 11 s no whole run fits and the clip plays once. A clip of 1 s or
// less returns zero or less, before the division.
double PlayTime(double seconds) {
    // As the player computes it, in float.
    const float d = static_cast<float>(seconds) - 1;
    if (d <= 0) return d;
    const int n = static_cast<int>(std::floor(10 / d));
    return n > 0 ? d * static_cast<float>(n) : d;
}

// A play time of 8 is 80 steps of 0.1, hence 6400 ms on the clock.
double PlayMs(double playTime) {
    return std::round(playTime / 0.1) * 80;
}

// `wanted` sees the clip with its play time set but its media still empty, so a predicate that
// cares about sound has to probe the URL itself.
std::optional<FirstClip> FindFirstClip(PlokSample::SampleService& service,
                                       const std::function<bool(const FirstClip&)>& wanted) {
    Async::ScopedCurrentExecutor none(nullptr);
    PlokApi::PlokService client(std::string(), service.HostPort());
    for (const std::string& tag : Tags()) {
        auto page = Async::SyncWait(
            client.Timelines()->GetTagFeedTimelineAsync(tag, 1, 25, "newest_popular"));
        // Two entries are needed because the clip is taken from index 1. A tag whose page or clip
        // lacks something is passed over, not treated as an error.
        if (!page || !page->Ploks || page->Ploks->size() < 2) continue;
        const auto& clip = page->Ploks->at(1);
        if (!clip->Duration || !clip->FileVersions || !clip->FileVersions->share ||
            !clip->FileVersions->share->Url) {
            continue;
        }
        FirstClip first{tag, *clip->FileVersions->share->Url, std::stod(*clip->Duration), 0, {}};
        first.playTime = PlayTime(first.seconds);
        if (wanted(first)) return first;
    }
    return std::nullopt;
}

// Opens the file in a paused player without picture or sound output, just to read its properties.
// A file that fails to load, or takes over 10 s, returns the defaults.
MediaInfo Probe(const std::string& url) {
    MediaInfo info;
    mpv_handle* mpv = mpv_create();
    // These go in before mpv_initialize, since "config" has no effect after it; with "no", the
    // user's own mpv settings cannot change the result.
    for (auto [name, value] : {std::pair{"vo", "null"},
                               {"ao", "null"},
                               {"config", "no"},
                               {"terminal", "no"},
                               {"idle", "yes"},
                               {"pause", "yes"}}) {
        mpv_set_option_string(mpv, name, value);
    }
    mpv_initialize(mpv);
    const char* args[] = {"loadfile", url.c_str(), "replace", nullptr};
    mpv_command(mpv, args);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // loadfile returns before the file is open, so the properties are read only after the
        // loaded event. Waking each second lets the deadline be checked even when no event comes.
        mpv_event* event = mpv_wait_event(mpv, 1);
        if (event->event_id == MPV_EVENT_END_FILE) break;
        if (event->event_id != MPV_EVENT_FILE_LOADED) continue;
        std::int64_t tracks = 0;
        mpv_get_property(mpv, "track-list/count", MPV_FORMAT_INT64, &tracks);
        for (std::int64_t i = 0; i < tracks; ++i) {
            const std::string name = "track-list/" + std::to_string(i) + "/type";
            // The string belongs to the caller and has to go back through mpv_free.
            if (char* type = mpv_get_property_string(mpv, name.c_str())) {
                info.sound = info.sound || std::string(type) == "audio";
                mpv_free(type);
            }
        }
        mpv_get_property(mpv, "container-fps", MPV_FORMAT_DOUBLE, &info.fps);
        break;
    }
    mpv_terminate_destroy(mpv);
    return info;
}

std::string FileName(const std::string& url) {
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

}  // namespace ChannelBench
