// The layer around the clip loop on the sim platform, against the sample service (or a scripted
// one) on loopback: what it does for the user, the state it reports, its status line, and its
// retries, frame by frame. The managers' own steps are clip_loop_test's.

#include "app/channel_control.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/feed.h"
#include "app/feed_memory.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/service_health.h"
#include "app/services.h"
#include "app/ui.h"
#include "engine/input_field.h"
#include "engine/sim/simulation.h"
#include "engine/text.h"
#include "service/sample_service.h"
#include "tests/app/app_fixture.h"
#include "tests/support/clip_pages.h"
#include "tests/support/recording_server.h"
#include "tests/support/sample_media.h"
#include "tests/support/temp_dir.h"

namespace {

using Mode = App::ChannelControl::Mode;
using State = App::ChannelControl::State;

constexpr int kFrames = 600;
constexpr int kFps = 25;

class Channel : public testing::Test {
protected:
    void Build(const std::string& host) {
        control = &AppTest::BuildChannel(sim, host);
        control->onChange.AddListener([this](const State& s) {
            changes.push_back({sim.engine.Time().FrameCount(), s});
        });
        sim.Step();
    }
    void BuildOnSample() {
        service.Start();
        Build(service.HostPort());
    }
    void StartTagFeed(const std::string& tag) { AppTest::StartTagFeed(sim, tag); }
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
    // The play time, for a bar that shows how much of it is left.
    ASSERT_TRUE(playing.playTimeTotal);
    EXPECT_EQ(*playing.playTimeTotal, App::PlayerManager::PlayTime(Ploks().plokNow->Duration));
    sim.RunFrames(4);
    ASSERT_TRUE(control->Snapshot().playTimeLeft);
    // As of this frame's look, which may come before the countdown's pass of the same frame.
    EXPECT_NEAR(*control->Snapshot().playTimeLeft, App::Managers::S->playerManager->durration,
                0.11);
    EXPECT_LT(*control->Snapshot().playTimeLeft, *playing.playTimeTotal);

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
    EXPECT_FALSE(control->Snapshot().playTimeLeft);
    EXPECT_FALSE(control->Snapshot().playTimeTotal);
    ASSERT_TRUE(sim.RunUntil([&] { return CountLog("Video prepared in ") > opened; }, kFrames));

    // Stop: held where it is, behind the main menu (what that means is HoldsTheClip...'s).
    ASSERT_TRUE(sim.RunUntil([&] { return control->Snapshot().mode == Mode::Playing; }, kFrames));
    control->Stop();
    EXPECT_EQ(control->Snapshot().mode, Mode::Menus);
    EXPECT_EQ(control->Snapshot().menu, "MAINMENU");
    EXPECT_TRUE(control->Snapshot().held);
    EXPECT_TRUE(sim.IsShown("CategoryButtons"));
    EXPECT_EQ(App::Managers::S->playerManager->Pause(), true);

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
    std::vector<std::string> notices;
    control->onNotice.AddListener([&](const std::string& line) { notices.push_back(line); });
    service.Stop();
    control->Next();
    const std::string unreachable =
        "Can't reach the service at 127.0.0.1:" + std::to_string(port) + " (connection refused).";
    ASSERT_TRUE(RunUntilStatus("Can't reach the service at "));
    EXPECT_EQ(Status(), unreachable + " Trying again in 1 s.");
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
    EXPECT_EQ(Status(), unreachable + " Trying again in 8 s.");
    EXPECT_TRUE(notices.empty());
    // Each failed step is logged as the managers have it, and only those.
    EXPECT_EQ(CountLog("Exception: "), failures.size());

    PlokSample::SampleServiceOptions again;
    again.listen = "127.0.0.1:" + std::to_string(port);
    PlokSample::SampleService back(PlokTest::WithSampleMedia(again));
    back.Start();
    const auto prepared = CountLog("Video prepared in ");
    ASSERT_TRUE(sim.RunUntil([&] { return CountLog("Video prepared in ") > prepared; }, 12 * kFps));
    EXPECT_EQ(Status(), "");
    EXPECT_FALSE(control->Snapshot().retryPending);
    // Once, for a log that keeps it (headless, standard error).
    EXPECT_EQ(notices, std::vector<std::string>{"The service at 127.0.0.1:" + std::to_string(port) +
                                                " answers again."});
    ASSERT_TRUE(sim.RunUntil([&] { return control->Snapshot().mode == Mode::Playing; }, kFrames));

    // After a clip played, the next outage starts again at 1 s; a key tries at once.
    back.Stop();
    control->Next();
    ASSERT_TRUE(RunUntilStatus("Can't reach the service at "));
    EXPECT_EQ(Status(), unreachable + " Trying again in 1 s.");
    const auto failed = CountLog("Exception: ");
    control->RetryNow();
    EXPECT_FALSE(control->Snapshot().retryPending);
    ASSERT_TRUE(sim.RunUntil([&] { return CountLog("Exception: ") > failed; }, 5));
    EXPECT_EQ(Status(), unreachable + " Trying again in 2 s.");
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
        auto& c = AppTest::BuildChannel(local, server.HostPort(), {},
                                        App::SceneSettings().advertInterval);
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

// The channel on the sim platform against a service of the test's own, for tests that need
// several of them, or settings of their own.
struct Rig {
    explicit Rig(const std::string& host, float advertInterval = 1e6f,
                 App::ChannelControl::Options options = {},
                 const std::function<void(Engine::Sim::SimPlatform&)>& configure = {})
        : sim(configure),
          control(&AppTest::BuildChannel(sim, host, std::move(options), advertInterval)) {
        sim.Step();
    }
    void StartTagFeed(const std::string& tag) { AppTest::StartTagFeed(sim, tag); }
    bool RunUntilMode(Mode mode, int frames = kFrames) {
        return sim.RunUntil([&] { return control->Snapshot().mode == mode; }, frames);
    }
    // A clip on screen whose countdown has run for a while.
    bool RunUntilCounting() {
        return sim.RunUntil(
            [&] {
                const auto& s = control->Snapshot();
                return s.mode == Mode::Playing && s.playTimeLeft && s.playTimeTotal &&
                       *s.playTimeLeft < *s.playTimeTotal - 0.5f;
            },
            kFrames);
    }
    App::PlayerManager& Player() { return *App::Managers::S->playerManager; }
    App::PloksManager& Ploks() { return *App::Managers::S->ploksManager; }
    bool VideoPlays() { return sim.platform.media.Videos().back()->playing; }
    std::size_t Count(std::string_view prefix) {
        auto log = sim.Log();
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](auto& line) { return line.rfind(prefix, 0) == 0; }));
    }

    Engine::Sim::Simulation sim;
    App::ChannelControl* control = nullptr;
};

std::size_t TimelineRequests(const PlokSample::SampleService& service) {
    std::size_t n = 0;
    for (const auto& r : service.Requests()) n += r.target.rfind("/api/v2/timeline", 0) == 0;
    return n;
}

// Esc, the bus's Stop and the Stop media key (all Stop), and the pause panel's own way back:
// the clip stays where it is behind the main menu, video paused, countdown held, no next step
// and so no advert, for longer than the clip's whole play time; Play goes on from there.
TEST(ChannelHold, StopHoldsTheClipWhereItIsAndPlayGoesOnFromThere) {
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    struct Case {
        const char* what;
        void (*stop)(Rig&);
    };
    const Case cases[] = {
        {"Stop while a clip plays", [](Rig& r) { r.control->Stop(); }},
        {"Stop from the pause panel",
         [](Rig& r) {
             r.control->Pause();
             r.control->Stop();
         }},
        {"the pause panel's Main menu",
         [](Rig& r) {
             ASSERT_TRUE(r.sim.Click("PauseButton"));
             ASSERT_TRUE(r.sim.Click("PauseMenuButton"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An advert would be due at the next step.
        Rig rig(service.HostPort(), 20.0f);
        rig.StartTagFeed("cats");
        ASSERT_TRUE(rig.RunUntilCounting());
        c.stop(rig);
        const State held = rig.control->Snapshot();
        EXPECT_EQ(held.mode, Mode::Menus);
        EXPECT_EQ(held.menu, "MAINMENU");
        EXPECT_TRUE(held.held);
        ASSERT_TRUE(held.clip);
        ASSERT_TRUE(held.playTimeLeft);
        EXPECT_EQ(*held.playTimeLeft, rig.Player().durration);
        const float left = rig.Player().durration;
        const std::size_t steps = TimelineRequests(service);
        const std::size_t opened = rig.Count("Video prepared in ");

        rig.sim.RunFrames(30 * kFps);
        EXPECT_FALSE(rig.VideoPlays());
        EXPECT_EQ(rig.Player().durration, left) << "the countdown went on";
        EXPECT_EQ(rig.control->Snapshot(), held);
        EXPECT_EQ(TimelineRequests(service), steps) << "a next step";
        EXPECT_EQ(rig.Count("Video prepared in "), opened);
        EXPECT_EQ(rig.Count("showedagain"), 0u) << "an advert";

        rig.control->Play();
        EXPECT_EQ(rig.control->Snapshot().mode, Mode::Playing);
        EXPECT_FALSE(rig.control->Snapshot().held);
        EXPECT_EQ(rig.control->Snapshot().clip, held.clip);
        EXPECT_TRUE(rig.VideoPlays());
        rig.sim.RunFrames(10);
        EXPECT_LT(rig.Player().durration, left);
    }
}

// A page on its way when Stop comes brings a clip that waits unstarted, also past the steps that
// the refused answers before it start over.
TEST(ChannelHold, StopBetweenClipsHoldsTheClipThatThePageBrings) {
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    Rig rig(service.HostPort());
    rig.StartTagFeed("cats");
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    service.AddFault({"/api/v2/timeline", PlokSample::FaultKind::Status, 503,
                      std::chrono::milliseconds(300), 2});
    rig.control->Next();
    EXPECT_EQ(rig.control->Snapshot().mode, Mode::Noise);
    rig.control->Stop();
    EXPECT_TRUE(rig.control->Snapshot().held);
    const std::size_t opened = rig.Count("Video prepared in ");
    ASSERT_TRUE(
        rig.sim.RunUntil([&] { return rig.Count("Video prepared in ") > opened; }, kFrames));
    const std::size_t steps = TimelineRequests(service);
    EXPECT_EQ(steps, 4u) << "two refused, then the page";
    rig.sim.RunFrames(15 * kFps);
    EXPECT_FALSE(rig.VideoPlays());
    EXPECT_FALSE(rig.sim.IsShown("VideoMonitor"));
    EXPECT_EQ(TimelineRequests(service), steps);
    EXPECT_EQ(rig.control->Snapshot().mode, Mode::Menus);

    rig.control->PlayPause();
    EXPECT_TRUE(rig.VideoPlays());
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
}

// In the menus Play resumes what Stop held, from any menu; with nothing held, the main menu
// starts the feed played last (the tag feed before anything played) and a feed menu its feed.
// Next goes on from behind the menus too, but not from nothing; another feed's Play ends the
// hold.
TEST(ChannelHold, PlayInTheMenusResumesWhatIsHeldElseStartsAFeed) {
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    auto requested = [&](std::size_t from, const std::string& prefix) {
        const auto requests = service.Requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            if (requests[i].target.rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    {
        Rig rig(service.HostPort());
        ASSERT_TRUE(rig.sim.Click("FreshButton"));
        rig.control->Play();
        ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
        EXPECT_TRUE(requested(0, "/api/v2/timeline/explore/newest?"));
    }
    Rig rig(service.HostPort());
    std::size_t before = service.Requests().size();
    rig.control->Next();
    rig.sim.RunFrames(2);
    EXPECT_EQ(service.Requests().size(), before) << "Next with nothing to go on from";
    EXPECT_EQ(rig.control->Snapshot().mode, Mode::Menus);
    rig.control->Play();
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    EXPECT_TRUE(requested(before, "/api/v2/timeline/tag/memes?"));

    // Held, then a feed menu is looked at: Play still resumes the clip that was held.
    rig.control->Stop();
    const auto clip = rig.control->Snapshot().clip;
    ASSERT_TRUE(rig.sim.Click("FreshButton"));
    EXPECT_TRUE(rig.control->Snapshot().held);
    rig.control->PlayPause();
    EXPECT_EQ(rig.control->Snapshot().mode, Mode::Playing);
    EXPECT_EQ(rig.control->Snapshot().clip, clip);
    EXPECT_TRUE(rig.VideoPlays());

    // Next from behind the menus: the next clip of the feed that was held.
    rig.control->Stop();
    const int position = rig.Ploks().plokNum;
    rig.control->Next();
    EXPECT_EQ(rig.Ploks().plokNum, position + 1);
    EXPECT_EQ(rig.control->Snapshot().menu, "NOMENU");
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    EXPECT_NE(rig.control->Snapshot().clip, clip);

    // Another feed played from the menus: the held clip goes, and nothing waits any more.
    rig.control->Stop();
    before = service.Requests().size();
    ASSERT_TRUE(rig.sim.Click("PlokOfTheDayButton"));
    ASSERT_TRUE(rig.sim.Click("PlayButton"));
    EXPECT_FALSE(rig.control->Snapshot().held);
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    EXPECT_TRUE(rig.VideoPlays());
    EXPECT_TRUE(requested(before, "/api/v2/timeline/explore/plok_of_the_day?"));
}

// As a phone's interstitial stops the app under it: the clip that the step brings waits until
// the advert is closed, and a Stop under the advert still holds once it is.
TEST(ChannelHold, AnAdvertHoldsTheClipUnderItUntilItIsClosed) {
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    for (bool stopUnder : {false, true}) {
        SCOPED_TRACE(stopUnder ? "stopped under the advert" : "closed");
        Rig rig(service.HostPort(), 2.0f);
        rig.StartTagFeed("cats");
        ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
        rig.sim.RunFrames(3 * kFps);
        const std::size_t opened = rig.Count("Video prepared in ");
        rig.control->Next();  // an advert is due
        ASSERT_EQ(rig.Count("ads"), 1u);
        EXPECT_EQ(rig.control->Snapshot().mode, Mode::Advert);
        ASSERT_TRUE(
            rig.sim.RunUntil([&] { return rig.Count("Video prepared in ") > opened; }, kFrames));
        const std::size_t steps = TimelineRequests(service);
        rig.sim.RunFrames(15 * kFps);
        EXPECT_EQ(rig.control->Snapshot().mode, Mode::Advert);
        EXPECT_FALSE(rig.VideoPlays());
        EXPECT_FALSE(rig.sim.IsShown("VideoMonitor"));
        EXPECT_EQ(TimelineRequests(service), steps);
        if (stopUnder) rig.control->Stop();

        rig.sim.platform.adverts.CompleteInterstitial("", "");
        if (stopUnder) {
            EXPECT_EQ(rig.control->Snapshot().mode, Mode::Menus);
            EXPECT_TRUE(rig.control->Snapshot().held);
            rig.sim.RunFrames(kFps);
            EXPECT_FALSE(rig.VideoPlays());
            rig.control->Play();
        }
        EXPECT_TRUE(rig.VideoPlays());
        ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    }
}

// A network with nothing loaded shows nothing, and nothing is held.
TEST(ChannelHold, AnAdvertThatDoesNotShowHoldsNothing) {
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    Rig rig(service.HostPort(), 2.0f, {},
            [](Engine::Sim::SimPlatform& p) { p.adverts.showsInterstitial = false; });
    rig.StartTagFeed("cats");
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    rig.sim.RunFrames(3 * kFps);
    rig.control->Next();
    ASSERT_EQ(rig.Count("ads"), 1u);
    EXPECT_EQ(rig.control->Snapshot().mode, Mode::Noise);
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    EXPECT_TRUE(rig.VideoPlays());
}

// One page that cannot be read, an empty answer, a connection dropped, a request that cannot be
// made: each is tried again after 1 s, then 2 s, with a line for people, and the channel plays
// on once the service answers; the managers log each failed step as always.
TEST(ChannelRetry, AFailedFetchOfAnyKindIsTriedAgainOnTheSameSchedule) {
    using PlokSample::FaultKind;
    struct Case {
        const char* what;
        std::optional<FaultKind> fault;
        const char* tag;
        std::string line;  // before " Trying again in N s."
    };
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    const std::string host = service.HostPort();
    const Case cases[] = {
        {"malformed", FaultKind::MalformedBody, "cats",
         "The service sent a page that can't be read."},
        {"empty", FaultKind::EmptyBody, "cats", "The service sent an empty page."},
        {"dropped", FaultKind::DropConnection, "cats",
         "Can't reach the service at " + host + " (it closed the connection)."},
        {"blank tag", std::nullopt, "   ", "Can't ask for tag “   ”: a tag can't be blank."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault) service.AddFault({"/api/v2/timeline", *c.fault, 200, {}, 2});
        Rig rig(host);
        std::vector<std::pair<std::uint64_t, std::string>> lines;
        rig.control->onChange.AddListener([&](const State& state) {
            if (!state.status.empty() && (lines.empty() || lines.back().second != state.status)) {
                lines.emplace_back(rig.sim.engine.Time().FrameCount(), state.status);
            }
        });
        rig.StartTagFeed(c.tag);
        ASSERT_TRUE(rig.sim.RunUntil([&] { return lines.size() >= 2; }, 5 * kFps));
        EXPECT_EQ(lines[0].second, c.line + " Trying again in 1 s.");
        EXPECT_EQ(lines[1].second, c.line + " Trying again in 2 s.");
        const double seconds = double(lines[1].first - lines[0].first) / kFps;
        EXPECT_GE(seconds, 1.0);
        EXPECT_LE(seconds, 1.2);
        EXPECT_EQ(rig.Count("Exception: "), 2u);
        if (!c.fault) continue;  // a blank tag fails at every try
        ASSERT_TRUE(rig.RunUntilMode(Mode::Playing, 4 * kFps));
        EXPECT_EQ(rig.control->Snapshot().status, "");
    }
}

TEST(ChannelRetry, TransportFailuresAreToldInShortWords) {
    const struct {
        const char* message;
        const char* words;
    } cases[] = {
        {"Couldn't connect to server: Failed to connect to 127.0.0.1 port 18777 after 0 ms: "
         "Couldn't connect to server",
         "connection refused"},
        {"Couldn't connect to server: Failed to connect to h port 80 after 3001 ms: No route to "
         "host",
         "no route to the host"},
        {"Couldn't resolve host name: Could not resolve host: nowhere.invalid", "host not found"},
        {"Timeout was reached: Connection timed out after 10001 milliseconds", "no answer in time"},
        {"The request did not complete within its deadline of 60 s", "no answer in time"},
        {"Server returned nothing (no headers, no data): Empty reply from server",
         "it closed the connection"},
        {"Failure when receiving data from the peer: Recv failure: Connection reset by peer",
         "connection lost"},
        {"SSL peer certificate or SSH remote key was not OK: SSL certificate problem: self-signed "
         "certificate",
         "certificate not trusted"},
        {"The answer's body is larger than the limit of 16 MiB", "answer too large"},
        {"The answer's Content-Length is not a length: \"x\"", "broken answer"},
        {"something else entirely", "network failure"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(App::ServiceHealth::TransportWords(c.message), c.words) << c.message;
    }
}

// ← and the bus's Previous play the clip shown before again, and the one before that, back
// through the last fifty; the managers' own history stays as it was. The loop then goes on
// from where it stood, its position never moved for it.
TEST(ChannelHistory, PreviousGoesBackThroughTheLastFiftyClipsAndTheLoopGoesOnFromWhereItWas) {
    PlokTest::RecordingServer server;
    server.SetDefaultAnswer(PlokTest::Answer(200, PlokTest::PageOfClips(1, 25, 3)));
    Rig rig(server.HostPort());
    EXPECT_FALSE(rig.control->Snapshot().canGoPrevious);
    rig.StartTagFeed("memes");
    auto id = [&] { return rig.control->Snapshot().clip->id; };
    auto position = [&] { return std::pair<int, int>{rig.Ploks().pageNum, rig.Ploks().plokNum}; };
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    EXPECT_FALSE(rig.control->Snapshot().canGoPrevious) << "nothing before the first";
    for (int i = 0; i < 3; ++i) {
        rig.control->Next();
        ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    }
    ASSERT_EQ(id(), 5) << "positions 2 to 5 of the page";
    EXPECT_TRUE(rig.control->Snapshot().canGoPrevious);

    const auto where = position();
    const std::size_t steps = server.RequestCount();
    for (std::int64_t expected : {4, 3, 2}) {
        rig.control->Previous();
        ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
        EXPECT_EQ(id(), expected);
        EXPECT_TRUE(rig.VideoPlays());
    }
    EXPECT_FALSE(rig.control->Snapshot().canGoPrevious) << "before the first";
    rig.control->Previous();
    EXPECT_EQ(id(), 2);
    EXPECT_EQ(server.RequestCount(), steps) << "a step for a clip played again";
    EXPECT_EQ(position(), where);

    // Its play time run out, the loop goes on after the clip that was on screen before ←.
    const std::size_t prepared = rig.Count("Video prepared in ");
    ASSERT_TRUE(
        rig.sim.RunUntil([&] { return rig.Count("Video prepared in ") > prepared; }, 20 * kFps));
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    EXPECT_EQ(id(), 6);
    EXPECT_EQ(position(), (std::pair<int, int>{where.first, where.second + 1}));

    // Between clips, when a page could not be read, ← plays the clip that just went, and the
    // pending retry waits for that clip's end.
    server.Enqueue(PlokTest::Answer(200, "not a page"));
    rig.control->Next();
    ASSERT_TRUE(rig.sim.RunUntil([&] { return rig.control->Snapshot().retryPending; }, kFrames));
    EXPECT_TRUE(rig.control->Snapshot().canGoPrevious);
    rig.control->Previous();
    ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    EXPECT_EQ(id(), 6);
    EXPECT_FALSE(rig.control->Snapshot().retryPending);
    rig.sim.RunFrames(3 * kFps);
    EXPECT_EQ(id(), 6);

    // Sixty clips on, fifty of them can be gone back through, and no more.
    for (int i = 0; i < 60; ++i) {
        rig.control->Next();
        ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    }
    int back = 0;
    while (rig.control->Snapshot().canGoPrevious && back < 100) {
        rig.control->Previous();
        ++back;
    }
    EXPECT_EQ(back, static_cast<int>(App::ChannelControl::HistorySize) - 1);
    EXPECT_TRUE(rig.Ploks().history.empty());
}

}  // namespace

namespace {

// The feed played last is kept between runs, and the next run starts from it: its main menu
// says which it was, its feed menus show its tag and order, and Play plays it.
TEST(ChannelMemory, TheFeedPlayedLastIsKeptForTheNextRun) {
    PlokSample::SampleService service(PlokTest::WithSampleMedia());
    service.Start();
    const PlokTest::TempDir temp;
    const std::filesystem::path& dir = temp.Path();
    App::ChannelControl::Options options;
    options.feedMemory = dir / "state" / "plok" / "plok-channel-feed";
    {
        Rig rig(service.HostPort(), 1e6f, options);
        EXPECT_EQ(
            rig.sim.engine.GetWorld().Find("LastFeedText")->GetComponent<Engine::Text>()->text,
            "Space plays tag “memes”.");
        ASSERT_TRUE(rig.sim.Click("TagButton"));
        ASSERT_TRUE(rig.sim.Type("TagField", "Cats"));
        ASSERT_TRUE(rig.sim.SetToggle("RandomToggle", true));
        EXPECT_FALSE(std::filesystem::exists(options.feedMemory)) << "kept before it played";
        ASSERT_TRUE(rig.sim.Click("PlayButton"));
        ASSERT_TRUE(rig.RunUntilMode(Mode::Playing));
    }
    EXPECT_EQ(App::ReadFeedChoice(options.feedMemory),
              (App::FeedChoice{App::Category::tag, "cats", true}));
    EXPECT_EQ(std::filesystem::status(options.feedMemory.parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    Rig again(service.HostPort(), 1e6f, options);
    EXPECT_TRUE(again.sim.IsShown("LastFeedText"));
    EXPECT_EQ(again.sim.engine.GetWorld().Find("LastFeedText")->GetComponent<Engine::Text>()->text,
              "Last watched: tag “cats”, in random order. Space plays it.");
    ASSERT_TRUE(again.sim.Click("TagButton"));
    EXPECT_FALSE(again.sim.IsShown("LastFeedText"));
    EXPECT_EQ(
        again.sim.engine.GetWorld().Find("TagField")->GetComponent<Engine::InputField>()->text,
        "cats");
    EXPECT_EQ(again.Ploks().teg(), "cats");
    EXPECT_TRUE(again.Ploks().isRandom());
    ASSERT_TRUE(again.sim.Click("MenuButton"));
    const std::size_t before = service.Requests().size();
    again.control->Play();
    ASSERT_TRUE(again.RunUntilMode(Mode::Playing));
    EXPECT_EQ(service.Requests()[before].target.rfind("/api/v2/timeline/tag/cats?", 0), 0u);
}

TEST(ChannelMemory, AKeptFileIsReadDefensively) {
    const PlokTest::TempDir temp;
    const std::filesystem::path& dir = temp.Path();
    const auto file = dir / "plok-channel-feed";
    using App::Category;
    using App::FeedChoice;
    const struct {
        const char* what;
        std::string text;
        std::optional<FeedChoice> read;
    } cases[] = {
        {"as written", "# kept\nfeed=fresh\ntag=dogs\nrandom=1\n",
         FeedChoice{Category::fresh, "dogs", true}},
        {"no feed kind", "tag=dogs\nrandom=1\n", std::nullopt},
        {"an unknown feed kind", "feed=hot\n", std::nullopt},
        {"line ends of another system, unknown keys", "feed=ploksoftheday\r\nvolume=3\r\n",
         FeedChoice{Category::ploksoftheday, "", false}},
        {"a tag with a control character", "feed=tag\ntag=a\x1b[2Jb\n",
         FeedChoice{Category::tag, "", false}},
        {"a tag too long", "feed=tag\ntag=" + std::string(300, 'x') + "\n",
         FeedChoice{Category::tag, "", false}},
        {"no line end at the end, a later key wins", "feed=tag\nfeed=random\nrandom=yes",
         FeedChoice{Category::random, "", false}},
        {"larger than a state file", "feed=tag\n#" + std::string(5000, ' ') + "\n", std::nullopt},
        {"binary", std::string("\0\xff\0feed=tag", 11), std::nullopt},
    };
    for (const auto& c : cases) {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        EXPECT_EQ(App::ReadFeedChoice(file), c.read) << c.what;
    }
    EXPECT_EQ(App::ReadFeedChoice(dir / "missing"), std::nullopt);
    EXPECT_EQ(App::ReadFeedChoice(dir), std::nullopt) << "a folder";

    // Written whole over the old file; a tag the file cannot hold is left out.
    App::WriteFeedChoice(file, {Category::tag, "line\nbreak", false});
    EXPECT_EQ(App::ReadFeedChoice(file), (FeedChoice{Category::tag, "", false}));
    App::WriteFeedChoice(file, {Category::tag, "café", true});
    EXPECT_EQ(App::ReadFeedChoice(file), (FeedChoice{Category::tag, "café", true}));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    // A folder that cannot be made: a failure, and the old file as it was.
    EXPECT_THROW(App::WriteFeedChoice(file / "below", {}), std::system_error);
    EXPECT_EQ(App::ReadFeedChoice(file), (FeedChoice{Category::tag, "café", true}));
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
