#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "app/channel_control.h"
#include "app/channel_shortcuts.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/tag_suggestions.h"
#include "app/web_transport.h"
#include "engine/component.h"
#include "engine/desktop/desktop_platform.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/toggle.h"
#include "engine/video_player.h"
#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/sample_media.h"

namespace {

using DesktopTest::Region;
using Engine::Desktop::Image;
using Engine::Desktop::VideoEvent;
using Mode = App::ChannelControl::Mode;

constexpr int ButtonR = 54, ButtonG = 62, ButtonB = 80;

// A window on an X server of the test's own (1280x720), with an engine on it.
class WindowTest : public ::testing::Test {
protected:
    explicit WindowTest(const std::string& screen = "1280x720x24") : xvfb(screen) {}

    void Open(Engine::Desktop::DesktopOptions options = {}) {
        ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
        ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        options.sound = false;
        options.launchUrls = false;            // no browser or video viewer from a test
        options.windowTitle = "plok channel";  // plok-channel's, as are the words
        options.words = {"plok", "plok premium", "Every clip, no breaks."};
        if (options.storageRoot.empty()) options.storageRoot = dir.Path() / "storage";
        options.onVideoEvent = [this](const VideoEvent& e) { events.push_back(e); };
        options.web = &web;
        platform = std::make_unique<Engine::Desktop::DesktopPlatform>(std::move(options));
        engine = std::make_unique<Engine::Engine>(platform->GetPlatform());
    }
    // The player as plok-channel sets it up, with the channel control and its keys.
    void OpenChannel(const std::string& host, int width = 0, int height = 0) {
        Engine::Desktop::DesktopOptions options;
        options.windowWidth = width;
        options.windowHeight = height;
        options.shortcuts = App::ChannelShortcuts(&control);
        options.videoCaption = "TitleText";
        options.overlayControls = {"PauseButton"};
        options.statusLines = {"StatusText"};
        Open(std::move(options));
        App::SceneSettings settings;
        settings.serviceHost = host;
        settings.advertInterval = 1e6f;
        App::BuildMainScene(*engine, settings);
        control = &App::ChannelControl::Attach(*engine);
        App::TagSuggestions::Attach(*engine);
        // As plok-channel has it: the title bar and the bar of play time left.
        control->onChange.AddListener([this](const App::ChannelControl::State& state) {
            std::optional<float> left;
            if (state.playTimeLeft && state.playTimeTotal && *state.playTimeTotal > 0) {
                left = *state.playTimeLeft / *state.playTimeTotal;
            }
            platform->SetNowPlaying(state.clip ? state.clip->title : std::string(), left);
        });
        engine->Step();
    }
    // As a user would: the tag menu, the tag typed, play.
    void StartTagFeed(const std::string& tag) {
        platform->QueueClick("TagButton");
        platform->QueueType("TagField", tag);
        platform->QueueClick("PlayButton");
    }
    void TearDown() override {
        control = nullptr;
        engine.reset();
        platform.reset();
    }

    Image Shot(const std::string& name) {
        platform->CaptureNextFrame(DesktopTest::ScreenshotPath(dir.Path(), name));
        engine->Step();
        auto image = platform->LastCapture();
        EXPECT_TRUE(image.has_value()) << "no screenshot";
        return image.value_or(Image{});
    }

    // Where the window last drew the control, shrunk by `inset` on every side.
    Region Box(const std::string& name, int inset = 4) {
        auto box = platform->HitBox(name);
        EXPECT_TRUE(box.has_value()) << name << " was not drawn";
        if (!box) return {};
        return {box->x + inset, box->y + inset, box->width - 2 * inset, box->height - 2 * inset};
    }
    bool Shown(const std::string& name) const {
        const auto* object = engine->GetWorld().Find(name);
        return object != nullptr && object->ActiveInHierarchy();
    }
    bool Step(const std::function<bool()>& holds,
              std::chrono::seconds limit = std::chrono::seconds(20)) {
        return DesktopTest::RunUntil(*engine, holds, limit);
    }

    static void Key(SDL_Keycode key, Uint16 modifiers = KMOD_NONE) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        e.key.keysym.mod = modifiers;
        SDL_PushEvent(&e);
    }
    static void Type(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        SDL_PushEvent(&e);
    }
    // A key whose text the system did not make (it came before a field took the keys).
    static void KeyAlone(SDL_Keycode key) { Key(key); }
    static void Wheel(int steps) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = steps;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        SDL_PushEvent(&e);
    }
    static void PointerAt(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
    }
    static void ClickAt(int x, int y, int clicks = 1) {
        PointerAt(x, y);
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e{};
            e.type = type;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = x;
            e.button.y = y;
            e.button.clicks = static_cast<Uint8>(clicks);
            SDL_PushEvent(&e);
        }
    }
    void ClickOn(const std::string& name) {
        const Region r = Box(name, 0);
        ClickAt(r.x + r.width / 2, r.y + r.height / 2);
    }
    // Moves the pointer off every control, so that no button is drawn as hovered.
    static void PointerAway() { PointerAt(0, 0); }

    bool Saw(VideoEvent::Kind kind) const {
        for (const auto& e : events) {
            if (e.kind == kind) return true;
        }
        return false;
    }
    void ShowAdvert() {
        Engine::IAdverts& adverts = engine->Adverts();
        adverts.Initialize();
        adverts.LoadInterstitial();
        adverts.ShowInterstitial();
        engine->Step();
    }
    Engine::InputField& TagField() {
        return *engine->GetWorld().Find("TagField")->GetComponent<Engine::InputField>();
    }
    bool NoticeShown(const std::string& prefix) const {
        for (const auto& notice : platform->CurrentNotices()) {
            if (notice.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    double ButtonShare(const Image& image, const std::string& name) {
        return DesktopTest::ShareOf(image, Box(name, 10), ButtonR, ButtonG, ButtonB);
    }

    DesktopTest::Xvfb xvfb;
    DesktopTest::TempDir dir;
    std::vector<VideoEvent> events;
    App::ClientWebTransport web;
    std::unique_ptr<Engine::Desktop::DesktopPlatform> platform;
    std::unique_ptr<Engine::Engine> engine;
    App::ChannelControl* control = nullptr;
};

TEST_F(WindowTest, OpensToFitTheScreenAndKeepsItsSizeForTheNextRun) {
    const auto settings = dir.Path() / "config" / "window";
    {
        Engine::Desktop::DesktopOptions options;
        options.windowSettings = settings;
        Open(std::move(options));
        engine->Step();
        const auto [w, h] = platform->WindowSize();
        EXPECT_LE(h, 720 * 0.9 + 1) << "taller than 90% of the screen";
        EXPECT_GE(h, 720 * 0.85);
        EXPECT_NEAR(static_cast<double>(w) / h, 9.0 / 16.0, 0.01) << w << "x" << h;
        const Image first = Shot("fitted");
        EXPECT_EQ(first.width, w);
        EXPECT_EQ(first.height, h);
        TearDown();
    }
    std::string kept;
    std::getline(std::ifstream(settings), kept);
    EXPECT_EQ(kept, "364x648");

    // The user made it larger than the screen allows: it opens at the screen's height.
    std::ofstream(settings) << "500x2000\n";
    Engine::Desktop::DesktopOptions again;
    again.windowSettings = settings;
    Open(std::move(again));
    engine->Step();
    const auto [w, h] = platform->WindowSize();
    EXPECT_LE(h, 720);
    EXPECT_LE(w, 500);
    EXPECT_GE(w, 170);
}

TEST_F(WindowTest, TheMenusWorkWithTheMouseAndTheKeyboard) {
    OpenChannel("127.0.0.1:9");  // no service: only the menus matter here
    PointerAway();
    const Image main = Shot("main-menu");
    for (const char* button : {"TagButton", "FreshButton", "RandomButton", "PlokOfTheDayButton"}) {
        EXPECT_GT(ButtonShare(main, button), 0.5) << button << " is not drawn as a button";
    }

    // The mouse opens the tag menu; the tag field takes the keys at once.
    ClickOn("TagButton");
    engine->Step();
    ASSERT_TRUE(Shown("TagField"));
    ASSERT_FALSE(Shown("CategoryButtons"));
    PointerAway();
    const Image tagMenu = Shot("tag-menu");
    EXPECT_GT(DesktopTest::ShareOf(tagMenu, Box("TagField", 10), 244, 245, 250), 0.5)
        << "the tag field is not drawn";
    EXPECT_FALSE(platform->HitBox("TagButton").has_value()) << "the main menu is still there";

    App::PloksManager& ploks = *App::Managers::S->ploksManager;
    auto& field = *engine->GetWorld().Find("TagField")->GetComponent<Engine::InputField>();
    Type("Caf");
    Type("\xC3\xA9s");  // é, s
    Key(SDLK_t);        // a letter goes to the field, not to the shortcut
    Type("t");
    Key(SDLK_q);  // nor does Q quit while typing
    Type("?");    // nor ? show the keys
    engine->Step();
    EXPECT_EQ(field.text, "Caf\xC3\xA9st?");
    EXPECT_FALSE(engine->QuitRequested());
    Key(SDLK_BACKSPACE);
    Key(SDLK_BACKSPACE);
    Key(SDLK_BACKSPACE);
    engine->Step();
    EXPECT_EQ(field.text, "Caf\xC3\xA9") << "backspace takes whole characters";
    EXPECT_EQ(ploks.teg(), "caf\xC3\xA9");

    auto& random = *engine->GetWorld().Find("RandomToggle")->GetComponent<Engine::Toggle>();
    Key(SDLK_r, KMOD_LCTRL);
    engine->Step();
    EXPECT_TRUE(random.isOn);
    EXPECT_TRUE(ploks.isRandom());

    Key(SDLK_ESCAPE);  // leaves the field, then back to the main menu
    engine->Step();
    EXPECT_TRUE(Shown("CategoryButtons"));
    Key(SDLK_f);  // on the main menu F is the fresh feed, not the full screen
    engine->Step();
    EXPECT_TRUE(Shown("PlayButton"));
    EXPECT_FALSE(Shown("TagField"));
    EXPECT_FALSE(platform->Fullscreen());
    Key(SDLK_r);  // no text field here: the plain key flips the switch
    engine->Step();
    EXPECT_FALSE(random.isOn);

    Key(SDLK_RETURN);
    engine->Step();
    EXPECT_TRUE(Shown("PauseButton"));
    EXPECT_FALSE(Shown("PlayButton"));
    // No service answers: while the channel waits to try again, Space tries at once.
    ASSERT_TRUE(Step([&] { return control->Snapshot().retryPending; }));
    EXPECT_NE(control->Snapshot().status.find("Trying again in 1 s."), std::string::npos);
    Key(SDLK_SPACE);
    ASSERT_TRUE(Step(
        [&] {
            return control->Snapshot().status.find("Trying again in 2 s.") != std::string::npos;
        },
        std::chrono::seconds(1)));
    ClickOn("PauseButton");
    engine->Step();
    ASSERT_TRUE(Shown("PausePanel"));
    PointerAway();
    const Image paused = Shot("pause-panel");
    for (const char* button : {"ResumeButton", "ShareButton", "OpenUrlButton", "DownloadButton"}) {
        EXPECT_GT(ButtonShare(paused, button), 0.5) << button;
    }
    ClickOn("ResumeButton");
    engine->Step();
    EXPECT_FALSE(Shown("PausePanel"));
    EXPECT_TRUE(Shown("PauseButton"));
}

// A scene of the test's own: a video screen with a caption, and a noise screen.
TEST_F(WindowTest, VideoIsLetterboxedWithItsCaptionAndNoiseIsLive) {
    const auto clip = DesktopTest::MakeClip(dir.Path(), "colours", 2);
    ASSERT_FALSE(clip.empty());
    Engine::Desktop::DesktopOptions options;
    options.videoCaption = "Caption";
    Open(std::move(options));
    // As the channel runs: the noise has a new picture every frame then.
    engine->Screen().SetTargetFrameRate(25);
    Engine::World& world = engine->GetWorld();
    Engine::SceneObject& root = world.CreateObject("Root");
    Engine::SceneObject& playerObject = world.CreateObject("Player", &root);
    auto& player = playerObject.AddComponent<Engine::VideoPlayer>();
    player.isLooping = true;
    Engine::SceneObject& monitor = world.CreateObject("Monitor", &root);
    monitor.rect = {0, 0, 1, 0.5f};
    monitor.AddComponent<Engine::VideoScreen>().source = &player;
    Engine::SceneObject& noise = world.CreateObject("Noise", &root);
    noise.rect = {0, 0.5f, 1, 0.5f};
    noise.AddComponent<Engine::NoiseScreen>();
    Engine::SceneObject& caption = world.CreateObject("Caption", &root);
    caption.rect = {0, 0.4f, 1, 0.06f};
    caption.AddComponent<Engine::Text>().text = "Colours 2s: a test clip";

    player.OpenFile(clip.string(), /*autoStart=*/true);
    ASSERT_TRUE(Step([&] { return Saw(VideoEvent::Kind::FirstFrame); }));
    DesktopTest::RunFrames(*engine, 10);
    const Image first = Shot("video-and-noise");
    const Image second = Shot("video-and-noise-next");

    // The clip is 240x426 in the upper half: as tall as the half, centred, black beside it.
    const int half = first.height / 2;
    const int pictureWidth = half * 240 / 426;
    const int left = (first.width - pictureWidth) / 2;
    // Below the header, which lies over the top of the window.
    const int top = first.height / 10;
    const Region picture{left + 6, top, pictureWidth - 12, half - top - 6};
    const auto video = DesktopTest::Stats(first, picture);
    EXPECT_GT(video.mean, 40) << "the video area is black";
    EXPECT_GT(video.saturation, 40) << "the video area shows no colours";
    EXPECT_GT(DesktopTest::ShareOf(first, {2, top, left - 6, half - top - 4}, 0, 0, 0, 4), 0.95)
        << "the picture is not letterboxed";

    // The caption: white text on a dark band at its place over the video.
    const Region band{0, static_cast<int>(first.height * 0.4), first.width,
                      static_cast<int>(first.height * 0.06)};
    EXPECT_GT(DesktopTest::ShareOf(first, band, 255, 255, 255, 40), 0.01) << "no caption";

    const Region noiseArea{4, half + 4, first.width - 8, half - 8};
    const auto snow = DesktopTest::Stats(first, noiseArea);
    EXPECT_GT(snow.variance, 1500) << "the noise screen is flat";
    EXPECT_LT(snow.saturation, 3) << "noise is grey";
    EXPECT_GT(video.saturation, snow.saturation + 30) << "the video looks like noise";
    // Live: two frames differ nearly everywhere.
    std::size_t changed = 0, total = 0;
    for (int y = noiseArea.y; y < noiseArea.y + noiseArea.height; y += 3) {
        for (int x = noiseArea.x; x < noiseArea.x + noiseArea.width; x += 3) {
            changed += std::abs(first.At(x, y)[0] - second.At(x, y)[0]) > 8;
            ++total;
        }
    }
    EXPECT_GT(static_cast<double>(changed) / static_cast<double>(total), 0.7);

    player.Stop();
    player.Close();
    engine->Step();
    const Image stopped = Shot("video-stopped");
    EXPECT_LT(DesktopTest::Stats(stopped, picture).mean, 2)
        << "a stopped player still shows its picture";
    EXPECT_LT(DesktopTest::ShareOf(stopped, band, 255, 255, 255, 40), 0.001)
        << "the caption outlives the picture";
}

// Nothing changes on an idle menu: the loop keeps its pace, but nothing is drawn.
TEST_F(WindowTest, AnIdleMenuDrawsNothing) {
    OpenChannel("127.0.0.1:9");
    PointerAway();
    DesktopTest::RunFrames(*engine, 5);
    const auto drawn = platform->DrawnFrames();
    DesktopTest::RunFrames(*engine, 25);
    EXPECT_EQ(platform->DrawnFrames(), drawn);
    PointerAt(10, 10);  // the pointer moves, but over no control: still nothing to draw
    DesktopTest::RunFrames(*engine, 3);
    EXPECT_EQ(platform->DrawnFrames(), drawn);
    Key(SDLK_t);
    DesktopTest::RunFrames(*engine, 3);
    EXPECT_GT(platform->DrawnFrames(), drawn);
}

TEST_F(WindowTest, AnAdvertCoversTheWindowUntilClosedAndSharingFillsTheClipboard) {
    Engine::Desktop::DesktopOptions options;
    options.advertCountdown = 0;
    Open(std::move(options));
    Engine::IAdverts& adverts = engine->Adverts();
    int completed = 0;
    adverts.SubscribeInterstitialCompleted(
        [&](const std::string&, const std::string&) { ++completed; });
    adverts.Initialize();
    adverts.LoadInterstitial();
    adverts.ShowInterstitial();
    engine->Step();
    const Image card = Shot("advert");
    const Region cardArea{static_cast<int>(card.width * 0.1), static_cast<int>(card.height * 0.22),
                          static_cast<int>(card.width * 0.8), static_cast<int>(card.height * 0.1)};
    EXPECT_GT(DesktopTest::ShareOf(card, cardArea, 250, 196, 61), 0.6) << "no advert card";
    EXPECT_EQ(completed, 0);

    ClickOn("AdvertClose");
    engine->Step();
    EXPECT_EQ(completed, 1);
    const Image after = Shot("after-advert");
    EXPECT_LT(DesktopTest::ShareOf(after, cardArea, 250, 196, 61), 0.01);

    engine->ShareSheet().ShareUrl("https://127.0.0.1:8770/view/abc", "");
    char* text = SDL_GetClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "https://127.0.0.1:8770/view/abc");
    SDL_free(text);
}

// The whole player against the sample service, as a user starts it.
TEST_F(WindowTest, TheChannelPlaysClipsBigWithAnOverlayThatFadesAndComesBack) {
    if (!PlokTest::HaveSampleMedia()) GTEST_SKIP() << "no sample media: scripts/setup makes them";
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    OpenChannel(service.HostPort());
    StartTagFeed("sport");

    ASSERT_TRUE(Step([&] { return Shown("TvNoiseMonitor"); }));
    const Image noise = Shot("noise");
    const Region whole{4, noise.height / 4, noise.width - 8, noise.height / 2};
    const auto snow = DesktopTest::Stats(noise, whole);
    EXPECT_GT(snow.variance, 1500) << "no noise between clips";

    ASSERT_TRUE(Step([&] { return Shown("VideoMonitor") && Saw(VideoEvent::Kind::FirstFrame); }));
    DesktopTest::RunFrames(*engine, 8);
    PointerAway();
    const Image playing = Shot("playing");
    // The sample clips are 240x426, the window 364x648: the picture fills it.
    const auto video = DesktopTest::Stats(playing, whole);
    EXPECT_GT(video.mean, 40) << "the video area is black";
    EXPECT_GT(video.saturation, 40) << "the video area shows no clip";
    EXPECT_LT(video.neighbourDiff, snow.neighbourDiff / 2) << "the video area looks like noise";
    EXPECT_GT(ButtonShare(playing, "PauseButton"), 0.5) << "no pause button over the video";
    EXPECT_GT(DesktopTest::ShareOf(playing, Box("PauseButton", -200), 255, 255, 255, 40), 0.005)
        << "no title over the video";
    // The play time left, along the bottom: light over the clip's green.
    EXPECT_LT(
        DesktopTest::Stats(playing, {2, playing.height - 3, playing.width / 10, 2}).saturation, 90)
        << "no bar of play time left";

    // Three seconds without input: the overlay goes, the picture is whole, a press where the
    // button was only brings it back.
    ASSERT_TRUE(Step(
        [&] {
            const Image now = Shot("faded");
            return ButtonShare(now, "PauseButton") < 0.05;
        },
        std::chrono::seconds(8)));
    DesktopTest::RunFrames(*engine, 25);  // the fade's last steps
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing);
    ClickOn("PauseButton");
    engine->Step();
    EXPECT_FALSE(Shown("PausePanel")) << "a faded button took the press";
    PointerAt(5, 5);
    const Image back = Shot("overlay-back");
    EXPECT_GT(ButtonShare(back, "PauseButton"), 0.5) << "the overlay did not come back";

    ClickOn("PauseButton");
    engine->Step();
    ASSERT_TRUE(Shown("PausePanel"));
    PointerAway();
    const Image paused = Shot("paused");
    for (const char* button : {"ResumeButton", "ShareButton", "OpenUrlButton", "DownloadButton"}) {
        EXPECT_GT(ButtonShare(paused, button), 0.5) << button;
    }
    Key(SDLK_s);
    engine->Step();
    char* link = SDL_GetClipboardText();
    ASSERT_NE(link, nullptr);
    EXPECT_NE(std::string(link).find("/view/"), std::string::npos) << link;
    SDL_free(link);

    // The download lands in the storage root under its "PLOKS" name, and says so.
    Key(SDLK_d);
    auto downloaded = [&] {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir.Path() / "storage", ec)) return false;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "storage")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("PLOKS", 0) == 0 && entry.path().extension() == ".mp4" &&
                entry.file_size() > 1000) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(Step(downloaded)) << "no downloaded clip in the storage root";
    EXPECT_TRUE(Step([&] { return NoticeShown("Downloaded "); }));
}

TEST_F(WindowTest, TheKeysBeyondTheMenus) {
    if (!PlokTest::HaveSampleMedia()) GTEST_SKIP() << "no sample media: scripts/setup makes them";
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    OpenChannel(service.HostPort());
    // Plain names rather than a structured binding: the lambdas below capture them.
    const std::pair<int, int> windowSize = platform->WindowSize();
    const int width = windowSize.first, height = windowSize.second;
    StartTagFeed("sport");
    ASSERT_TRUE(Step([&] { return control->Snapshot().mode == Mode::Playing; }));

    // F: the full screen, 1280x720; Escape leaves it before it does anything else.
    Key(SDLK_f);
    ASSERT_TRUE(Step([&] { return platform->WindowSize() == std::pair{1280, 720}; }));
    EXPECT_TRUE(platform->Fullscreen());
    const Image full = Shot("fullscreen");
    EXPECT_EQ(full.width, 1280);
    EXPECT_GT(DesktopTest::ShareOf(full, {4, 100, 300, 500}, 0, 0, 0, 4), 0.95)
        << "the picture is not letterboxed in the full screen";
    EXPECT_GT(DesktopTest::Stats(full, {560, 200, 160, 300}).saturation, 40) << "no picture";
    Key(SDLK_ESCAPE);
    ASSERT_TRUE(Step([&] { return platform->WindowSize() == std::pair{width, height}; }));
    EXPECT_FALSE(platform->Fullscreen());
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing) << "Escape did more than leave";
    Key(SDLK_F11);
    ASSERT_TRUE(Step([&] { return platform->Fullscreen(); }));
    Key(SDLK_F11);
    ASSERT_TRUE(Step([&] { return platform->WindowSize() == std::pair{width, height}; }));
    ClickAt(width / 2, height / 3, 1);
    ClickAt(width / 2, height / 3, 2);  // a double-click on the video
    ASSERT_TRUE(Step([&] { return platform->Fullscreen(); }));
    platform->SetFullscreen(false);
    ASSERT_TRUE(Step([&] { return platform->WindowSize() == std::pair{width, height}; }));

    // M mutes, 9 and 0 change the volume, each said briefly.
    Key(SDLK_m);
    engine->Step();
    EXPECT_TRUE(control->Snapshot().muted);
    EXPECT_TRUE(NoticeShown("Muted"));
    Key(SDLK_m);
    Key(SDLK_9);
    Key(SDLK_9);
    engine->Step();
    EXPECT_FALSE(control->Snapshot().muted);
    EXPECT_EQ(control->Snapshot().volume, 100 - 2 * App::ChannelControl::VolumeStep);
    EXPECT_TRUE(NoticeShown("Volume 90%"));
    Key(SDLK_0);
    engine->Step();
    EXPECT_EQ(control->Snapshot().volume, 95);

    // Right (or N) is one loop step now.
    const int clip = App::Managers::S->ploksManager->plokNum;
    Key(SDLK_RIGHT);
    engine->Step();
    EXPECT_EQ(App::Managers::S->ploksManager->plokNum, clip + 1);
    ASSERT_TRUE(Step([&] { return control->Snapshot().mode == Mode::Playing; }));
    Key(SDLK_n);
    engine->Step();
    EXPECT_EQ(App::Managers::S->ploksManager->plokNum, clip + 2);

    // The keyboard's media keys: play/pause as Space, next as →.
    ASSERT_TRUE(Step([&] { return control->Snapshot().mode == Mode::Playing; }));
    Key(SDLK_AUDIOPLAY);
    engine->Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Paused);
    Key(SDLK_AUDIOPLAY);
    engine->Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing);
    Key(SDLK_AUDIONEXT);
    engine->Step();
    EXPECT_EQ(App::Managers::S->ploksManager->plokNum, clip + 3);

    // ? lists the keys over the window; Escape closes it.
    Key(SDLK_SLASH, KMOD_LSHIFT);
    const Image keys = Shot("keys");
    EXPECT_LT(DesktopTest::Stats(keys, {0, 0, keys.width, keys.height}).mean, 40)
        << "no keys overlay";
    Key(SDLK_ESCAPE);
    engine->Step();
    EXPECT_EQ(control->Snapshot().mode, Mode::Noise) << "Escape did more than close the keys";

    // Escape while playing: the main menu, as from the pause panel.
    ASSERT_TRUE(Step([&] { return control->Snapshot().mode == Mode::Playing; }));
    Key(SDLK_ESCAPE);
    engine->Step();
    EXPECT_TRUE(Shown("CategoryButtons"));

    // The media key stop: from the pause panel, as its Main menu.
    platform->QueueClick("TagButton");
    platform->QueueClick("PlayButton");
    ASSERT_TRUE(Step([&] { return control->Snapshot().mode == Mode::Playing; }));
    Key(SDLK_SPACE);
    ASSERT_TRUE(Step([&] { return control->Snapshot().mode == Mode::Paused; }));
    Key(SDLK_AUDIOSTOP);
    engine->Step();
    EXPECT_TRUE(Shown("CategoryButtons"));
    Key(SDLK_q);
    engine->Step();
    EXPECT_TRUE(engine->QuitRequested());
}

// The service goes away while the channel plays and comes back on the same port: the window
// says what happened and plays on by itself, no key pressed.
TEST_F(WindowTest, TheErrorLineShowsAndTheChannelResumesWhenTheServiceComesBack) {
    if (!PlokTest::HaveSampleMedia()) GTEST_SKIP() << "no sample media: scripts/setup makes them";
    PlokSample::SampleServiceOptions serviceOptions = PlokTest::WithSampleMedia();
    auto service = std::make_unique<PlokSample::SampleService>(serviceOptions);
    service->Start();
    const int port = service->Port();
    OpenChannel(service->HostPort());
    StartTagFeed("sport");
    ASSERT_TRUE(Step([&] { return control->Snapshot().mode == Mode::Playing; }));
    service.reset();
    control->Next();
    ASSERT_TRUE(Step([&] { return !control->Snapshot().status.empty(); }));
    EXPECT_EQ(control->Snapshot().status.rfind("Can't reach the service at ", 0), 0u)
        << control->Snapshot().status;
    PointerAway();
    const Image error = Shot("error-line");
    // The status line: white on dark red under the header (of two lines of keys).
    const Region line{0, static_cast<int>(error.height * 0.12), error.width,
                      static_cast<int>(error.height * 0.05)};
    EXPECT_GT(DesktopTest::ShareOf(error, line, 120, 28, 34, 10), 0.4) << "no error line";
    EXPECT_GT(DesktopTest::ShareOf(error, line, 255, 255, 255, 40), 0.01) << "an empty error line";

    serviceOptions.listen = "127.0.0.1:" + std::to_string(port);
    PlokSample::SampleService back(serviceOptions);
    back.Start();
    ASSERT_TRUE(
        Step([&] { return control->Snapshot().mode == Mode::Playing; }, std::chrono::seconds(30)));
    EXPECT_EQ(control->Snapshot().status, "");
    const Image resumed = Shot("resumed");
    EXPECT_LT(DesktopTest::ShareOf(resumed, line, 120, 28, 34, 10), 0.05) << "the line stayed";
}

TEST_F(WindowTest, AFeedWithoutClipsSaysSoOnScreen) {
    PlokSample::SampleService service;
    service.Start();
    OpenChannel(service.HostPort());
    StartTagFeed("nothing here");
    ASSERT_TRUE(Step([&] { return !control->Snapshot().status.empty(); }));
    EXPECT_EQ(control->Snapshot().status, "No clips for tag “nothing here”, still looking");
    PointerAway();
    const Image empty = Shot("empty-feed");
    const Region line{0, static_cast<int>(empty.height * 0.12), empty.width,
                      static_cast<int>(empty.height * 0.05)};
    EXPECT_GT(DesktopTest::ShareOf(empty, line, 120, 28, 34, 10), 0.4) << "no status line";
}

// A download that fails says so on screen, and so does a folder that cannot be written.
TEST_F(WindowTest, AFailedDownloadIsNoSuccess) {
    std::ofstream(dir.Path() / "a file") << "x";
    Engine::Desktop::DesktopOptions options;
    options.storageRoot = dir.Path() / "a file" / "downloads";
    Open(std::move(options));
    PlokSample::SampleService service;
    service.Start();
    struct Case {
        std::string url;
        std::string notice;
    };
    const Case cases[] = {
        {service.BaseUrl() + "/media/video/none.mp4", "Download failed: HTTP status 404"},
        {"http://127.0.0.1:1/x.mp4", "Download failed: "},
        {service.BaseUrl() + "/api/v2/timeline/tag/cats", "Downloaded "},
    };
    for (const Case& c : cases) {
        auto download = engine->Download(c.url);
        ASSERT_TRUE(Step([&] { return download->IsDone(); })) << c.url;
        EXPECT_TRUE(NoticeShown(c.notice)) << c.url;
    }
    EXPECT_EQ(engine->Permissions().Request("x"), Engine::PermissionState::Denied);
    EXPECT_TRUE(
        NoticeShown("Download failed: cannot write to " + (dir.Path() / "a file").string()));
}

}  // namespace

namespace {

// Quitting: the window leaves the screen with the last frame; what the scene holds (the video
// players, whose teardown takes mpv a second or two) goes after it, unseen.
TEST_F(WindowTest, TheWindowGoesWithTheLastFrameBeforeTheSceneIsTornDown) {
    Open();
    struct Watcher : Engine::Component {
        std::function<void()> onDestroy;
        void OnDestroy() override { onDestroy(); }
    };
    std::optional<bool> shownAtTeardown;
    auto shown = [&] {
        const auto window = DesktopTest::FindXWindow(xvfb.Display(), "^plok channel$");
        return window.has_value() && window->viewable;
    };
    engine->GetWorld().CreateObject("Watcher").AddComponent<Watcher>().onDestroy = [&] {
        shownAtTeardown = shown();
    };
    engine->Step();
    ASSERT_TRUE(shown()) << "no window to begin with";
    engine->RequestQuit();
    engine->Step();  // the frame loop's last
    engine.reset();
    ASSERT_TRUE(shownAtTeardown.has_value());
    EXPECT_FALSE(*shownAtTeardown) << "the window was still on the screen as the scene went";
}

// A size kept from another screen, under a window manager that frames the window: the whole
// window, its frame included, lies in the usable area, in the shape it was given. A size that
// fits is left as it was.
struct Fitting {
    const char* screen;
    const char* saved;  // "" for none
    int width, height;  // what the window opens at; 0 where only "it fits" is known
};

void PrintTo(const Fitting& c, std::ostream* out) {
    *out << c.screen << " screen, " << (*c.saved != '\0' ? c.saved : "no size") << " saved";
}

class WindowOnAScreen : public testing::TestWithParam<Fitting> {};

TEST_P(WindowOnAScreen, FitsWithItsFrameInTheUsableArea) {
    const Fitting& c = GetParam();
    DesktopTest::Xvfb xvfb(std::string(c.screen) + "x24");
    ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
    DesktopTest::WindowManager manager(xvfb.Display());
    ASSERT_TRUE(manager.Running()) << manager.Problem();
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    DesktopTest::TempDir dir;
    Engine::Desktop::DesktopOptions options;
    options.sound = false;
    options.windowTitle = "plok channel";
    options.windowSettings = dir.Path() / "window";
    if (*c.saved != '\0') std::ofstream(options.windowSettings) << c.saved << "\n";
    Engine::Desktop::DesktopPlatform platform(std::move(options));
    Engine::Engine engine(platform.GetPlatform());

    // Framed a little after it shows; then it settles.
    auto settle = [&] {
        std::optional<DesktopTest::XWindow> window;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int settled = 0; settled < 5 && std::chrono::steady_clock::now() < deadline;) {
            DesktopTest::RunFrames(engine, 3);
            auto now = DesktopTest::FindXWindow(xvfb.Display(), "^plok channel$");
            const bool same = now && window && now->x == window->x && now->y == window->y &&
                              now->width == window->width && now->height == window->height;
            settled = same && now->top > 0 ? settled + 1 : 0;
            window = now;
        }
        return window;
    };
    std::optional<DesktopTest::XWindow> window = settle();
    ASSERT_TRUE(window.has_value());
    // Back from the full screen, it is where it was.
    const DesktopTest::XWindow before = *window;
    platform.SetFullscreen(true);
    DesktopTest::RunUntil(engine, [&] { return platform.WindowSize().second > before.height; });
    platform.SetFullscreen(false);
    window = settle();
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->width, before.width);
    EXPECT_EQ(window->height, before.height);
    ASSERT_GT(window->top, 0) << "the window manager gave it no frame";
    const DesktopTest::Region usable = DesktopTest::WorkArea(xvfb.Display());
    EXPECT_GE(window->x - window->left, usable.x);
    EXPECT_GE(window->y - window->top, usable.y) << "the title bar is off the screen";
    EXPECT_LE(window->x + window->width + window->right, usable.x + usable.width);
    EXPECT_LE(window->y + window->height + window->bottom, usable.y + usable.height)
        << window->width << "x" << window->height << " at " << window->x << "," << window->y;
    if (c.width > 0) {
        EXPECT_EQ(window->width, c.width);
        EXPECT_EQ(window->height, c.height);
    }
    int w = 0, h = 0;
    char x = 0;
    std::istringstream(*c.saved != '\0' ? c.saved : "9x16") >> w >> x >> h;
    EXPECT_NEAR(static_cast<double>(window->width) / window->height, static_cast<double>(w) / h,
                0.01)
        << "the shape was not kept";
    EXPECT_EQ(platform.WindowSize(), (std::pair{window->width, window->height}));
}

INSTANTIATE_TEST_SUITE_P(SavedSizes, WindowOnAScreen,
                         testing::Values(Fitting{"1280x720", "1600x900", 0, 0},
                                         Fitting{"1280x720", "", 0, 0},
                                         Fitting{"1920x1080", "2560x1440", 0, 0},
                                         Fitting{"1920x1080", "1600x900", 1600, 900},
                                         Fitting{"1920x1080", "364x648", 364, 648}),
                         [](const testing::TestParamInfo<Fitting>& param) {
                             std::string name =
                                 std::string(param.param.screen) + "_" +
                                 (*param.param.saved != '\0' ? param.param.saved : "default");
                             for (char& ch : name) {
                                 if (ch == 'x') ch = 'X';
                             }
                             return name;
                         });

}  // namespace

namespace {

// T and the letters after it within the same frame, as a fast typist or a paste gives them: the
// system makes no text for keys that come before a field takes the keys, and yet they are
// typed; the keys after them, with their text, are typed once.
TEST_F(WindowTest, KeysRightAfterTheTagKeyGoIntoTheField) {
    OpenChannel("127.0.0.1:9");
    for (SDL_Keycode key : {SDLK_t, SDLK_c, SDLK_a, SDLK_t}) KeyAlone(key);
    engine->Step();
    ASSERT_TRUE(Shown("TagField"));
    EXPECT_EQ(TagField().text, "cat");
    Key(SDLK_s);
    Type("s");
    engine->Step();
    EXPECT_EQ(TagField().text, "cats");
    EXPECT_EQ(App::Managers::S->ploksManager->teg(), "cats");
}

// ↓ moves a ring over the main menu's buttons; Enter presses the one in it.
TEST_F(WindowTest, TheKeyboardsFocusIsDrawnAndEnterPressesIt) {
    OpenChannel("127.0.0.1:9");
    PointerAway();
    Key(SDLK_DOWN);
    Key(SDLK_DOWN);
    engine->Step();
    const Image focus = Shot("menu-focus");
    auto ring = [&](const Image& image, const std::string& name) {
        const Region r = Box(name, 0);
        const Region above{r.x + r.width / 4, r.y - 2, r.width / 2, 2};
        return DesktopTest::ShareOf(image, above, 250, 250, 252, 20);
    };
    EXPECT_GT(ring(focus, "FreshButton"), 0.8) << "no ring around the button in focus";
    EXPECT_LT(ring(focus, "TagButton"), 0.05);
    Key(SDLK_RETURN);
    engine->Step();
    EXPECT_TRUE(Shown("PlayButton")) << "Enter did not press Fresh";
    EXPECT_EQ(App::Managers::S->ploksManager->category, App::Category::fresh);
    const Image menu = Shot("feed-menu-focus");
    EXPECT_GT(ring(menu, "PlayButton"), 0.8) << "the focus did not move to Play";
}

// At the smallest window, the default one and the full screen, on every screen that has text:
// none of it smaller than 11 pixels (this X server has 100 dots an inch).
TEST_F(WindowTest, NoTextIsDrawnSmallerThanElevenPixels) {
    for (const auto& [width, height] : {std::pair{270, 480}, std::pair{364, 648}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        OpenChannel("127.0.0.1:9", width, height);
        PointerAway();
        Shot("small-main");
        Key(SDLK_SLASH, KMOD_LSHIFT);
        Shot("small-keys");
        Key(SDLK_ESCAPE);
        Key(SDLK_t);
        engine->Step();
        TagField().suggestions = {"cats", "catalonia", "a tag far too long to be shown whole here"};
        Type("ca");
        Shot("small-tag");
        Key(SDLK_RETURN);  // play: the service is not there
        ASSERT_TRUE(Step([&] { return !control->Snapshot().status.empty(); }));
        engine->ShareSheet().ShareUrl("https://127.0.0.1:8770/view/a-long-link-to-a-clip", "");
        Shot("small-status");
        Key(SDLK_SPACE);
        Shot("small-paused");
        platform->SetFullscreen(true);
        ASSERT_TRUE(Step([&] { return platform->WindowSize() == std::pair{1280, 720}; }));
        Shot("small-fullscreen");
        ShowAdvert();
        Shot("small-advert");
        EXPECT_GE(platform->SmallestTextDrawn(), 11);
        TearDown();
    }
}

// While the advert covers the window, the sound, the full screen, the list of keys and quitting
// work from the keyboard (and the wheel), each saying what it did.
TEST_F(WindowTest, TheKeysThatWorkEverywhereWorkOverTheAdvert) {
    OpenChannel("127.0.0.1:9");
    ShowAdvert();
    Key(SDLK_t);
    Key(SDLK_m);
    engine->Step();
    EXPECT_FALSE(Shown("TagField")) << "a key reached a covered button";
    EXPECT_TRUE(control->Snapshot().muted);
    EXPECT_TRUE(NoticeShown("Muted"));
    Key(SDLK_m);
    Key(SDLK_9);
    engine->Step();
    EXPECT_TRUE(NoticeShown("Volume 95%"));
    Wheel(-1);
    engine->Step();
    EXPECT_TRUE(NoticeShown("Volume 90%")) << "the wheel";
    Key(SDLK_0);
    Wheel(1);
    engine->Step();
    EXPECT_EQ(control->Snapshot().volume, 100);

    PointerAway();
    const Image advert = Shot("advert-covers");
    Key(SDLK_SLASH, KMOD_LSHIFT);
    const Image keys = Shot("keys-over-advert");
    const Region card{static_cast<int>(advert.width * 0.1), static_cast<int>(advert.height * 0.22),
                      static_cast<int>(advert.width * 0.8), static_cast<int>(advert.height * 0.1)};
    EXPECT_GT(DesktopTest::ShareOf(advert, card, 250, 196, 61), 0.5);
    EXPECT_LT(DesktopTest::ShareOf(keys, card, 250, 196, 61), 0.05) << "the keys are not over it";
    Key(SDLK_ESCAPE);  // closes the list, not the advert
    Key(SDLK_F11);
    ASSERT_TRUE(Step([&] { return platform->Fullscreen(); }));
    EXPECT_TRUE(engine->Adverts().IsInitialized());
    Key(SDLK_q);
    engine->Step();
    EXPECT_TRUE(engine->QuitRequested());
}

// What plays, said by the window: its title in the title bar, and the play time left as a bar
// along the bottom while the overlay shows. A title of any length is cut to what a title bar
// can show.
TEST_F(WindowTest, TheTitleBarAndTheBarOfPlayTimeLeft) {
    const auto clip = DesktopTest::MakeClip(dir.Path(), "colours", 2);
    ASSERT_FALSE(clip.empty());
    Open();
    Engine::World& world = engine->GetWorld();
    Engine::SceneObject& root = world.CreateObject("Root");
    auto& player = world.CreateObject("Player", &root).AddComponent<Engine::VideoPlayer>();
    player.isLooping = true;
    world.CreateObject("Monitor", &root).AddComponent<Engine::VideoScreen>().source = &player;
    player.OpenFile(clip.string(), /*autoStart=*/true);
    ASSERT_TRUE(Step([&] { return Saw(VideoEvent::Kind::FirstFrame); }));

    platform->SetNowPlaying("Coral 15s", 0.25f);
    engine->Step();
    EXPECT_TRUE(DesktopTest::FindXWindow(xvfb.Display(), "^Coral 15s — plok channel$"));
    PointerAt(5, 5);
    const Image quarter = Shot("play-time-quarter");
    const int y = quarter.height - 2;
    EXPECT_GT(DesktopTest::ShareOf(quarter, {2, y, quarter.width / 4 - 4, 1}, 250, 250, 252, 60),
              0.9)
        << "no bar where the time left is";
    EXPECT_LT(DesktopTest::ShareOf(quarter, {quarter.width / 3, y, quarter.width / 2, 1}, 250, 250,
                                   252, 60),
              0.1)
        << "the bar is longer than the time left";
    platform->SetNowPlaying("Coral 15s", 0.75f);
    const Image more = Shot("play-time-more");
    EXPECT_GT(DesktopTest::ShareOf(more, {more.width / 3, y, more.width / 3, 1}, 250, 250, 252, 60),
              0.9);

    std::string huge;
    while (huge.size() < 100'000) huge += "A very long title\n";
    platform->SetNowPlaying(huge, std::nullopt);
    engine->Step();
    EXPECT_TRUE(DesktopTest::FindXWindow(xvfb.Display(),
                                         "^(A very long title){7}A…"
                                         " — plok channel$"));
    const Image none = Shot("play-time-none");
    EXPECT_LT(DesktopTest::ShareOf(none, {2, y, none.width - 4, 1}, 250, 250, 252, 60), 0.1)
        << "a bar without a play time";
    platform->SetNowPlaying("", std::nullopt);
    engine->Step();
    EXPECT_TRUE(DesktopTest::FindXWindow(xvfb.Display(), "^plok channel$"));
}

}  // namespace

namespace {

// Typing a tag: the service's tags that match come up under the field; ↓ and Enter take one, so
// does a press; Enter then plays it.
TEST_F(WindowTest, TagSuggestionsComeUpUnderTheFieldAndAreTaken) {
    PlokSample::SampleService service;
    service.Start();
    OpenChannel(service.HostPort());
    Key(SDLK_t);
    Type("s");
    ASSERT_TRUE(Step([&] { return TagField().suggestions.size() == 5; }, std::chrono::seconds(10)));
    engine->Step();
    PointerAway();
    const Image list = Shot("tag-suggestions");
    const Region first = Box("TagField#0", 2);
    EXPECT_GT(DesktopTest::ShareOf(list, first, 244, 245, 250, 6), 0.6)
        << "no list under the field";
    EXPECT_TRUE(platform->HitBox("TagField#4").has_value());
    Key(SDLK_DOWN);
    Key(SDLK_DOWN);
    engine->Step();
    const Image chosen = Shot("tag-suggestion-chosen");
    EXPECT_GT(DesktopTest::ShareOf(chosen, Box("TagField#1", 6), 222, 62, 72, 10), 0.5)
        << "the row Enter takes is not marked";
    const std::string second = TagField().suggestions[1];
    Key(SDLK_RETURN);
    engine->Step();
    EXPECT_EQ(TagField().text, second);
    EXPECT_FALSE(Shown("PauseButton")) << "taking a suggestion started the loop";

    // A press takes one too.
    Key(SDLK_u, KMOD_LCTRL);
    Type("m");
    engine->Step();
    ASSERT_TRUE(Step([&] { return !TagField().suggestions.empty(); }, std::chrono::seconds(10)));
    engine->Step();
    const std::string offered = TagField().suggestions.front();
    ClickOn("TagField#0");
    engine->Step();
    EXPECT_EQ(TagField().text, offered);
    Key(SDLK_RETURN);
    engine->Step();
    EXPECT_TRUE(Shown("PauseButton"));
    EXPECT_EQ(App::Managers::S->ploksManager->teg(), offered);
}

}  // namespace

namespace {

class BigScreen : public WindowTest {
protected:
    BigScreen() : WindowTest("1920x1080x24") {}
};

// A 1920x1080 screen: the window opens at 90% of its height, the keys fit the top line there,
// and the full screen says how to leave it, nothing smaller than 11 pixels anywhere.
TEST_F(BigScreen, TheWindowAndTheFullScreenOfALargeScreen) {
    OpenChannel("127.0.0.1:9");
    const auto [w, h] = platform->WindowSize();
    EXPECT_EQ(h, 972);
    EXPECT_NEAR(static_cast<double>(w) / h, 9.0 / 16.0, 0.01);
    PointerAway();
    Shot("big-main");
    Key(SDLK_DOWN);
    Key(SDLK_SLASH, KMOD_LSHIFT);
    Shot("big-keys");
    Key(SDLK_ESCAPE);
    Key(SDLK_RETURN);  // the focused Tag
    engine->Step();
    ASSERT_TRUE(Shown("TagField"));
    Type("cats and dogs");
    Key(SDLK_LEFT, KMOD_LCTRL);
    Shot("big-tag");
    Key(SDLK_RETURN);
    ASSERT_TRUE(Step([&] { return !control->Snapshot().status.empty(); }));
    Key(SDLK_F11);
    ASSERT_TRUE(Step([&] { return platform->WindowSize() == std::pair{1920, 1080}; }));
    PointerAt(5, 5);
    Shot("big-fullscreen");
    EXPECT_GE(platform->SmallestTextDrawn(), 11);
}

}  // namespace
