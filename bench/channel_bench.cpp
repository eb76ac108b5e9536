// channel_bench: how soon the headless player shows its first clip after StartLoop, and how
// long the gap between two clips is, against the sample service on loopback; beside mpv alone
// opening the same media file and one bare page fetch, measured in the same run. Then, in an X
// server of its own, plok-channel's window while a clip plays (its loop's frame rate, its still
// pictures at a loop point, its CPU) beside the mpv program showing the same clip in a window of
// the same size; and the channel on slow links (a shaping proxy of the bench's own), with and
// without loading ahead, beside loopback.
//
// `channel_bench --help` says how to pick parts and programs.
#include <mpv/client.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_client/model/plok.h"
#include "api_client/model/timeline.h"
#include "api_client/plok_service.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/ui.h"
#include "app/web_transport.h"
#include "async/sync_wait.h"
#include "bench/channel_support.h"
#include "engine/desktop/desktop_platform.h"
#include "engine/engine.h"
#include "engine/scene_object.h"
#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using Engine::Desktop::VideoEvent;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// mpv with the player's own options, headless: loadfile until the first decoded picture.
double MpvAlone(const std::string& url) {
    mpv_handle* mpv = mpv_create();
    for (auto [name, value] : {std::pair{"vo", "null"},
                               {"ao", "null"},
                               {"config", "no"},
                               {"load-scripts", "no"},
                               {"ytdl", "no"},
                               {"terminal", "no"},
                               {"idle", "yes"},
                               {"hwdec", "no"},
                               {"osd-level", "0"},
                               {"pause", "no"}}) {
        mpv_set_option_string(mpv, name, value);
    }
    mpv_initialize(mpv);
    const char* args[] = {"loadfile", url.c_str(), "replace", nullptr};
    const auto start = Clock::now();
    mpv_command(mpv, args);
    double elapsed = -1;
    while (Clock::now() - start < std::chrono::seconds(10)) {
        mpv_event* event = mpv_wait_event(mpv, 1);
        if (event->event_id == MPV_EVENT_VIDEO_RECONFIG) {
            std::int64_t width = 0;
            mpv_get_property(mpv, "dwidth", MPV_FORMAT_INT64, &width);
            if (width > 0) {
                elapsed = Ms(Clock::now() - start);
                break;
            }
        }
        if (event->event_id == MPV_EVENT_END_FILE) break;
    }
    mpv_terminate_destroy(mpv);
    return elapsed;
}

constexpr const char* Usage =
    "usage: channel_bench [--part headless|window|links]... [--channel [NAME=]PATH]... [--runs N]\n"
    "                     [--tag TAG] [--clips N] [--link-tag TAG] [--link-clips N]\n"
    "\n"
    "  --part P         measure only that part (repeatable; all without it): headless, the\n"
    "                   player in this process on loopback; window, plok-channel's window beside\n"
    "                   the mpv program; links, plok-channel behind slow links beside loopback\n"
    "  --channel PATH   the plok-channel program of the window and link parts, NAME in the\n"
    "                   figures (repeatable, measured side by side; default: the one built here)\n"
    "  --runs N         runs of the window part (3)\n"
    "  --tag, --clips   the headless part's tag (sport) and clips (3)\n"
    "  --link-tag, --link-clips  the link part's tag (the catalogue's with the fewest clips too\n"
    "                   short to show) and clips (10)\n";

void Headless(PlokSample::SampleService& service, const std::string& tag, int clips) {
    std::vector<VideoEvent> events;
    App::ClientWebTransport web;
    Engine::Desktop::DesktopOptions options;
    options.web = &web;
    options.headless = true;
    options.onVideoEvent = [&events](const VideoEvent& e) { events.push_back(e); };
    // The player's log would mix with the figures.
    std::fflush(stdout);
    Engine::Desktop::DesktopPlatform platform(std::move(options));
    Engine::Engine engine(platform.GetPlatform());
    App::SceneSettings settings;
    settings.serviceHost = service.HostPort();
    settings.advertInterval = 1e9f;
    App::BuildMainScene(engine, settings);
    platform.QueueClick("TagButton");
    platform.QueueType("TagField", tag);
    for (int i = 0; i < 4; ++i) engine.Step();

    const Engine::SceneObject* monitor = engine.GetWorld().Find("VideoMonitor");
    App::UIManager& ui = *App::Managers::Live().uIManager;
    ui.ChooseMenu("NOMENU");
    const auto startLoop = Clock::now();
    ui.StartLoop();
    std::vector<Clock::time_point> shown, hidden;
    bool visible = false;
    while (static_cast<int>(shown.size()) < clips &&
           Clock::now() - startLoop < std::chrono::seconds(120)) {
        // A screen swap happens in the frame's task step, well before the frame sleeps: the
        // frame's start is within a millisecond of it headless.
        const auto frameStart = Clock::now();
        engine.Step();
        const bool now = monitor->ActiveInHierarchy();
        if (now != visible) (now ? shown : hidden).push_back(frameStart);
        visible = now;
    }
    if (static_cast<int>(shown.size()) < clips) {
        std::printf("channel_bench: headless: only %zu clips came on screen\n", shown.size());
        return;
    }
    std::vector<Clock::time_point> firstFrames;
    std::string firstUrl;
    for (const auto& e : events) {
        if (e.kind != VideoEvent::Kind::FirstFrame) continue;
        firstFrames.push_back(e.at);
        if (firstUrl.empty()) firstUrl = e.url;
    }

    std::vector<double> alone, page;
    const std::string pageUrl = service.BaseUrl() + "/api/v2/timeline/tag/" + tag +
                                "?page=1&per_page=25&order_by=newest_popular";
    for (int i = 0; i < 5; ++i) {
        alone.push_back(MpvAlone(firstUrl));
        Async::ScopedCurrentExecutor none(nullptr);
        PlokApi::HttpClient pageClient;  // a connection of its own, as each step's first
        const auto start = Clock::now();
        Async::SyncWait(pageClient.SendAsync(PlokApi::HttpRequest{"GET", pageUrl, {}, {}}));
        page.push_back(Ms(Clock::now() - start));
    }

    const double frame = 1000.0 / 25;
    const double prescribed = 500 + frame;  // the "Preparing Video" wait and one frame
    const double mpvMs = Median(alone), pageMs = Median(page);
    const double decoded = firstFrames.empty() ? -1 : Ms(firstFrames.front() - startLoop);
    const double onScreen = Ms(shown.front() - startLoop);
    std::printf(
        "channel_bench: headless, sample service on %s, tag %s (frame-quantised at %.0f ms)\n",
        service.HostPort().c_str(), tag.c_str(), frame);
    std::printf("  one page fetch alone (median of 5)            %8.1f ms\n", pageMs);
    std::printf("  mpv alone: open -> first decoded frame        %8.1f ms  (median of 5, %s)\n",
                mpvMs, firstUrl.c_str());
    std::printf("  StartLoop -> first decoded frame              %8.1f ms\n", decoded);
    std::printf(
        "  StartLoop -> clip on screen                   %8.1f ms  = %.0f ms prescribed + %.1f ms"
        " (target: %.1f ms = 1.5 x mpv + page)\n",
        onScreen, prescribed, onScreen - prescribed, 1.5 * mpvMs + pageMs);
    for (std::size_t i = 0; i + 1 < shown.size() && i < hidden.size(); ++i) {
        const double gap = Ms(shown[i + 1] - hidden[i]);
        std::printf(
            "  gap %zu: clip off screen -> next on screen    %8.1f ms  = %.0f ms prescribed + %.1f "
            "ms"
            " (target: + 100 ms)\n",
            i + 1, gap, prescribed, gap - prescribed);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string tag = "sport";  // its first clips play 8 and 10 seconds: two gaps in about 20 s
    int clips = 3;
    std::set<std::string> parts;
    std::vector<ChannelBench::Program> programs;
    int runs = 3;
    std::string linkTag;
    int linkClips = 10;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--help" || i + 1 == argc) {
            std::printf("%s", Usage);
            return name == "--help" ? 0 : 2;
        }
        const std::string value = argv[i + 1];
        if (name == "--tag") {
            tag = value;
        } else if (name == "--clips") {
            clips = std::max(2, std::atoi(value.c_str()));
        } else if (name == "--part") {
            parts.insert(value);
        } else if (name == "--channel") {
            const auto equals = value.find('=');
            programs.push_back(ChannelBench::Describe(
                equals == std::string::npos ? value : value.substr(0, equals),
                equals == std::string::npos ? value : value.substr(equals + 1)));
        } else if (name == "--runs") {
            runs = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--link-tag") {
            linkTag = value;
        } else if (name == "--link-clips") {
            linkClips = std::max(1, std::atoi(value.c_str()));
        } else {
            std::fprintf(stderr, "channel_bench: unknown option %s\n%s", name.c_str(), Usage);
            return 2;
        }
    }
    if (programs.empty()) programs.push_back(ChannelBench::Describe("this build", PLOK_CHANNEL));
    auto wanted = [&parts](const char* part) { return parts.empty() || parts.count(part) > 0; };

    PlokSample::SampleServiceOptions serviceOptions;
    serviceOptions.mediaDir = PlokSample::DefaultMediaDir();
    std::error_code ec;
    if (!std::filesystem::exists(serviceOptions.mediaDir / "video", ec)) {
        std::fprintf(stderr, "channel_bench: no sample media (scripts/setup makes them)\n");
        return 1;
    }
    PlokSample::SampleService service(serviceOptions);
    service.Start();
    if (wanted("headless")) Headless(service, tag, clips);
    if (wanted("window")) ChannelBench::WindowFigures(service, programs, runs);
    if (wanted("links")) ChannelBench::SlowLinks(programs, linkTag, linkClips);
    return 0;
}
