// plok-channel: the player, in a window or headless.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/service_host.h"
#include "app/channel_control.h"
#include "app/channel_shortcuts.h"
#include "app/diagnostic.h"
#include "app/main_scene.h"
#include "app/preload.h"
#include "app/tag_suggestions.h"
#include "app/web_transport.h"
#include "command_line/command_line.h"
#include "engine/desktop/desktop_platform.h"
#include "engine/engine.h"
#include "service/sample_service.h"
#if PLOK_CHANNEL_MPRIS
#include "app/channel_mpris.h"
#endif

namespace {

constexpr const char* Usage =
    R"(usage: plok-channel [--host HOST[:PORT]] [--headless] [--screen main|diagnostic]
                    [--feed tag|random|fresh|ploksoftheday] [--tag TEXT] [--random]
                    [--ads-interval SECONDS] [--storage DIR] [--seconds N] [--preload-mib N]

Plays the Plok service as an endless channel: clip after clip of the chosen feed.

  --host HOST[:PORT]  the service; without it, a sample service starts inside the program on a
                      free loopback port and the channel plays from it
  --headless          no window: video is decoded and dropped, the log goes to standard output;
                      also chosen when there is no display (neither DISPLAY nor WAYLAND_DISPLAY)
  --screen S          main (default), or diagnostic: the tag feed on its own, with each clip's
                      separate sound track (--tag and --random set its tag and order)
  --feed F            at start, choose that feed as a user would, then press play
  --tag TEXT          at start, type the tag into the tag field (the tag feed)
  --random            at start, switch random order on
  --ads-interval SEC  seconds between adverts (default 120)
  --storage DIR       where downloads go (default: the user's download folder)
  --seconds N         quit after N seconds (default: run until the window is closed)
  --preload-mib N     while a clip of a feed in order plays, load the next one ahead, up to N MiB
                      (default 32; 0 loads nothing ahead), into a folder of the run's own under
                      $XDG_CACHE_HOME/plok (~/.cache/plok), removed when the run ends
  --version           print the name and version, and exit

Keys in the window: T Tag, F Fresh, R Random, P Plok of the day, Space go on with the held
clip or play the feed watched last (main menu); Up, Down and Tab move a focus over the
buttons, Enter presses it; Enter Play, Esc Menu, Ctrl+R Random order (feed menus); Space
pause and resume, Right or N next clip, Left the clip before, Esc hold the clip and go to
the main menu (playing); S share, O open in the browser, D download, Esc main menu (pause
panel); everywhere, over an advert too, F11 (and F where no menu takes it, or a
double-click) full screen, M mute, 9 and 0 or the mouse wheel volume, Q or Ctrl+Q quit, ?
every key; O on the diagnostic screen. The keyboard's media keys play/pause, next, previous
and stop work as Space, Right, Left and Esc. An advert closes with Esc once its countdown is
over. The window keeps its size for the next run, and the channel the feed it played last
($XDG_STATE_HOME/plok, else ~/.local/state/plok). The log goes to standard error in a window;
headless, the channel's status lines (the service cannot be reached, ...) go there too.

With a session bus, the main screen is a media player there (MPRIS 2, as
org.mpris.MediaPlayer2.plok_channel), in a window and headless: the desktop's media keys
and sound menu steer it, and so does playerctl from another terminal:
  playerctl --player=plok_channel play-pause    (or play, pause, next, previous, stop)
  playerctl --player=plok_channel metadata      (the clip on screen: title, channel, link)
  playerctl --player=plok_channel status        (Playing, Paused, or Stopped in the menus)
  playerctl --player=plok_channel volume 0.5    (in a window)
Without a bus it says so once on standard error and plays on.

Requests to the service must be done within PLOK_TIMEOUT seconds (60; 0 for no limit), and
PLOK_CA_FILE names a PEM bundle of certificates trusted for https besides the system's.
Without --host, the clips come from PLOK_MEDIA_DIR, else share/plok/media of the installation,
else the system's pool (/var/lib/plok/media for an installation in /usr), else
~/.local/share/plok/media; plok-gen-media makes that pool (the system's when root runs it).
)";

struct Options {
    std::optional<std::string> host;
    bool headless = false;
    std::string screen = "main";
    std::optional<std::string> feed;
    std::optional<std::string> tag;
    bool random = false;
    float adsInterval = 120.0f;
    std::optional<std::filesystem::path> storage;
    std::optional<double> seconds;
    int preloadMib = 32;
};

// Seconds that fit every clock the options reach (a year).
constexpr double kLongestSeconds = 365.0 * 24 * 3600;

// Parses the command line; an exit status when the program is to end at once.
std::optional<int> Parse(int argc, char** argv, Options& options) {
    CLI::App app("the Plok channel player", "plok-channel");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A text option whose value must pass `test`, else the command line is refused with `rule`.
    auto checked = [&app](const char* name, std::optional<std::string>& into, const char* rule,
                          std::function<bool(const std::string&)> test) {
        app.add_option_function<std::string>(name, [&into, rule, test](const std::string& value) {
            if (!test(value)) throw CLI::ValidationError(rule);
            into = value;
        });
    };
    auto oneOf = [](std::initializer_list<const char*> names) {
        return [names = std::vector<std::string>(names.begin(), names.end())](
                   const std::string& value) {
            return std::find(names.begin(), names.end(), value) != names.end();
        };
    };
    auto nonEmpty = [](const std::string& value) { return !value.empty(); };
    std::optional<std::string> host, screen, storage;
    checked("--host", host, "--host needs HOST[:PORT]", nonEmpty);
    app.add_flag("--headless", options.headless, "no window")->disable_flag_override();
    checked("--screen", screen, "--screen takes main or diagnostic", oneOf({"main", "diagnostic"}));
    checked("--feed", options.feed, "--feed takes tag, random, fresh or ploksoftheday",
            oneOf({"tag", "random", "fresh", "ploksoftheday"}));
    app.add_option("--tag", options.tag, "the tag to type at start");
    app.add_flag("--random", options.random, "random order at start")->disable_flag_override();
    checked("--storage", storage, "--storage needs a folder", nonEmpty);
    std::optional<double> adsInterval;
    CommandLine::AddSeconds(app, "--ads-interval", adsInterval, "seconds between adverts", 0,
                            kLongestSeconds);
    CommandLine::AddSeconds(app, "--seconds", options.seconds, "quit after so long", 0,
                            kLongestSeconds, true);
    CommandLine::AddInteger(app, "--preload-mib", options.preloadMib,
                            "the most of the next clip loaded ahead", 0, 4096);
    if (auto status = CommandLine::Parse(app, argc, argv, Usage, CommandLine::UsageAfterMistake))
        return status;
    options.host = host;
    if (screen) options.screen = *screen;
    if (adsInterval) options.adsInterval = static_cast<float>(*adsInterval);
    if (storage) options.storage = std::filesystem::absolute(*storage);
    auto refuse = [](const std::string& problem) {
        std::cerr << "plok-channel: " << problem << "\n" << Usage;
        return 2;
    };
    if (options.screen == "diagnostic" && options.feed) {
        return refuse("--feed belongs to the main screen (the diagnostic screen plays a tag)");
    }
    if (options.tag && options.feed && *options.feed != "tag") {
        return refuse("--tag belongs to the tag feed (--feed tag)");
    }
    return std::nullopt;
}

std::filesystem::path Home() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home == '/' ? std::filesystem::path(home)
                                           : std::filesystem::current_path();
}

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return config != nullptr && *config == '/' ? std::filesystem::path(config) : Home() / ".config";
}

// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path CacheHome() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    return cache != nullptr && *cache == '/' ? std::filesystem::path(cache) : Home() / ".cache";
}

// $XDG_DOWNLOAD_DIR, else the one named in the user's user-dirs.dirs, else ~/Downloads.
std::filesystem::path DefaultStorage() {
    if (const char* dir = std::getenv("XDG_DOWNLOAD_DIR"); dir != nullptr && *dir == '/')
        return dir;
    const std::filesystem::path home = Home();
    std::ifstream dirs(ConfigHome() / "user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0)
            return home / std::filesystem::path(value.substr(5)).relative_path();
        if (!value.empty() && value[0] == '/') return value;
    }
    return home / "Downloads";
}

const char* FeedButton(const std::string& feed) {
    if (feed == "random") return "RandomButton";
    if (feed == "fresh") return "FreshButton";
    if (feed == "ploksoftheday") return "PlokOfTheDayButton";
    return "TagButton";
}

int Run(const Options& options) {
    // Declared first, so that it outlives the engine and whatever it still has in flight.
    std::unique_ptr<PlokSample::SampleService> sample;
    std::string host;
    if (options.host) {
        host = *options.host;
    } else {
        PlokSample::SampleServiceOptions sampleOptions;
        sampleOptions.listen = "127.0.0.1:0";
        sampleOptions.mediaDir = PlokSample::DefaultMediaDir();
        std::error_code ec;
        if (sampleOptions.mediaDir.empty() ||
            !std::filesystem::is_directory(sampleOptions.mediaDir, ec)) {
            std::cerr << "plok-channel: no sample media"
                      << (sampleOptions.mediaDir.empty() ? std::string()
                                                         : " in " + sampleOptions.mediaDir.string())
                      << " (plok-gen-media DIR makes them, or set PLOK_MEDIA_DIR); clips will not "
                         "play\n";
        }
        sample = std::make_unique<PlokSample::SampleService>(std::move(sampleOptions));
        sample->Start();
        host = sample->HostPort();
        std::cerr << "plok-channel: playing from the sample service on " << host << "\n";
    }

    // The player's own fetches (downloads, sound tracks, media) keep to the client's rules; it
    // outlives the platform that uses it.
    const PlokApi::HttpClientOptions clientOptions = PlokApi::ClientOptionsFromEnvironment();
    App::ClientWebTransport web(clientOptions);
    // Where the next clip is loaded ahead; it outlives the engine, whose last clip is in it.
    std::unique_ptr<App::PreloadFolder> preloadFolder;
    if (options.screen == "main" && options.preloadMib > 0) {
        preloadFolder = std::make_unique<App::PreloadFolder>(CacheHome() / "plok");
        if (preloadFolder->Path().empty()) {
            std::cerr << "plok-channel: nothing is loaded ahead: " << preloadFolder->Problem()
                      << "\n";
        }
    }

    Engine::Desktop::DesktopOptions desktop;
    desktop.web = &web;
    desktop.caFile = clientOptions.caFile;
    desktop.headless = options.headless || !Engine::Desktop::DesktopPlatform::DisplayAvailable();
    desktop.storageRoot = options.storage ? *options.storage : DefaultStorage();
    // The keys reach the engine and the channel control once they exist.
    Engine::Engine* running = nullptr;
    App::ChannelControl* control = nullptr;
    std::string lastStatus;
    if (options.screen == "diagnostic") {
        auto quit = [&running] {
            if (running != nullptr) running->RequestQuit();
        };
        desktop.shortcuts = {{"O", {"OpenUrlButton"}, "O open"},
                             {"Q", {}, "Q quit", quit},
                             {"Ctrl+Q", {}, "", quit}};
    } else {
        desktop.shortcuts = App::ChannelShortcuts(&control);
    }
    desktop.videoCaption = "TitleText";
    desktop.overlayControls = {"PauseButton"};
    desktop.statusLines = {"StatusText"};
    desktop.windowSettings = ConfigHome() / "plok" / "plok-channel-window";
    desktop.windowTitle = "plok channel";
    desktop.words = {"plok", "plok premium", "Every clip, no breaks."};
    desktop.programName = "plok-channel";
    // For tests and documentation: a picture of the window as it was when the loop ended.
    if (const char* shot = std::getenv("PLOK_SCREENSHOT"); shot != nullptr && *shot != '\0') {
        desktop.screenshotOnQuit = shot;
    }
    // For programs that measure the channel from outside: what the window and the videos did.
    if (const char* trace = std::getenv("PLOK_TRACE"); trace != nullptr && *trace != '\0') {
        desktop.trace = trace;
    }

    // The last clip's decoder is gone by the time the next clip has been opened: hand the pages
    // it freed back to the system, so that what a clip needs is not held twice.
    desktop.onVideoEvent = [](const Engine::Desktop::VideoEvent& event) {
        if (event.kind == Engine::Desktop::VideoEvent::Kind::Opened) malloc_trim(0);
    };

    const bool headless = desktop.headless;
    std::unique_ptr<Engine::Desktop::DesktopPlatform> platformOwner;
    try {
        platformOwner = std::make_unique<Engine::Desktop::DesktopPlatform>(std::move(desktop));
    } catch (const std::exception& e) {
        std::cerr << "plok-channel: " << e.what()
                  << (headless ? "\n" : " (--headless runs without a window)\n");
        return 1;
    }
    Engine::Desktop::DesktopPlatform& platform = *platformOwner;
    Engine::Engine engine(platform.GetPlatform());
    running = &engine;

    App::SceneSettings settings;
    settings.advertInterval = options.adsInterval;
    settings.repeatVideo = true;
    settings.serviceHost = host;
    settings.clientOptions = clientOptions;
    if (options.screen == "diagnostic") {
        // The scene stores its own tag and order on the screen before it starts.
        auto* screen = App::BuildDiagnosticScene(engine, host, settings.clientOptions)
                           .GetComponent<App::Test>();
        if (options.tag) screen->teg(*options.tag);
        screen->random = options.random;
        App::HandleUnobservedFailures(engine);
    } else {
        App::BuildMainScene(engine, settings);
        App::ChannelControl::Options channel;
        channel.feedMemory = App::DefaultFeedMemoryPath();
        // A feed given on the command line is what to play; the kept one would only mix in.
        channel.restoreFeed = !options.feed && !options.tag && !options.random;
        control = &App::ChannelControl::Attach(engine, std::move(channel));
        if (preloadFolder && !preloadFolder->Path().empty()) {
            App::ClipPreloader::Attach(
                engine, web,
                {static_cast<std::uint64_t>(options.preloadMib) << 20, preloadFolder->Path()});
        }
        App::TagSuggestions::Attach(engine);
        // The title bar and the bar of play time left say what plays.
        control->onChange.AddListener([&platform](const App::ChannelControl::State& state) {
            std::optional<float> left;
            if (state.playTimeLeft && state.playTimeTotal && *state.playTimeTotal > 0) {
                left = *state.playTimeLeft / *state.playTimeTotal;
            }
            platform.SetNowPlaying(state.clip ? state.clip->title : std::string(), left);
        });
        if (headless) {
            // The status lines that a window shows, once per change, beside the log. (The event
            // calls a copy of its listener: what it remembers lives out here.)
            control->onChange.AddListener([&lastStatus](const App::ChannelControl::State& state) {
                if (state.status == lastStatus) return;
                lastStatus = state.status;
                if (!lastStatus.empty()) std::cerr << "plok-channel: " << lastStatus << std::endl;
            });
            control->onNotice.AddListener([](const std::string& line) {
                std::cerr << "plok-channel: " << line << std::endl;
            });
        }
        if (options.feed || options.tag || options.random) {
            const std::string feed = options.feed.value_or("tag");
            platform.QueueClick(FeedButton(feed));
            if (options.tag) platform.QueueType("TagField", *options.tag);
            if (options.random) platform.QueueToggle("RandomToggle", true);
            platform.QueueClick("PlayButton");
        }
    }

#if PLOK_CHANNEL_MPRIS
    // With a session bus, the desktop's media controls (and playerctl) steer the channel.
    std::unique_ptr<App::ChannelMpris> mpris;
    if (control != nullptr) {
        App::ChannelMprisOptions bus;
        bus.sound = !headless;
        if (!headless) bus.raise = [&platform] { platform.Raise(); };
        mpris = App::ChannelMpris::Start(*control, std::move(bus), std::cerr, "plok-channel");
    }
#endif
    platform.QuitOnSignals();
    // Held back since the start (see main): one that came meanwhile is handled now.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    if (options.seconds) platform.QuitAfter(std::chrono::duration<double>(*options.seconds));
    engine.Run();
    control = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // One allocator arena for all threads. mpv starts new decoder threads for every clip; the C
    // library would spread them over up to eight arenas a core, each keeping the most that any
    // clip decoded in it ever took. A few thousand allocations a second do not queue for one.
    mallopt(M_ARENA_MAX, 1);
    Options options;
    if (auto status = Parse(argc, argv, options)) return *status;
    // A peer that hangs up must not end the program.
    signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM wait until the frame loop takes them, so that one that comes while the
    // program starts (the service inside, the player, the scene) ends it cleanly as well. The
    // threads started meanwhile keep them blocked: they always reach the main thread.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::cerr << "plok-channel: " << e.what() << "\n";
        return 1;
    }
}
