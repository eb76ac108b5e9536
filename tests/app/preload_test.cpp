// The next clip loaded ahead, on the sim platform, against a scripted service or the sample
// service on loopback: which clip, when it stops, and that the loop itself does not change.

#include "app/preload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/channel_control.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/ui.h"
#include "engine/sim/simulation.h"
#include "service/sample_service.h"
#include "tests/app/app_fixture.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

// A page of clips with the given durations and share URLs http://v/INDEX.mp4, none where the
// duration is written "no-url".
std::string Page(const Lines& durations) {
    std::string clips;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const std::string share =
            durations[i] == "no-url" ? R"({})"
                                     : R"({"default":"http://v/)" + std::to_string(i) + R"(.mp4"})";
        clips += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                 R"(,"title":"clip )" + std::to_string(i) + R"(","duration":")" + durations[i] +
                 R"(","file_versions":{"share":)" + share + "}}";
    }
    return R"({"total_pages":3,"ploks":[)" + clips + "]}";
}

class Preload : public testing::Test {
protected:
    Preload() { sim.platform.web.defaultResult = {{'m', 'p', '4'}, 200, {}}; }

    void Build(const std::string& host, std::uint64_t maxBytes = std::uint64_t{32} << 20) {
        App::SceneSettings settings;
        settings.serviceHost = host;
        settings.advertInterval = 1e6f;
        App::BuildMainScene(sim.engine, settings);
        preloader = &App::ClipPreloader::Attach(sim.engine, sim.platform.web, {maxBytes, folder});
        sim.Step();
    }
    // What the video player was asked to open: "Open URL" or "OpenFile" for a file loaded ahead.
    Lines Opened() {
        Lines opened;
        for (const auto& call : sim.Calls("video")) {
            if (call.rfind("Open ", 0) == 0) opened.push_back(call.substr(0, call.find(' ', 5)));
            if (call.rfind("OpenFile ", 0) == 0) {
                const std::string path = call.substr(9, call.find(' ', 9) - 9);
                EXPECT_EQ(std::filesystem::path(path).parent_path(), folder) << path;
                opened.push_back("OpenFile");
            }
        }
        return opened;
    }
    bool RunUntilOpened(std::size_t count) {
        return sim.RunUntil([&] { return Opened().size() >= count; }, 2000);
    }
    std::size_t Files() {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                      std::filesystem::directory_iterator()));
    }

    PlokTest::TempDir temp;
    const std::filesystem::path folder = temp.Path();
    Engine::Sim::Simulation sim;
    App::ClipPreloader* preloader = nullptr;
};

TEST_F(Preload, TheNextClipOfThePageIsLoadedAndTheStepOpensItFromThere) {
    PlokTest::RecordingServer service;
    service.SetDefaultAnswer(PlokTest::Answer(200, Page({"3", "3", "3", "no-url", "3"})));
    Build(service.HostPort());
    AppTest::StartTagFeed(sim, "cats");
    ASSERT_TRUE(RunUntilOpened(3));
    // The step plays clips 1, 2 and 4 (3 has no video); each of the later two was loaded while
    // the one before it played, one at a time.
    EXPECT_EQ(Opened(), (Lines{"Open http://v/1.mp4", "OpenFile", "OpenFile"}));
    EXPECT_EQ(sim.Calls("web"), (Lines{"GET http://v/2.mp4", "GET http://v/4.mp4"}));
    EXPECT_LE(Files(), 2u) << "the clip on screen and the one ahead at most";
}

TEST_F(Preload, NothingIsLoadedInRandomOrderAtAPagesEndOrWhenSwitchedOff) {
    struct Case {
        const char* name;
        Lines durations;
        bool random;
        std::uint64_t maxBytes;
    } cases[] = {
        {"random order", {"3", "3", "3", "3"}, true, std::uint64_t{32} << 20},
        {"the page's last clip", {"3", "3"}, false, std::uint64_t{32} << 20},
        {"a bound of 0", {"3", "3", "3", "3"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::Sim::Simulation fresh;
        PlokTest::RecordingServer service;
        service.SetDefaultAnswer(PlokTest::Answer(200, Page(c.durations)));
        App::SceneSettings settings;
        settings.serviceHost = service.HostPort();
        settings.advertInterval = 1e6f;
        App::BuildMainScene(fresh.engine, settings);
        App::ClipPreloader::Attach(fresh.engine, fresh.platform.web, {c.maxBytes, folder});
        fresh.Step();
        App::Managers::Live().ploksManager->isRandom(c.random);
        App::Managers::Live().uIManager->StartLoop();
        ASSERT_TRUE(fresh.RunUntil([&] { return fresh.IsShown("VideoMonitor"); }, 2000));
        fresh.RunFrames(100);
        EXPECT_EQ(fresh.Calls("web"), Lines{});
    }
}

// What is loading stops when the feed changes, or when the step opens the clip before it came
// whole (which then plays from the network); whatever was loaded goes with it.
TEST_F(Preload, WhatIsLoadingStopsWithAFeedChangeOrAnOpenBeforeItCameWhole) {
    PlokTest::RecordingServer service;
    service.SetDefaultAnswer(PlokTest::Answer(200, Page({"3", "3", "3", "3"})));
    sim.platform.web.held = {"http://v/2.mp4"};
    Build(service.HostPort());
    AppTest::StartTagFeed(sim, "cats");
    ASSERT_TRUE(sim.RunUntil([&] { return !preloader->AheadUrl().empty(); }, 2000));
    EXPECT_EQ(preloader->AheadUrl(), "http://v/2.mp4");
    EXPECT_FALSE(preloader->AheadReady());

    // Back to the menus and another tag: the clip of the old feed is not wanted any more.
    ASSERT_TRUE(sim.Click("PauseButton"));
    ASSERT_TRUE(sim.Click("PauseMenuButton"));
    ASSERT_TRUE(sim.Click("TagButton"));
    ASSERT_TRUE(sim.Type("TagField", "dogs"));
    sim.RunFrames(2);
    EXPECT_EQ(preloader->AheadUrl(), "");
    EXPECT_EQ(sim.Calls("web"), (Lines{"GET http://v/2.mp4", "Stopped http://v/2.mp4"}));
    EXPECT_EQ(Files(), 0u);

    // The new feed's next clip is still on its way when its step opens it.
    const std::size_t before = Opened().size();
    ASSERT_TRUE(sim.Click("PlayButton"));
    ASSERT_TRUE(sim.RunUntil([&] { return Opened().size() >= before + 2; }, 2000));
    EXPECT_EQ(Opened(),
              (Lines{"Open http://v/1.mp4", "Open http://v/1.mp4", "Open http://v/2.mp4"}));
    EXPECT_EQ(sim.Calls("web"), (Lines{"GET http://v/2.mp4", "Stopped http://v/2.mp4",
                                       "GET http://v/2.mp4", "Stopped http://v/2.mp4"}));
}

// The clip before played again (the channel's ←) is no step: the position stays, and so does the
// clip loaded ahead, which the loop's next step then opens.
TEST_F(Preload, TheClipBeforePlayedAgainLeavesWhatIsLoadedAhead) {
    PlokTest::RecordingServer service;
    service.SetDefaultAnswer(PlokTest::Answer(200, Page({"3", "3", "3", "3", "3"})));
    Build(service.HostPort());
    auto& control = App::ChannelControl::Attach(sim.engine);
    sim.Step();
    AppTest::StartTagFeed(sim, "cats");
    ASSERT_TRUE(RunUntilOpened(2));
    ASSERT_TRUE(sim.RunUntil([&] { return preloader->AheadReady(); }, 2000));
    EXPECT_EQ(preloader->AheadUrl(), "http://v/3.mp4");

    control.Previous();
    ASSERT_TRUE(RunUntilOpened(3));
    sim.RunFrames(2);
    EXPECT_EQ(preloader->AheadUrl(), "http://v/3.mp4");
    EXPECT_TRUE(preloader->AheadReady());
    ASSERT_TRUE(RunUntilOpened(4));
    EXPECT_EQ(Opened(),
              (Lines{"Open http://v/1.mp4", "OpenFile", "Open http://v/1.mp4", "OpenFile"}));
    EXPECT_EQ(sim.Calls("web"), (Lines{"GET http://v/2.mp4", "GET http://v/3.mp4"}));
}

TEST_F(Preload, AClipLargerThanTheBoundIsNotLoadedAhead) {
    PlokTest::RecordingServer service;
    service.SetDefaultAnswer(PlokTest::Answer(200, Page({"3", "3", "3", "3"})));
    sim.platform.web.defaultResult = {std::vector<std::uint8_t>(2000, 'v'), 200, {}};
    Build(service.HostPort(), 1000);
    AppTest::StartTagFeed(sim, "cats");
    ASSERT_TRUE(RunUntilOpened(3));
    EXPECT_EQ(Opened(),
              (Lines{"Open http://v/1.mp4", "Open http://v/2.mp4", "Open http://v/3.mp4"}));
    EXPECT_EQ(sim.Calls("web"), (Lines{"GET http://v/2.mp4", "GET http://v/3.mp4"}))
        << "one try per clip";
    EXPECT_EQ(Files(), 0u);
}

// A run's folder under the cache folder: what ended runs left goes, a running one's stays, and
// nothing else there is touched.
TEST(PreloadFolder, ClearsWhatEndedRunsLeftAndKeepsARunningOnes) {
    const PlokTest::TempDir temp;
    const std::filesystem::path& base = temp.Path();
    std::filesystem::create_directories(base / "ahead-ended");
    std::ofstream(base / "ahead-ended" / "clip-abc") << "left behind";
    std::ofstream(base / "something-else") << "not ours";
    {
        App::PreloadFolder running(base);
        ASSERT_FALSE(running.Path().empty()) << running.Problem();
        EXPECT_EQ(running.Path().parent_path(), base);
        EXPECT_FALSE(std::filesystem::exists(base / "ahead-ended"));
        std::ofstream(running.Path() / "clip-xyz") << "playing";
        {
            App::PreloadFolder second(base);
            ASSERT_FALSE(second.Path().empty()) << second.Problem();
            EXPECT_NE(second.Path(), running.Path());
            EXPECT_TRUE(std::filesystem::exists(running.Path() / "clip-xyz"));
        }
        EXPECT_TRUE(std::filesystem::exists(running.Path() / "clip-xyz"));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, Lines{"something-else"});

    App::PreloadFolder nowhere("/proc/no-such-place/plok");
    EXPECT_TRUE(nowhere.Path().empty());
    EXPECT_FALSE(nowhere.Problem().empty());
}

// Against the sample service: the requests to the service, in order, and the log are the same
// whether the next clip is loaded ahead or not.
TEST(PreloadLoop, TheLoopsRequestsAndLogAreTheSameWithAndWithoutIt) {
    const PlokTest::TempDir temp;
    const std::filesystem::path& folder = temp.Path();
    struct Run {
        Lines requests;
        Lines log;
        Lines opened;
    };
    auto run = [&](bool ahead) {
        PlokSample::SampleService service;
        service.Start();
        Engine::Sim::Simulation sim;
        App::SceneSettings settings;
        settings.serviceHost = service.HostPort();
        settings.advertInterval = 30.0f;
        App::BuildMainScene(sim.engine, settings);
        App::ClipPreloader::Attach(sim.engine, sim.platform.web,
                                   {ahead ? std::uint64_t{32} << 20 : 0, folder});
        sim.Step();
        App::Managers::Live().ploksManager->teg("cats");
        App::Managers::Live().uIManager->StartLoop();
        sim.RunFrames(25 * 90);
        Run result;
        for (const auto& request : service.Requests()) {
            if (request.target.rfind("/api/", 0) == 0) result.requests.push_back(request.target);
        }
        result.log = sim.Log();
        for (const auto& call : sim.Calls("video")) {
            if (call.rfind("Open", 0) == 0) result.opened.push_back(call.substr(0, call.find(' ')));
        }
        return result;
    };
    const Run without = run(false);
    const Run with = run(true);
    ASSERT_GE(without.requests.size(), 5u);
    EXPECT_EQ(with.requests, without.requests);
    EXPECT_EQ(with.log, without.log);
    // And it did load ahead: most clips came from files.
    EXPECT_GE(std::count(with.opened.begin(), with.opened.end(), "OpenFile"),
              static_cast<std::ptrdiff_t>(with.opened.size() / 2));
    EXPECT_EQ(std::count(without.opened.begin(), without.opened.end(), "OpenFile"), 0);
}

}  // namespace
