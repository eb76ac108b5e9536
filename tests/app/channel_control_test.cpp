// The layer around the clip loop on the sim platform, against the sample service (or a scripted
// one) on loopback: what it does for the user, the state it reports, its status line, and its
// retries, frame by frame. The managers' own steps are clip_loop_test's.

#include "app/channel_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/services.h"
#include "app/ui.h"
#include "engine/input_field.h"
#include "engine/sim/simulation.h"
#include "engine/text.h"
#include "service/sample_service.h"
#include "tests/support/recording_server.h"
#include "tests/support/sample_media.h"

namespace {

using Mode = App::ChannelControl::Mode;
using State = App::ChannelControl::State;

constexpr int kFrames = 600;
constexpr int kFps = 25;

class Channel : public testing::Test {
protected:
    void Build(const std::string& host) {
        App::SceneSettings settings;
        settings.serviceHost = host;
        settings.advertInterval = 1e6f;
        App::BuildMainScene(sim.engine, settings);
        control = &App::ChannelControl::Attach(sim.engine);
        control->onChange.AddListener([this](const State& s) {
            changes.push_back({sim.engine.Time().FrameCount(), s});
        });
        sim.Step();
    }
    void BuildOnSample() {
        service.Start();
        Build(service.HostPort());
    }
    void StartTagFeed(const std::string& tag) {
        ASSERT_TRUE(sim.Click("TagButton"));
        ASSERT_TRUE(sim.Type("TagField", tag));
        ASSERT_TRUE(sim.Click("PlayButton"));
    }
    App::PloksManager& Ploks() { return *App::Managers::S->ploksManager; }
    std::string Status() {
        return sim.engine.GetWorld().Find("StatusText")->GetComponent<Engine::Text>()->text;
    }
    std::size_t CountLog(std::string_view prefix) {
        auto log = sim.Log();
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](auto& line) { return line.rfind(prefix, 0) == 0; }));
    }
    std::size_t Timelines() {
        std::size_t n = 0;
        for (const auto& r : service.Requests()) n += r.target.rfind("/api/v2/timeline", 0) == 0;
        return n;
    }
    bool RunUntilStatus(const std::string& prefix, int frames = kFrames) {
        return sim.RunUntil([&] { return Status().rfind(prefix, 0) == 0; }, frames);
    }
    // The frames at which the status line changed to a text starting with `prefix`.
    std::vector<std::uint64_t> FramesOf(const std::string& prefix) {
        std::vector<std::uint64_t> frames;
        std::string last;
        for (const auto& [frame, state] : changes) {
            if (state.status != last && state.status.rfind(prefix, 0) == 0) {
                frames.push_back(frame);
            }
            last = state.status;
        }
        return frames;
    }

    PlokSample::SampleService service{PlokTest::WithSampleMedia()};
    Engine::Sim::Simulation sim;
    App::ChannelControl* control = nullptr;
    std::vector<std::pair<std::uint64_t, State>> changes;
};

TEST_F(Channel, ReportsWhatIsOnScreenAndWorksTheChannelAsAUserWould) {
    BuildOnSample();
    EXPECT_EQ(control->Snapshot().mode, Mode::Menus);
    EXPECT_FALSE(control->Snapshot().clip);
    StartTagFeed("cats");
    ASSERT_TRUE(sim.RunUntil([&] { return control->Snapshot().mode == Mode::Playing; }, kFrames));
    const State playing = control->Snapshot();
    ASSERT_TRUE(playing.clip);
    EXPECT_EQ(playing.clip->id, Ploks().plokNow->Id);
    EXPECT_EQ(playing.clip->title, Ploks().plokNow->Title.value_or(""));
    EXPECT_EQ(playing.clip->channelTitle, Ploks().plokNow->Channel->Title);
    EXPECT_EQ(playing.clip->pageLink,
              App::Managers::S->serviceManager->PageLink(*Ploks().plokNow->Permalink));
    EXPECT_EQ(playing.clip->duration, Ploks().plokNow->Duration);
    EXPECT_TRUE(playing.status.empty());

    control->Play();  // only while paused: nothing happens
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing);
    control->Pause();
    EXPECT_EQ(control->Snapshot().mode, Mode::Paused);
    EXPECT_TRUE(sim.IsShown("PausePanel"));
    EXPECT_EQ(App::Managers::S->playerManager->status, App::ePlayerManagerStatus::paused);
    control->Pause();  // only while playing
    EXPECT_EQ(control->Snapshot().mode, Mode::Paused);
    control->PlayPause();
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing);
    control->PlayPause();
    EXPECT_EQ(control->Snapshot().mode, Mode::Paused);
    control->Play();
    EXPECT_EQ(control->Snapshot().mode, Mode::Playing);

    // Next is one loop step now: the noise shows and the next clip comes.
    const auto before = Ploks().plokNum;
    const auto opened = CountLog("Video prepared in ");
    control->Next();
    EXPECT_EQ(Ploks().plokNum, before + 1);
    EXPECT_EQ(control->Snapshot().mode, Mode::Noise);
    EXPECT_FALSE(control->Snapshot().clip);
    ASSERT_TRUE(sim.RunUntil([&] { return CountLog("Video prepared in ") > opened; }, kFrames));

    // Stop: paused, then the main menu; the clip plays on behind it, as from the pause panel.
    control->Stop();
    EXPECT_EQ(control->Snapshot().mode, Mode::Menus);
    EXPECT_TRUE(sim.IsShown("CategoryButtons"));
    EXPECT_EQ(App::Managers::S->playerManager->Pause(), false);
    const auto step = Ploks().plokNum;
    control->Next();  // nothing in the menus
    EXPECT_EQ(Ploks().plokNum, step);

    control->SetVolume(130);
    EXPECT_EQ(control->Snapshot().volume, 100);
    control->ChangeVolume(-App::ChannelControl::VolumeStep * 3);
    EXPECT_EQ(control->Snapshot().volume, 85);
    control->ToggleMute();
    EXPECT_TRUE(control->Snapshot().muted);

    // Every change was told, each once.
    for (std::size_t i = 1; i < changes.size(); ++i) {
        EXPECT_FALSE(changes[i].second == changes[i - 1].second) << "told twice at " << i;
    }
    EXPECT_TRUE(changes.back().second == control->Snapshot());
}

TEST_F(Channel, EachFeedMenuNamesItsFeedAndTheTagFieldTheDefaultTag) {
    BuildOnSample();
    auto heading = [&] {
        return sim.engine.GetWorld().Find("FeedHeading")->GetComponent<Engine::Text>()->text;
    };
    EXPECT_FALSE(sim.IsShown("FeedHeading"));
    const struct {
        const char* button;
        const char* heading;
    } cases[] = {{"TagButton", "Tag feed"},
                 {"FreshButton", "Fresh clips"},
                 {"RandomButton", "Random clips"},
                 {"PlokOfTheDayButton", "Clips of the day"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(sim.Click(c.button));
        EXPECT_TRUE(sim.IsShown("FeedHeading")) << c.button;
        EXPECT_EQ(heading(), c.heading);
        ASSERT_TRUE(sim.Click("MenuButton"));
        EXPECT_FALSE(sim.IsShown("FeedHeading"));
    }
    const auto* field = sim.engine.GetWorld().Find("TagField")->GetComponent<Engine::InputField>();
    EXPECT_NE(field->placeholder.find("memes"), std::string::npos) << field->placeholder;
}

// The service goes away and comes back on the same port: the channel tries again by itself,
// 1 s, then 2, then 4 s after each failure, and plays on once it answers.
TEST_F(Channel, RetriesAnUnreachableServiceWithBackoffAndResumesByItself) {
    service.Start();
    const int port = service.Port();
    Build(service.HostPort());
    StartTagFeed("cats");
    ASSERT_TRUE(sim.RunUntil([&] { return control->Snapshot().mode == Mode::Playing; }, kFrames));
    service.Stop();
    control->Next();
    ASSERT_TRUE(RunUntilStatus("Can't reach the service: "));
    EXPECT_NE(Status().find(", retrying in 1 s"), std::string::npos) << Status();
    EXPECT_TRUE(control->Snapshot().retryPending);
    EXPECT_EQ(control->Snapshot().mode, Mode::Noise);
    ASSERT_TRUE(sim.RunUntil([&] { return FramesOf("Can't reach").size() >= 4; }, 20 * kFps));
    const auto failures = FramesOf("Can't reach");
    // Each try fails within a frame or two of starting, after the delay of the one before it.
    for (std::size_t i = 1; i < 4; ++i) {
        const double seconds = double(failures[i] - failures[i - 1]) / kFps;
        const double expected = 1 << (i - 1);
        EXPECT_GE(seconds, expected) << "try " << i;
        EXPECT_LE(seconds, expected + 0.2) << "try " << i;
    }
    EXPECT_NE(Status().find(", retrying in 8 s"), std::string::npos) << Status();
    // One "Exception: " line for each failed step, as for any failed step of the loop.
    EXPECT_EQ(CountLog("Exception: "), failures.size());

    PlokSample::SampleServiceOptions again;
    again.listen = "127.0.0.1:" + std::to_string(port);
    PlokSample::SampleService back(PlokTest::WithSampleMedia(again));
    back.Start();
    const auto prepared = CountLog("Video prepared in ");
    ASSERT_TRUE(sim.RunUntil([&] { return CountLog("Video prepared in ") > prepared; }, 12 * kFps));
    EXPECT_EQ(Status(), "");
    EXPECT_FALSE(control->Snapshot().retryPending);
    ASSERT_TRUE(sim.RunUntil([&] { return control->Snapshot().mode == Mode::Playing; }, kFrames));

    // After a clip played, the next outage starts again at 1 s; a key tries at once.
    back.Stop();
    control->Next();
    ASSERT_TRUE(RunUntilStatus("Can't reach the service: "));
    EXPECT_NE(Status().find(", retrying in 1 s"), std::string::npos) << Status();
    const auto failed = CountLog("Exception: ");
    control->RetryNow();
    EXPECT_FALSE(control->Snapshot().retryPending);
    ASSERT_TRUE(sim.RunUntil([&] { return CountLog("Exception: ") > failed; }, 5));
    EXPECT_NE(Status().find(", retrying in 2 s"), std::string::npos) << Status();
}

// Any other failure is shown, and the channel waits for the user.
TEST_F(Channel, AFailureOtherThanTheTransportIsShownAndNotRetried) {
    BuildOnSample();
    StartTagFeed("   ");  // blanks only: the tag-feed request refuses it
    ASSERT_TRUE(RunUntilStatus("Stopped: "));
    EXPECT_FALSE(control->Snapshot().retryPending);
    const auto requests = Timelines();
    sim.RunFrames(3 * kFps);
    EXPECT_EQ(CountLog("Exception: "), 1u);
    EXPECT_EQ(Timelines(), requests);
    EXPECT_EQ(control->Snapshot().mode, Mode::Noise);
}

TEST_F(Channel, ARefusingServiceIsToldWithItsStatusWithoutSlowingTheStartOvers) {
    BuildOnSample();
    service.AddFault({"/api/v2/timeline", PlokSample::FaultKind::Status, 503, {}, 20});
    StartTagFeed("cats");
    ASSERT_TRUE(RunUntilStatus("The service refused the request"));
    EXPECT_EQ(Status(), "The service refused the request (503 Service Unavailable), still trying");
    // The start-overs go on at once: about one request a frame.
    const auto frame = sim.engine.Time().FrameCount();
    const auto requests = Timelines();
    ASSERT_TRUE(sim.RunUntil([&] { return Timelines() >= 21; }, kFrames));
    EXPECT_LE(sim.engine.Time().FrameCount() - frame, (21 - requests) * 2 + 2);
    ASSERT_TRUE(sim.RunUntil([&] { return control->Snapshot().mode == Mode::Playing; }, kFrames));
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(CountLog("Exception: "), 0u);
}

TEST_F(Channel, AFeedWithoutClipsIsToldWhileTheLoopKeepsLooking) {
    BuildOnSample();
    StartTagFeed("no such tag");
    ASSERT_TRUE(RunUntilStatus("No clips for "));
    EXPECT_EQ(Status(), "No clips for tag “no such tag”, still looking");
    // The loop goes on as before: a page a frame, each ending the page.
    const auto requests = Timelines();
    sim.RunFrames(20);
    EXPECT_GE(Timelines(), requests + 15);
    EXPECT_GE(CountLog("ploks end"), Timelines() - 1);
    EXPECT_EQ(Status(), "No clips for tag “no such tag”, still looking");

    // Another tag with clips: the line goes when a clip plays.
    ASSERT_TRUE(sim.Click("PauseButton"));
    ASSERT_TRUE(sim.Click("PauseMenuButton"));
    StartTagFeed("cats");
    ASSERT_TRUE(sim.RunUntil([&] { return control->Snapshot().mode == Mode::Playing; }, kFrames));
    EXPECT_EQ(Status(), "");
}

// Pages that hold clips but none that plays (no shareable video): one whole pass in order, or
// 25 steps in random order, and the line says so.
TEST_F(Channel, AFeedWhoseClipsNeverPlayIsToldAfterAPassOrTwentyFiveSteps) {
    const std::string clip = R"({"id":1,"title":"x","file_versions":{"share":{"default":null}}})";
    const std::string page =
        R"({"page":1,"total_pages":3,"per_page":25,"ploks":[)" + clip + "," + clip + "]}";
    for (bool random : {false, true}) {
        SCOPED_TRACE(random ? "random" : "in order");
        PlokTest::RecordingServer server;
        server.SetDefaultAnswer(PlokTest::Answer(200, page));
        Engine::Sim::Simulation local;
        App::SceneSettings settings;
        settings.serviceHost = server.HostPort();
        App::BuildMainScene(local.engine, settings);
        auto& c = App::ChannelControl::Attach(local.engine);
        local.Step();
        ASSERT_TRUE(local.Click("TagButton"));
        if (random) {
            ASSERT_TRUE(local.SetToggle("RandomToggle", true));
        }
        ASSERT_TRUE(local.Click("PlayButton"));
        ASSERT_TRUE(local.RunUntil([&] { return !c.Snapshot().status.empty(); }, kFrames));
        EXPECT_EQ(c.Snapshot().status, "No clips for tag “memes”, still looking");
        // In order a pass is three pages of two clips and an end each: nine steps and a
        // page-end more; at random, twenty-five steps.
        const std::size_t steps = server.RequestCount();
        if (random) {
            EXPECT_GE(steps, 25u);
            EXPECT_LE(steps, 27u);
        } else {
            EXPECT_GE(steps, 9u);
            EXPECT_LE(steps, 13u);
        }
    }
}

// Quitting while a page is on its way says nothing of the request that the shutdown cut short.
TEST(ChannelShutdown, QuittingWithAFetchInFlightLogsNoFailure) {
    PlokTest::RecordingServer server;
    PlokTest::ScriptedAnswer held = PlokTest::Answer(200, "{}");
    held.hold = true;
    server.SetDefaultAnswer(held);
    Engine::Sim::SimPlatform platform;
    {
        Engine::Engine engine(platform.GetPlatform());
        App::SceneSettings settings;
        settings.serviceHost = server.HostPort();
        App::BuildMainScene(engine, settings);
        App::ChannelControl::Attach(engine);
        engine.Step();
        App::Managers::Live().uIManager->ChooseMenu("NOMENU");
        App::Managers::Live().uIManager->StartLoop();
        ASSERT_TRUE(server.WaitForRequests(1));
        engine.RequestQuit();
    }
    server.ReleaseHeld();
    for (const auto& line : platform.log.Lines()) {
        EXPECT_EQ(line.rfind("Exception", 0), std::string::npos) << line;
    }
}

}  // namespace
