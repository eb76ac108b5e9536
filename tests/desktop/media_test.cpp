/*
 * Plays generated clips through a headless platform and checks the events and states that come
 * back. The fixture joins one player to a real engine, and the platform's callback appends to a
 * vector that the tests read. Opening and playing take time, so a step is a request followed by
 * frames: RunUntil steps the engine until a condition holds, RunFrames gives unwanted events time
 * to show up. Sound is fetched over HTTP and handed to an audio source, or the file loader is
 * driven directly with a transport that answers at once.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/web_transport.h"
#include "engine/audio_source.h"
#include "engine/desktop/desktop_platform.h"
#include "engine/desktop/detail/mpv_media.h"
#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/video_player.h"
#include "engine/web_download.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/recording_server.h"

namespace {

using Engine::Desktop::VideoEvent;
using Kind = VideoEvent::Kind;

// A headless platform with one video player in its world, and every video event it reported.
class HeadlessMedia : public ::testing::Test {
protected:
    HeadlessMedia()
        : platform(Options(events, web)),
          engine(platform.GetPlatform()),
          player(engine.GetWorld().CreateObject("Player").AddComponent<Engine::VideoPlayer>()) {}

    // Static, and given references, because it runs while the fixture's own members are still
    // being built. The options keep a pointer to the transport and a callback that writes to the
    // vector, so both must outlive the platform.
    static Engine::Desktop::DesktopOptions Options(std::vector<VideoEvent>& events,
                                                   Engine::IWebTransport& web) {
        Engine::Desktop::DesktopOptions options;
        options.headless = true;
        options.web = &web;
        options.onVideoEvent = [&events](const VideoEvent& e) { events.push_back(e); };
        return options;
    }

    std::vector<Kind> Kinds() const {
        std::vector<Kind> kinds;
        for (const auto& e : events) kinds.push_back(e.kind);
        return kinds;
    }
    bool Saw(Kind kind) const {
        return std::any_of(events.begin(), events.end(),
                           [kind](const auto& e) { return e.kind == kind; });
    }
    // ADD_FAILURE marks the test failed but lets it go on, with an empty path; a fatal assertion
    // would not compile in a function that returns a value.
    std::filesystem::path Clip(const std::string& name, double seconds) {
        auto path = DesktopTest::MakeClip(dir.Path(), name, seconds);
        if (path.empty()) ADD_FAILURE() << "ffmpeg could not make " << name;
        return path;
    }

    // Built from top to bottom and destroyed in reverse: the folder outlives the player's open
    // files, and the vector and transport stand above the platform that refers to them. The player
    // is a reference into the engine's world, so it comes after the engine.
    DesktopTest::TempDir dir;
    std::vector<VideoEvent> events;
    App::ClientWebTransport web;
    Engine::Desktop::DesktopPlatform platform;
    Engine::Engine engine;
    Engine::VideoPlayer& player;
};

TEST_F(HeadlessMedia, OpensWithoutStartingAndPlaysToTheEndWhenAsked) {
    const auto clip = Clip("short", 0.4);
    player.isLooping = false;
    player.OpenFile(clip.string(), /*autoStart=*/false);
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return player.IsOpened(); }));
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return Saw(Kind::FirstFrame); }))
        << "the first picture is decoded while paused";
    // Twice the clip's length, paused: it must still be there.
    DesktopTest::RunFrames(engine, 50);
    EXPECT_FALSE(Saw(Kind::Ended));

    player.Play();
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return Saw(Kind::Ended); }));
    // The exact list: starting playback must not report a second Opened or FirstFrame.
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::Opened, Kind::FirstFrame, Kind::Ended}));
    for (const auto& e : events) EXPECT_EQ(e.url, clip.string());
}

TEST_F(HeadlessMedia, ALoopingClipNeverEndsAndStopUnloadsIt) {
    const auto clip = Clip("loop", 0.3);
    player.isLooping = true;
    player.OpenFile(clip.string(), /*autoStart=*/true);
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return Saw(Kind::FirstFrame); }));
    DesktopTest::RunFrames(engine, 90);  // some runs of the clip
    EXPECT_FALSE(Saw(Kind::Ended));
    EXPECT_TRUE(player.IsOpened());

    player.Stop();
    player.Close();
    EXPECT_FALSE(player.IsOpened());
    DesktopTest::RunFrames(engine, 10);
    EXPECT_FALSE(player.IsOpened()) << "the stopped file reported itself again";
    EXPECT_FALSE(Saw(Kind::Ended));
}

TEST_F(HeadlessMedia, OnlyTheLastOpenedFileCounts) {
    const auto first = Clip("first", 0.5);
    const auto second = Clip("second", 0.5);
    player.OpenFile(first.string(), false);
    // No frame runs between the two opens, so the first file must leave no trace, not even an
    // Opened event: the loop below checks the address of each event.
    player.OpenFile(second.string(), false);
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return Saw(Kind::FirstFrame); }));
    DesktopTest::RunFrames(engine, 10);
    for (const auto& e : events) EXPECT_EQ(e.url, second.string());

    // Stopped before it could open: it stays closed.
    player.OpenFile(first.string(), false);
    player.Stop();
    DesktopTest::RunFrames(engine, 30);
    EXPECT_FALSE(player.IsOpened());
}

TEST_F(HeadlessMedia, AFileThatCannotBeOpenedFailsAndStaysClosed) {
    struct Case {
        bool file;
        std::string url;
    } cases[] = {
        {true, (dir.Path() / "missing.mp4").string()},
        {true, "-missing.mp4"},
        {false, "av://lavfi:testsrc"},
        {false, (dir.Path() / "missing.mp4").string()},
    };
    for (const auto& [file, url] : cases) {
        // One player serves all cases, so the last case's Failed event must go, or the wait below
        // would end at once.
        events.clear();
        if (file) {
            player.OpenFile(url, false);
        } else {
            player.Open(url, false);
        }
        ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return Saw(Kind::Failed); })) << url;
        EXPECT_FALSE(player.IsOpened()) << url;
        EXPECT_FALSE(events.back().error.empty()) << url;
        EXPECT_FALSE(Saw(Kind::FirstFrame)) << url;
    }
}

TEST_F(HeadlessMedia, AudioClipsAreFetchedAndPlayed) {
    const auto mp3 = DesktopTest::MakeAudio(dir.Path(), "tone", 0.5);
    ASSERT_FALSE(mp3.empty());
    std::ifstream in(mp3, std::ios::binary);
    PlokTest::RecordingServer server;
    server.SetDefaultAnswer(
        PlokTest::Answer(200, std::string(std::istreambuf_iterator<char>(in), {}), "audio/mpeg"));
    auto request = engine.LoadAudioClip(server.BaseUrl() + "/tone.mp3");
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return request->IsDone(); }));
    ASSERT_TRUE(request->Error().empty()) << request->Error();
    ASSERT_NE(request->Clip(), nullptr);

    auto& source = engine.GetWorld().CreateObject("Audio").AddComponent<Engine::AudioSource>();
    source.SetClip(request->Clip());
    source.Play();
    DesktopTest::RunFrames(engine, 5);
    source.Stop();
    source.SetClip(nullptr);

    auto failing = engine.LoadAudioClip("http://127.0.0.1:1/none.mp3");
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return failing->IsDone(); }));
    EXPECT_FALSE(failing->Error().empty());
    EXPECT_EQ(failing->Clip(), nullptr);
}

// The sound tracks' private folder is named after the program, as its caller names it; a name
// that is no plain file name is left out rather than taken for a path. The folder goes with the
// loader.
TEST(AudioClipFolder, IsNamedAfterTheProgramAndGoesWithTheLoader) {
    // Calls done before Get returns, so Load has its result by the time it comes back and no frame
    // has to run.
    struct NoNetwork : Engine::IWebTransport {
        void Get(Engine::WebRequest, std::function<void(Engine::WebResult)> done) override {
            Engine::WebResult result;
            result.error = "no network";
            done(std::move(result));
        }
    } web;
    struct Case {
        std::string program;
        std::string prefix;
    };
    const Case cases[] = {
        {"plok-channel", "plok-channel-audio-"},
        {"", "audio-"},
        {"../elsewhere", "audio-"},
    };
    // Where the temporary folder is, for this test only.
    struct TemporaryFolderSetting {
        std::optional<std::string> before;
        TemporaryFolderSetting() {
            // Copied into a string at once, since a later setenv may invalidate getenv's pointer.
            // No value at all is kept apart from an empty one, so the destructor knows whether to
            // restore or unset.
            if (const char* value = ::getenv("TMPDIR")) before = value;
        }
        ~TemporaryFolderSetting() {
            if (before) {
                ::setenv("TMPDIR", before->c_str(), 1);
            } else {
                ::unsetenv("TMPDIR");
            }
        }
    } setting;
    DesktopTest::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        // A fresh folder for each case, so whatever is found in it was made by this case's loader.
        const std::filesystem::path tmp = dir.Path() / std::to_string(++n);
        std::filesystem::create_directory(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // Declared outside the block that owns the loader: the path is needed after the loader's
        // destructor has run, for the check that the folder is gone.
        std::vector<std::filesystem::path> made;
        {
            Engine::Desktop::detail::FileAudioClipLoader loader(web, c.program);
            std::optional<Engine::AudioClipResult> result;
            loader.Load("http://127.0.0.1:1/a.mp3", {},
                        [&](Engine::AudioClipResult r) { result = std::move(r); });
            ASSERT_TRUE(result.has_value()) << c.program;
            EXPECT_EQ(result->clip, nullptr);
            for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
                made.push_back(entry.path());
            }
            ASSERT_EQ(made.size(), 1u) << c.program;
            const std::string name = made[0].filename().string();
            EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix) << c.program;
            // Six characters follow the prefix: 19 + 6 = 25 for plok-channel, 6 + 6 = 12 for the
            // two cases without a usable name.
            EXPECT_EQ(name.size(), c.prefix.size() + 6) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(made[0])) << c.program;
    }
}

}  // namespace
