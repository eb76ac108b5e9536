#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/channel_shortcuts.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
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

namespace {

using DesktopTest::Region;
using Engine::Desktop::Image;
using Engine::Desktop::VideoEvent;

// A window on an X server of the test's own, with an engine on it.
class WindowTest : public ::testing::Test {
protected:
    void Open(Engine::Desktop::DesktopOptions options = {}) {
        ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
        ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        options.sound = false;
        options.launchUrls = false;  // no browser or video viewer from a test
        options.storageRoot = dir.Path() / "storage";
        options.onVideoEvent = [this](const VideoEvent& e) { events.push_back(e); };
        platform = std::make_unique<Engine::Desktop::DesktopPlatform>(std::move(options));
        engine = std::make_unique<Engine::Engine>(platform->GetPlatform());
    }
    void TearDown() override {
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

    // Where an object is drawn in a picture of the given size, by its rect hints.
    static Region Place(const Engine::SceneObject& object, int width, int height, int inset = 4) {
        float x = 0, y = 0, w = static_cast<float>(width), h = static_cast<float>(height);
        std::vector<const Engine::SceneObject*> chain;
        for (const auto* o = &object; o != nullptr; o = o->Parent()) chain.insert(chain.begin(), o);
        for (const auto* o : chain) {
            x += o->rect.x * w;
            y += o->rect.y * h;
            w *= o->rect.width;
            h *= o->rect.height;
        }
        return {static_cast<int>(x) + inset, static_cast<int>(y) + inset,
                static_cast<int>(w) - 2 * inset, static_cast<int>(h) - 2 * inset};
    }
    Region Place(const std::string& name, const Image& image, int inset = 4) {
        const auto* object = engine->GetWorld().Find(name);
        EXPECT_NE(object, nullptr) << name;
        return object ? Place(*object, image.width, image.height, inset) : Region{};
    }
    bool Shown(const std::string& name) {
        const auto* object = engine->GetWorld().Find(name);
        return object != nullptr && object->ActiveInHierarchy();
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
    static void ClickAt(int x, int y) {
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e{};
            e.type = type;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = x;
            e.button.y = y;
            SDL_PushEvent(&e);
        }
    }
    static void ClickOn(const Region& r) { ClickAt(r.x + r.width / 2, r.y + r.height / 2); }
    // Moves the pointer off every control, so that no button is drawn as hovered.
    static void PointerAway() {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = 0;
        e.motion.y = 0;
        SDL_PushEvent(&e);
    }

    bool Saw(VideoEvent::Kind kind) const {
        for (const auto& e : events) {
            if (e.kind == kind) return true;
        }
        return false;
    }

    DesktopTest::Xvfb xvfb;
    DesktopTest::TempDir dir;
    std::vector<VideoEvent> events;
    std::unique_ptr<Engine::Desktop::DesktopPlatform> platform;
    std::unique_ptr<Engine::Engine> engine;
};

constexpr int ButtonR = 54, ButtonG = 62, ButtonB = 80;

TEST_F(WindowTest, TheMenusWorkWithTheMouseAndTheKeyboard) {
    Engine::Desktop::DesktopOptions options;
    options.shortcuts = App::ChannelShortcuts();
    options.videoCaption = "TitleText";
    Open(std::move(options));
    App::SceneSettings settings;
    settings.serviceHost = "127.0.0.1:9";  // no service: only the menus matter here
    App::BuildMainScene(*engine, settings);
    engine->Step();

    Image main = Shot("main-menu");
    ASSERT_EQ(main.width, 540);
    ASSERT_EQ(main.height, 960);
    for (const char* button : {"TagButton", "FreshButton", "RandomButton", "PlokOfTheDayButton"}) {
        EXPECT_GT(DesktopTest::ShareOf(main, Place(button, main, 10), ButtonR, ButtonG, ButtonB),
                  0.5)
            << button << " is not drawn as a button";
    }

    // The mouse opens the tag menu; the tag field takes the keys at once.
    ClickOn(Place("TagButton", main));
    engine->Step();
    ASSERT_TRUE(Shown("TagField"));
    ASSERT_FALSE(Shown("CategoryButtons"));
    Image tagMenu = Shot("tag-menu");
    EXPECT_GT(DesktopTest::ShareOf(tagMenu, Place("TagField", tagMenu, 10), 244, 245, 250), 0.6)
        << "the tag field is not drawn";
    EXPECT_LT(
        DesktopTest::ShareOf(tagMenu, Place("TagButton", main, 10), ButtonR, ButtonG, ButtonB), 0.1)
        << "the main menu is still drawn";

    App::PloksManager& ploks = *App::Managers::S->ploksManager;
    auto& field = *engine->GetWorld().Find("TagField")->GetComponent<Engine::InputField>();
    Type("Caf");
    Type("\xC3\xA9s");  // é, s
    Key(SDLK_t);        // a letter goes to the field, not to the shortcut
    Type("t");
    engine->Step();
    EXPECT_EQ(field.text, "Caf\xC3\xA9st");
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
    Key(SDLK_f);
    engine->Step();
    EXPECT_TRUE(Shown("PlayButton"));
    EXPECT_FALSE(Shown("TagField"));
    Key(SDLK_r);  // no text field here: the plain key flips the switch
    engine->Step();
    EXPECT_FALSE(random.isOn);

    Key(SDLK_RETURN);
    engine->Step();
    EXPECT_TRUE(Shown("PauseButton"));
    EXPECT_FALSE(Shown("PlayButton"));
    Key(SDLK_SPACE);
    engine->Step();
    ASSERT_TRUE(Shown("PausePanel"));
    PointerAway();
    Image paused = Shot("pause-panel");
    for (const char* button : {"ResumeButton", "ShareButton", "OpenUrlButton", "DownloadButton"}) {
        EXPECT_GT(
            DesktopTest::ShareOf(paused, Place(button, paused, 10), ButtonR, ButtonG, ButtonB), 0.5)
            << button;
    }
    Key(SDLK_SPACE);
    engine->Step();
    EXPECT_FALSE(Shown("PausePanel"));
    EXPECT_TRUE(Shown("PauseButton"));
}

// A scene of the test's own: a video screen with a caption, and a noise screen.
TEST_F(WindowTest, VideoShowsScaledWithItsCaptionAndNoiseIsLive) {
    const auto clip = DesktopTest::MakeClip(dir.Path(), "colours", 2);
    ASSERT_FALSE(clip.empty());
    Engine::Desktop::DesktopOptions options;
    options.videoCaption = "Caption";
    Open(std::move(options));
    Engine::World& world = engine->GetWorld();
    Engine::SceneObject& root = world.CreateObject("Root");
    Engine::SceneObject& playerObject = world.CreateObject("Player", &root);
    auto& player = playerObject.AddComponent<Engine::VideoPlayer>();
    player.isLooping = true;
    Engine::SceneObject& monitor = world.CreateObject("Monitor", &root);
    monitor.rect = {0, 0.1f, 1, 0.45f};
    monitor.AddComponent<Engine::VideoScreen>().source = &player;
    Engine::SceneObject& noise = world.CreateObject("Noise", &root);
    noise.rect = {0, 0.6f, 1, 0.35f};
    noise.AddComponent<Engine::NoiseScreen>();
    Engine::SceneObject& caption = world.CreateObject("Caption", &root);
    caption.rect = {0, 0.56f, 1, 0.04f};
    caption.AddComponent<Engine::Text>().text = "Colours 2s: a test clip";

    player.Open(clip.string(), /*autoStart=*/true);
    ASSERT_TRUE(DesktopTest::RunUntil(*engine, [&] { return Saw(VideoEvent::Kind::FirstFrame); }));
    DesktopTest::RunFrames(*engine, 10);
    const Image first = Shot("video-and-noise");
    const Image second = Shot("video-and-noise-next");

    // The clip is 240x426 in a 540x432 screen: scaled to the full height, centred.
    const Region screen = Place(monitor, first.width, first.height, 0);
    const int pictureWidth = screen.height * 240 / 426;
    const Region picture{screen.x + (screen.width - pictureWidth) / 2 + 6, screen.y + 6,
                         pictureWidth - 12, screen.height * 3 / 4};
    const auto video = DesktopTest::Stats(first, picture);
    EXPECT_GT(video.mean, 40) << "the video area is black";
    EXPECT_GT(video.saturation, 40) << "the video area shows no colours";
    const Region leftBar{screen.x + 4, screen.y + 4, (screen.width - pictureWidth) / 2 - 8,
                         screen.height - 8};
    EXPECT_GT(DesktopTest::ShareOf(first, leftBar, 0, 0, 0, 4), 0.95)
        << "the picture is not fitted";

    // The caption sits over the bottom of the video screen: white text on a dark band.
    const Region band{screen.x, screen.y + screen.height - screen.height / 10, screen.width,
                      screen.height / 10};
    EXPECT_GT(DesktopTest::ShareOf(first, band, 255, 255, 255, 40), 0.01) << "no caption";
    // ... and not at its own place.
    EXPECT_LT(
        DesktopTest::ShareOf(first, Place(caption, first.width, first.height), 255, 255, 255, 60),
        0.01);

    const Region noiseArea = Place(noise, first.width, first.height);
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
    EXPECT_GT(static_cast<double>(changed) / total, 0.7);

    player.Stop();
    player.Close();
    engine->Step();
    const Image stopped = Shot("video-stopped");
    EXPECT_LT(DesktopTest::Stats(stopped, picture).mean, 2)
        << "a stopped player still shows its picture";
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

    // The close button, in the lower part of the card.
    ClickAt(card.width / 2, static_cast<int>(card.height * (0.2 + 0.56 * 0.825)));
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
TEST_F(WindowTest, TheChannelPlaysClipsWithTheirTitlesAndNoiseBetween) {
    std::error_code ec;
    if (!std::filesystem::exists(PlokSample::DefaultMediaDir() / "video", ec)) {
        GTEST_SKIP() << "no sample media: scripts/setup (or scripts/gen_media media) makes them";
    }
    PlokSample::SampleServiceOptions serviceOptions;
    serviceOptions.mediaDir = PlokSample::DefaultMediaDir();
    PlokSample::SampleService service(serviceOptions);
    service.Start();

    Engine::Desktop::DesktopOptions options;
    options.shortcuts = App::ChannelShortcuts();
    options.videoCaption = "TitleText";
    Open(std::move(options));
    App::SceneSettings settings;
    settings.serviceHost = service.HostPort();
    App::BuildMainScene(*engine, settings);
    engine->Step();
    platform->QueueClick("TagButton");
    platform->QueueType("TagField", "funny");
    platform->QueueClick("PlayButton");

    ASSERT_TRUE(DesktopTest::RunUntil(*engine, [&] { return Shown("TvNoiseMonitor"); }));
    const Image noise = Shot("noise");
    const auto snow = DesktopTest::Stats(noise, Place("TvNoiseMonitor", noise));
    EXPECT_GT(snow.variance, 1500) << "no noise between clips";

    ASSERT_TRUE(DesktopTest::RunUntil(
        *engine, [&] { return Shown("VideoMonitor") && Saw(VideoEvent::Kind::FirstFrame); }));
    DesktopTest::RunFrames(*engine, 8);
    ASSERT_TRUE(Shown("VideoMonitor"));
    const Image playing = Shot("playing");
    // The sample clips are 240x426: fitted to the screen's height, centred.
    const Region screen = Place("VideoMonitor", playing, 0);
    const int pictureWidth = screen.height * 240 / 426;
    const Region picture{screen.x + (screen.width - pictureWidth) / 2 + 6, screen.y + 6,
                         pictureWidth - 12, screen.height * 3 / 4};
    const auto video = DesktopTest::Stats(playing, picture);
    EXPECT_GT(video.mean, 40) << "the video area is black";
    EXPECT_GT(video.saturation, 40) << "the video area shows no clip";
    EXPECT_LT(video.neighbourDiff, snow.neighbourDiff / 2) << "the video area looks like noise";
    const auto& title = engine->GetWorld().Find("TitleText")->GetComponent<Engine::Text>()->text;
    EXPECT_FALSE(title.empty());
    const Region band{screen.x, screen.y + screen.height - screen.height / 10, screen.width,
                      screen.height / 10};
    EXPECT_GT(DesktopTest::ShareOf(playing, band, 255, 255, 255, 40), 0.01)
        << "no title over the video";

    Key(SDLK_SPACE);
    engine->Step();
    ASSERT_TRUE(Shown("PausePanel"));
    const Image paused = Shot("paused");
    for (const char* button : {"ResumeButton", "ShareButton", "OpenUrlButton", "DownloadButton"}) {
        EXPECT_GT(
            DesktopTest::ShareOf(paused, Place(button, paused, 10), ButtonR, ButtonG, ButtonB), 0.5)
            << button;
    }
    Key(SDLK_s);
    engine->Step();
    char* link = SDL_GetClipboardText();
    ASSERT_NE(link, nullptr);
    EXPECT_NE(std::string(link).find("/view/"), std::string::npos) << link;
    SDL_free(link);

    // The download lands in the storage root under its "PLOKS" name.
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
    EXPECT_TRUE(DesktopTest::RunUntil(*engine, downloaded))
        << "no downloaded clip in the storage root";
}

}  // namespace
