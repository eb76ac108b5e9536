#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "app/channel_control.h"
#include "app/channel_shortcuts.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/web_transport.h"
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
    void Open(Engine::Desktop::DesktopOptions options = {}) {
        ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
        ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        options.sound = false;
        options.launchUrls = false;  // no browser or video viewer from a test
        if (options.storageRoot.empty()) options.storageRoot = dir.Path() / "storage";
        options.onVideoEvent = [this](const VideoEvent& e) { events.push_back(e); };
        options.web = &web;
        platform = std::make_unique<Engine::Desktop::DesktopPlatform>(std::move(options));
        engine = std::make_unique<Engine::Engine>(platform->GetPlatform());
    }
    // The player as plok-channel sets it up, with the channel control and its keys.
    void OpenChannel(const std::string& host) {
        Engine::Desktop::DesktopOptions options;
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
    bool Shown(const std::string& name) {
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
    // The status line: white on dark red under the header.
    const Region line{0, static_cast<int>(error.height * 0.09), error.width,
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
    const Region line{0, static_cast<int>(empty.height * 0.09), empty.width,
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
