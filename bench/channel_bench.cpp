// channel_bench: how soon the headless player shows its first clip after StartLoop, and how
// long the gap between two clips is, against the sample service on loopback; beside mpv alone
// opening the same media file and one bare page fetch, measured in the same run. Then, in an X
// server of its own, the CPU that plok-channel's window takes on its idle main menu and while
// a clip plays, beside the mpv program showing the same clip in a window of the same size.
#include <mpv/client.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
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

// A child process whose output goes to a file, and the processor time it has used.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& environment,
          const std::filesystem::path& output)
        : _output(output) {
        PlokTest::ProcessOptions options;
        options.searchPath = true;
        options.environment = environment;
        options.output = PlokTest::ProcessOptions::Output::File;
        options.outputFile = output;
        try {
            _process = std::make_unique<PlokTest::ChildProcess>(args, options);
        } catch (const std::exception&) {
        }
    }
    bool Started() const { return _process != nullptr; }
    // User and system seconds so far.
    double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(_process->Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::stod(field);
            if (i == 15) system = std::stod(field);
        }
        return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // Waits until the output holds `text`; false after `limit`.
    bool WaitFor(const std::string& text, std::chrono::seconds limit) const {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            std::ifstream in(_output);
            std::string all((std::istreambuf_iterator<char>(in)), {});
            if (all.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::filesystem::path _output;
    std::unique_ptr<PlokTest::ChildProcess> _process;
};

// Percent of one core that the child uses over `seconds`.
double CpuPercent(const Child& child, double seconds) {
    const double before = child.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (child.CpuSeconds() - before) / seconds * 100;
}

std::string Range(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%5.1f%% (%.1f-%.1f)", Median(v), v.front(), v.back());
    return text;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

void WindowCost(PlokSample::SampleService& service) {
    std::printf(
        "channel_bench: CPU of plok-channel's window, in an Xvfb of 1280x720 (%% of one core,"
        " median (min-max) of 3 runs)\n");
    DesktopTest::Xvfb xvfb;
    if (!xvfb.Running()) {
        std::printf("  skipped: %s\n", xvfb.Problem().c_str());
        return;
    }
    DesktopTest::TempDir dir;
    const std::vector<std::string> environment = {
        "DISPLAY=" + xvfb.Display(), "SDL_VIDEODRIVER=x11",
        "XDG_CONFIG_HOME=" + (dir.Path() / "config").string()};
    // The first clip of a tag whose clip plays long enough to be measured while it plays.
    std::string tag, url;
    {
        Async::ScopedCurrentExecutor none(nullptr);
        PlokApi::PlokService client(std::string(), service.HostPort());
        for (const char* t : {"music", "dance", "food", "travel", "nature", "gaming", "dogs",
                              "cats", "memes", "funny", "sport"}) {
            auto page = Async::SyncWait(
                client.Timelines()->GetTagFeedTimelineAsync(t, 1, 25, "newest_popular"));
            if (!page || !page->Ploks || page->Ploks->size() < 2) continue;
            const auto& clip = page->Ploks->at(1);
            if (!clip->Duration || std::stod(*clip->Duration) < 11 || !clip->FileVersions ||
                !clip->FileVersions->share || !clip->FileVersions->share->Url) {
                continue;
            }
            tag = t;
            url = *clip->FileVersions->share->Url;
            break;
        }
    }
    std::vector<double> idle, playing, mpv;
    for (int run = 0; run < 3; ++run) {
        {
            Child channel({PLOK_CHANNEL, "--host", service.HostPort(), "--seconds", "12"},
                          environment, dir.Path() / "idle.log");
            if (!channel.Started() ||
                !channel.WaitFor("System manager started", std::chrono::seconds(10))) {
                std::printf("  skipped: plok-channel did not start\n");
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
            idle.push_back(CpuPercent(channel, 6));
        }
        if (tag.empty()) continue;
        {
            Child channel({PLOK_CHANNEL, "--host", service.HostPort(), "--feed", "tag", "--tag",
                           tag, "--seconds", "30"},
                          environment, dir.Path() / "playing.log");
            if (!channel.WaitFor("Video prepared in", std::chrono::seconds(15))) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            playing.push_back(CpuPercent(channel, 6));
        }
        if (!OnPath("mpv")) continue;
        {
            Child player({"mpv", "--vo=x11", "--no-audio", "--no-config", "--loop-file=inf",
                          "--geometry=364x648", url},
                         environment, dir.Path() / "mpv.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            mpv.push_back(CpuPercent(player, 6));
        }
    }
    std::printf("  idle main menu                                %s  (goal: below 5%%)\n",
                Range(idle).c_str());
    if (playing.empty()) {
        std::printf("  playing: skipped (no clip of 11 s or more came on screen)\n");
        return;
    }
    std::printf("  playing a clip (tag %s, 364x648)             %s\n", tag.c_str(),
                Range(playing).c_str());
    if (mpv.empty()) {
        std::printf("  mpv --vo=x11: skipped (no mpv program; Debian package mpv)\n");
        return;
    }
    std::printf("  mpv --vo=x11 --no-audio, same clip and size  %s\n", Range(mpv).c_str());
    std::printf("  playing / mpv                                 %5.2f  (goal: at most 1.5)\n",
                Median(playing) / Median(mpv));
}

}  // namespace

int main(int argc, char** argv) {
    std::string tag = "sport";  // its first clips play 8 and 10 seconds: two gaps in about 20 s
    int clips = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--tag") tag = argv[i + 1];
        if (std::string(argv[i]) == "--clips") clips = std::max(2, std::atoi(argv[i + 1]));
    }

    PlokSample::SampleServiceOptions serviceOptions;
    serviceOptions.mediaDir = PlokSample::DefaultMediaDir();
    std::error_code ec;
    if (!std::filesystem::exists(serviceOptions.mediaDir / "video", ec)) {
        std::fprintf(stderr, "channel_bench: no sample media (scripts/setup makes them)\n");
        return 1;
    }
    PlokSample::SampleService service(serviceOptions);
    service.Start();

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
        std::fprintf(stderr, "channel_bench: only %zu clips came on screen\n", shown.size());
        return 1;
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
    WindowCost(service);
    return 0;
}
