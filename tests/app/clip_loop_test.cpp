// The clip loop end to end on the sim platform, against the sample service on loopback: feed and
// paging, playback, start-over paths, adverts, sharing and download, frame by frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include "api_client/plok_service.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/services.h"
#include "app/system.h"
#include "app/ui.h"
#include "async/sync_wait.h"
#include "engine/sim/simulation.h"
#include "engine/text.h"
#include "service/sample_service.h"
#include "tests/support/recording_server.h"

namespace {

using Lines = std::vector<std::string>;
using PlokApi::Model::Plok;
using PlokApi::Model::Timeline;

// RunUntil takes this as its frame limit. One clip with a play time of 10 needs about 200 frames,
// so a test that plays through longer clips passes its own bound.
constexpr int kFrames = 400;  // a generous bound for anything that takes a few frames

// Hands the same service back after starting it, so that Build can start it and read its HostPort
// within one expression.
PlokSample::SampleService& Started(PlokSample::SampleService& service) {
    service.Start();
    return service;
}

// Each test gets its own service, storage directory and simulation. Build makes the scene, the
// helpers press its buttons or write into its managers, and the results are read back from what
// the service received, from the calls recorded by the platform and from the log.
class ClipLoop : public testing::Test {
protected:
    // The process id and the test name keep test processes that run side by side out of each
    // other's directories. Clearing the directory here as well as in the destructor removes what a
    // crashed run with the same id left behind.
    ClipLoop()
        : storage(std::filesystem::path(testing::TempDir()) /
                  ("plok_downloads_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name())),
          sim([this](Engine::Sim::SimPlatform& p) { p.sharedStorageRoot = storage; }) {
        std::filesystem::remove_all(storage);
    }
    ~ClipLoop() override { std::filesystem::remove_all(storage); }

    // The scene on the sample service (or `host`), started.
    void Build(float advertInterval = 1000.0f, std::string host = "") {
        // With a `host` given, the sample service is not started, so Page has nothing to talk to
        // in those tests. The long default interval keeps adverts out of the tests that are not
        // about them.
        App::SceneSettings settings;
        settings.advertInterval = advertInterval;
        settings.serviceHost = host.empty() ? Started(service).HostPort() : host;
        App::BuildMainScene(sim.engine, settings);
        sim.Step();
    }

    // The registry is reached through a static pointer, so every test calls Build, directly or
    // through Serve, before it uses these accessors.
    App::Managers& Registry() { return *App::Managers::S; }
    App::PloksManager& Ploks() { return *Registry().ploksManager; }
    App::PlayerManager& Player() { return *Registry().playerManager; }
    App::SystemManager& System() { return *Registry().systemManager; }

    // A failed ASSERT leaves only this helper, not the test that called it; the test then fails at
    // its own next assertion. An empty tag leaves the field untouched instead of typing nothing
    // into it.
    void StartTagFeed(const std::string& tag) {
        ASSERT_TRUE(sim.Click("TagButton"));
        if (!tag.empty()) {
            ASSERT_TRUE(sim.Type("TagField", tag));
        }
        ASSERT_TRUE(sim.Click("PlayButton"));
    }

    // The page as the app fetches it, fetched beside the app.
    std::shared_ptr<Timeline> Page(const std::string& tag, int page) {
        // Away from the engine's executor, which only the frame loop drains.
        Async::ScopedCurrentExecutor noExecutor(nullptr);
        // The service records this request like those of the app. Tests therefore read
        // TimelineTargets before they call Page, clear the requests afterwards, or look only at
        // the last targets.
        PlokApi::PlokService client(std::string(""), service.HostPort());
        return Async::SyncWait(
            client.Timelines()->GetTagFeedTimelineAsync(tag, page, 25, "newest_popular"));
    }

    // Dereferences the share version and its URL unchecked, so it is only for clips known to have
    // both. Tests that cannot know this check the two first.
    static std::string ShareUrl(const Plok& clip) { return *clip.FileVersions->share->Url; }

    // Keeps the order in which the service received the requests, which lets tests compare whole
    // sequences and look at the last one.
    Lines TimelineTargets() {
        Lines targets;
        for (const auto& r : service.Requests()) {
            if (r.target.rfind("/api/v2/timeline", 0) == 0) targets.push_back(r.target);
        }
        return targets;
    }

    // The URLs handed to the video control, in order, including clips that were opened but never
    // started.
    Lines Opened() {
        Lines urls;
        for (const auto& call : sim.Calls("video")) {
            if (call.rfind("Open ", 0) == 0) urls.push_back(call.substr(5, call.find(' ', 5) - 5));
        }
        return urls;
    }

    // Compares only the start of each line, because several log lines end in a measured value such
    // as a time.
    std::size_t CountLog(std::string_view prefix) {
        auto log = sim.Log();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(),
                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    // Counts from the start of the test and not from this call: a test that has seen one clip must
    // ask for 2 to wait for the next. The line is logged when preparation ends, also for a paused
    // clip that does not start.
    bool RunUntilPlaying(std::size_t clips) {
        return sim.RunUntil([&] { return CountLog("Video prepared in ") >= clips; }, kFrames);
    }

    // The tag has to be given as it appears on the wire, in lower case and percent-encoded: "cats"
    // for a typed "Cats", "no%20such%20tag" for a tag with spaces.
    std::string TagTarget(const std::string& tag, int page) {
        return "/api/v2/timeline/tag/" + tag + "?page=" + std::to_string(page) +
               "&per_page=25&order_by=newest_popular";
    }

    // The order of these members matters. `storage` is set before `sim`, whose setup function
    // reads it, and `sim` is destroyed first, while the service and the path it refers to still
    // exist.
    PlokSample::SampleService service;
    std::filesystem::path storage;
    Engine::Sim::Simulation sim;
};

TEST_F(ClipLoop, AFreshTagFeedPlaysTheSecondClipOfPageOneWithItsTitle) {
    Build();
    StartTagFeed("Cats");
    ASSERT_TRUE(RunUntilPlaying(1));
    EXPECT_EQ(TimelineTargets(), Lines{TagTarget("cats", 1)});
    auto page = Page("cats", 1);
    EXPECT_EQ(Opened(), Lines{ShareUrl(*page->Ploks->at(1))});
    // plokNum counts from one, so the clip on screen is the one at index plokNum - 1: 2 here
    // stands for index 1.
    EXPECT_EQ(Ploks().plokNum, 2);
    EXPECT_EQ(Ploks().plokNow->Id, page->Ploks->at(1)->Id);
    EXPECT_EQ(Registry().uIManager->TitleText->text, *page->Ploks->at(1)->Title);

    // The noise screen shows while the page comes; one frame after playing the video shows.
    ASSERT_TRUE(sim.RunUntil([&] { return sim.IsShown("VideoMonitor"); }, kFrames));
    EXPECT_FALSE(sim.IsShown("TvNoiseMonitor"));
    EXPECT_EQ(Player().status, App::ePlayerManagerStatus::playing);
    auto log = sim.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "PlokApi.Model.Timeline"), log.end());
}

// With nothing typed into the field, the play button still leads to a request, and the tag in it
// is "memes".
TEST_F(ClipLoop, AnEmptyTagIsTheMemesFeed) {
    Build();
    StartTagFeed("");
    ASSERT_TRUE(RunUntilPlaying(1));
    EXPECT_EQ(TimelineTargets(), Lines{TagTarget("memes", 1)});
}

TEST_F(ClipLoop, ClipAfterClipPlaysByItselfInOrder) {
    Build();
    StartTagFeed("memes");
    ASSERT_TRUE(RunUntilPlaying(3));
    auto page = Page("memes", 1);
    Lines expected;
    for (int i = 1; i <= 3; ++i) {
        // A clip without a share URL is passed over by the loop, so it must not be expected here
        // either.
        if (page->Ploks->at(i)->FileVersions->share &&
            page->Ploks->at(i)->FileVersions->share->Url) {
            expected.push_back(ShareUrl(*page->Ploks->at(i)));
        }
    }
    Lines opened = Opened();
    // If one of the three clips was passed over, `expected` holds two URLs while three were
    // opened, and the extra one is cut off. The list is never lengthened, so too few opened clips
    // still fail the comparison.
    opened.resize(std::min(opened.size(), expected.size()));
    EXPECT_EQ(opened, expected);
}

TEST_F(ClipLoop, TheEndOfAPageMovesToTheNextPageAndTheLastPageWrapsToTheFirst) {
    Build();
    StartTagFeed("memes");
    ASSERT_TRUE(RunUntilPlaying(1));
    auto last = Page("memes", 1);
    // As if the last clip of page 1 had played: the next step ends the page.
    Ploks().plokNum = Ploks().totalPloks;
    // The step moves the position one past the clips of page 1. That page is fetched again, found
    // to be at its end, and the loop goes on to page 2 with position 1, which is index 0.
    System().ShowNewPlok();
    ASSERT_TRUE(RunUntilPlaying(2));
    EXPECT_EQ(CountLog("ploks end"), 1u);
    EXPECT_EQ(TimelineTargets().back(), TagTarget("memes", 2));
    EXPECT_EQ(Opened().back(), ShareUrl(*Page("memes", 2)->Ploks->at(0)));
    EXPECT_EQ(Ploks().pageNum, 2);
    EXPECT_EQ(Ploks().plokNum, 1);

    const int pages = Ploks().totalPages;
    // The loop now stands on page 2. The last page has to be a different one, or the jump below
    // would change nothing.
    ASSERT_GT(pages, 2);
    Ploks().pageNum = pages;
    // A page is requested with 25 clips at most, so 100 lies past the end of the last page however
    // few clips it holds.
    Ploks().plokNum = 100;
    System().ShowNewPlok();
    ASSERT_TRUE(RunUntilPlaying(3));
    Lines targets = TimelineTargets();
    // One step sends two requests: one for the last page, which turns out to be at its end, and
    // one for page 1, where the wrap leads.
    EXPECT_EQ(targets[targets.size() - 2], TagTarget("memes", pages));
    EXPECT_EQ(targets.back(), TagTarget("memes", 1));
    // `last` holds page 1 as it was fetched at the start of the test, and the wrap begins with its
    // first clip.
    EXPECT_EQ(Opened().back(), ShareUrl(*last->Ploks->at(0)));
}

// With no clips, any position is past the end, so each answer leads straight to the next fetch.
// The page number stays at 1 throughout.
TEST_F(ClipLoop, AFeedWithoutClipsKeepsFetchingUntilTheTagChanges) {
    Build();
    StartTagFeed("no such tag");
    sim.RunFrames(10);
    std::size_t fetched = TimelineTargets().size();
    EXPECT_GE(fetched, 5u);
    EXPECT_EQ(CountLog("Video prepared in "), 0u);
    // The newest request may still be waiting for its answer, so the log can be one "ploks end"
    // behind the number of requests.
    EXPECT_GE(CountLog("ploks end"), fetched - 1);
    for (const auto& target : TimelineTargets()) EXPECT_EQ(target, TagTarget("no%20such%20tag", 1));

    // No StartLoop is needed: the loop is still fetching, and the next start-over picks up the new
    // tag.
    Ploks().teg("cats");
    ASSERT_TRUE(RunUntilPlaying(1));
    EXPECT_EQ(TimelineTargets().back().rfind("/api/v2/timeline/tag/cats?", 0), 0u);
}

TEST_F(ClipLoop, AClipWithoutAShareableUrlIsPassedOver) {
    Build();
    // Find a clip without a share URL that has a playable one after it on the same page.
    int skipped = -1;
    std::shared_ptr<Timeline> page;
    for (int p = 1; p <= 5 && skipped < 0; ++p) {
        page = Page("memes", p);
        // Written as i + 1 < size() because size() - 1 would wrap round to a huge number on an
        // empty page.
        for (std::size_t i = 0; i + 1 < page->Ploks->size(); ++i) {
            const auto& fv = page->Ploks->at(i)->FileVersions;
            const auto& next = page->Ploks->at(i + 1)->FileVersions;
            if ((!fv->share || !fv->share->Url) && next->share && next->share->Url) {
                skipped = static_cast<int>(i);
                // `break` leaves only the inner loop; the outer one ends because `skipped` is no
                // longer negative. `page` then still holds the page the clip was found on, which
                // the check at the end relies on.
                Ploks().pageNum = p;
                break;
            }
        }
    }
    ASSERT_GE(skipped, 0) << "the catalogue has a memes clip without a share URL";
    const int pageNum = Ploks().pageNum;
    // Drops the requests made by the search above, so that only those of the app are compared
    // below.
    service.ClearRequests();
    ASSERT_TRUE(sim.Click("TagButton"));
    ASSERT_TRUE(sim.Type("TagField", "memes"));
    // The position is written after the tag has been typed and before play is pressed, so that it
    // is the one the first step starts from.
    Ploks().pageNum = pageNum;
    // With `skipped` at 4, the first step moves to position 5, which is index 4 and has no URL.
    // The start-over moves to 6, index 5, and that clip is opened.
    Ploks().plokNum = skipped;  // the next step plays the clip at index `skipped`
    ASSERT_TRUE(sim.Click("PlayButton"));
    ASSERT_TRUE(RunUntilPlaying(1));
    EXPECT_EQ(Opened(), Lines{ShareUrl(*page->Ploks->at(static_cast<std::size_t>(skipped) + 1))});
    // The start-over fetches the page again instead of reusing the one it has, hence the same
    // target twice.
    EXPECT_EQ(TimelineTargets(), Lines(2, TagTarget("memes", pageNum)));
}

// The exception comes before any request is sent. Unlike a refused request, it does not start
// over, so the noise screen stays until StartLoop is called.
TEST_F(ClipLoop, ATagOfBlanksFailsTheFetchAndTheLoopResumesOnStartLoop) {
    Build();
    StartTagFeed("   ");
    sim.RunFrames(5);
    EXPECT_EQ(CountLog("Exception: tagName can't be null or empty"), 1u);
    EXPECT_TRUE(TimelineTargets().empty());
    EXPECT_TRUE(sim.IsShown("TvNoiseMonitor"));
    EXPECT_FALSE(sim.IsShown("VideoMonitor"));
    EXPECT_EQ(System().status, App::eSystemManagerStatus::ready);
    EXPECT_EQ(Ploks().plokNum, 2);  // the position moved on before the fetch

    Ploks().teg("cats");
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(RunUntilPlaying(1));
    // The failed step had already moved the position to 2. The new step makes it 3, which is index
    // 2.
    EXPECT_EQ(Opened(), Lines{ShareUrl(*Page("cats", 1)->Ploks->at(2))});
}

// The last number of the fault limits it to two requests. The position moves to 2 and 3 for the
// refused requests and to 4 for the answered one, so index 3 plays and the clips at 1 and 2 are
// left out.
TEST_F(ClipLoop, ANonSuccessStatusStartsOverAtTheNextPosition) {
    Build();
    service.AddFault({"/api/v2/timeline", PlokSample::FaultKind::Status, 503, {}, 2});
    StartTagFeed("cats");
    ASSERT_TRUE(RunUntilPlaying(1));
    EXPECT_EQ(TimelineTargets().size(), 3u);
    EXPECT_EQ(Ploks().plokNum, 4);
    EXPECT_EQ(Opened(), Lines{ShareUrl(*Page("cats", 1)->Ploks->at(3))});
}

// A start-over is the next step at once, but the answer to its request comes back through the
// frame loop: one request a frame, never a burst within one.
class StartOver : public ClipLoop, public testing::WithParamInterface<bool> {};

// Covers both ways into an endless start-over, a service that refuses and a feed without clips. A
// start-over that did not wait for the frame loop would exceed the upper bound; a loop that gave
// up would miss the lower one.
TEST_P(StartOver, SendsAtMostOneRequestAFrame) {
    const bool refusing = GetParam();
    Build();
    if (refusing) {
        // The fault has to outlast the 53 frames of the test; 1000 refusals are far more than one
        // a frame can use up.
        service.AddFault({"/api/v2/timeline", PlokSample::FaultKind::Status, 503, {}, 1000});
    }
    Ploks().teg(refusing ? "cats" : "nothing");
    Registry().uIManager->StartLoop();
    // Lets the first requests go out before counting starts, so that the start of the loop does
    // not distort the count.
    sim.RunFrames(3);
    const std::size_t requests = TimelineTargets().size();
    constexpr int kRun = 50;
    sim.RunFrames(kRun);
    const std::size_t sent = TimelineTargets().size() - requests;
    // One more than the 50 frames is allowed for a request that falls on the edge of the counted
    // stretch. The lower bound is 25, one request every two frames.
    EXPECT_LE(sent, static_cast<std::size_t>(kRun) + 1);
    EXPECT_GE(sent, static_cast<std::size_t>(kRun) / 2) << "the start-overs stopped";
}

INSTANTIATE_TEST_SUITE_P(RefusingServiceOrEmptyFeed, StartOver, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "ARefusingService" : "AFeedWithoutClips";
                         });

TEST_F(ClipLoop, PagesFromOneHundredOnAreFetchedButNeverPlayed) {
    // A feed of 103 pages, every page full of playable clips.
    PlokTest::RecordingServer scripted;
    std::string clips;
    for (int i = 0; i < 25; ++i) {
        clips += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                 R"(,"duration":"3.5","file_versions":{"share":{"default":"http://v/)" +
                 std::to_string(i) + R"(.mp4"}}})";
    }
    scripted.SetDefaultAnswer(
        PlokTest::Answer(200, R"({"total_pages":103,"ploks":[)" + clips + "]}"));
    Build(1000.0f, scripted.HostPort());
    // The step from position 25 goes to 26, past the 25 clips of page 99, so the loop leaves that
    // page at once.
    Ploks().pageNum = 99;
    Ploks().plokNum = 25;
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(RunUntilPlaying(1));
    Lines pages;
    for (const auto& r : scripted.Requests()) {
        // The first "page=" in the target is the page number itself, since "per_page=" comes
        // later. Skipping its 5 characters and stopping at the next '&' gives "99" for
        // "?page=99&per_page=25".
        auto at = r.target.find("page=");
        pages.push_back(r.target.substr(at + 5, r.target.find('&', at) - at - 5));
    }
    // Pages 100 to 103 hold the same playable clips as page 1, yet only a clip of page 1 is opened
    // after the wrap.
    EXPECT_EQ(pages, (Lines{"99", "100", "101", "102", "103", "1"}));
    EXPECT_EQ(Opened(), Lines{"http://v/0.mp4"});
}

// A scripted feed: one page of clips with the given durations, each with a share URL unless
// its duration is written "no-url".
std::string ScriptedPage(const std::vector<std::string>& durations, int totalPages = 1) {
    std::string clips;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        std::string share = durations[i] == "no-url"
                                ? R"({})"
                                : R"({"default":"http://v/)" + std::to_string(i) + R"(.mp4"})";
        clips += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                 R"(,"permalink":"p)" + std::to_string(i) + R"(","title":"clip )" +
                 std::to_string(i) + R"(","duration":")" + durations[i] +
                 R"(","file_versions":{"share":)" + share + "}}";
    }
    return R"({"total_pages":)" + std::to_string(totalPages) + R"(,"ploks":[)" + clips + "]}";
}

// Runs the loop on clips whose durations the test chooses. The first step plays index 1, so the
// entry at index 0 is mostly just the filler "x".
class ScriptedLoop : public ClipLoop {
protected:
    void Serve(const std::vector<std::string>& durations, float advertInterval = 1000.0f) {
        // The answer must be in place before the loop asks for a page. It is the same for each
        // request, so every fetch sees the same clips.
        scripted.SetDefaultAnswer(PlokTest::Answer(200, ScriptedPage(durations)));
        Build(advertInterval, scripted.HostPort());
        Registry().uIManager->ChooseMenu("NOMENU");  // as the play button leaves it
    }
    // Frames until the playback task is counting down and the video screen shows.
    bool RunUntilVideoShown() {
        return sim.RunUntil([&] { return sim.IsShown("VideoMonitor"); }, kFrames);
    }
    PlokTest::RecordingServer scripted;
};

TEST_F(ScriptedLoop, AClipPlaysForItsPlayTimeCountedDownByATenthPerPass) {
    Serve({"1", "3.5", "5"});
    Registry().uIManager->StartLoop();  // plays clip 1: 3.5 s, a play time of 10
    ASSERT_TRUE(RunUntilVideoShown());
    // Above 9.8 means that fewer than two passes of 0.1 have been taken off when the screen first
    // shows.
    EXPECT_GT(Player().durration, 9.8f);  // 10, less the passes of this frame
    EXPECT_LE(Player().durration, 10.0f);
    // Whatever was open before is stopped and closed before the new clip is opened, and Play comes
    // as a separate call because autoStart is off.
    EXPECT_EQ(sim.Calls("video"),
              (Lines{"Stop", "Close", "Open http://v/1.mp4 autoStart=false loop=true", "Play"}));
    // Each pass takes 0.1 off and waits 0.05 s of real time: about 100 passes, two frames each.
    const std::uint64_t shownAt = sim.engine.Time().FrameCount();
    ASSERT_TRUE(sim.RunUntil([&] { return Opened().size() == 2; }, 1000));
    const std::uint64_t frames = sim.engine.Time().FrameCount() - shownAt;
    // A frame is 0.04 s, so a wait of 0.05 s takes two of them, and 10 / 0.1 = 100 passes make
    // about 200 frames. The margins cover passes made before counting began and the fetch of the
    // next clip.
    EXPECT_GE(frames, 190u);
    EXPECT_LE(frames, 215u);
    EXPECT_EQ(Opened().back(), "http://v/2.mp4");
}

// The clips at index 1 and 2 get no countdown. Even one normal play time would take some 200
// frames, so three clips opened by frame 12 show that both were replaced at once.
TEST_F(ScriptedLoop, AClipOfOneSecondOrLessIsReplacedRightAfterTheScreensSwap) {
    Serve({"x", "1", "0.5", "5"});
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(sim.RunUntil([&] { return Opened().size() == 3; }, kFrames));
    EXPECT_EQ(Opened(), (Lines{"http://v/1.mp4", "http://v/2.mp4", "http://v/3.mp4"}));
    EXPECT_LE(sim.engine.Time().FrameCount(), 12u);
}

// The text "soon" cannot be read as a number. The clip is opened all the same, and the loop goes
// on to index 3 within the usual frame limit.
TEST_F(ScriptedLoop, ADurationThatIsNotANumberDoesNotStopTheChannel) {
    Serve({"x", "soon", "", "5"});
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(sim.RunUntil([&] { return Opened().size() == 3; }, kFrames));
    EXPECT_EQ(Opened().back(), "http://v/3.mp4");
}

TEST_F(ScriptedLoop, AVideoThatIsNotOpenedAtOnceWaitsHalfASecondOfGameTimeOnce) {
    // 100 frames are much longer than the wait of 12.5 frames, so it is the time limit that ends
    // the wait and not the opening of the video.
    sim.platform.media.openDelayFrames = 100;  // still not opened after the wait: goes on anyway
    Serve({"x", "5"});
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(sim.RunUntilLog("Preparing Video", kFrames));
    const std::uint64_t at = sim.engine.Time().FrameCount();
    ASSERT_TRUE(RunUntilPlaying(1));
    const std::uint64_t waited = sim.engine.Time().FrameCount() - at;
    EXPECT_GE(waited, 12u);  // 0.5 s is 12.5 frames
    EXPECT_LE(waited, 14u);
    auto log = sim.Log();
    // The two lines stand next to each other at the end of the log, which shows that the wait was
    // made once and not repeated.
    EXPECT_EQ(log[log.size() - 2], "Preparing Video");
    EXPECT_EQ(log.back().rfind("Video prepared in ", 0), 0u);
}

TEST_F(ScriptedLoop, PausingBeforeTheStartKeepsTheVideoFromStarting) {
    Serve({"x", "5"});
    Registry().uIManager->StartLoop();
    // The pause has to hold through the fetch and the preparation that follow: both still run, but
    // the task then stops short of calling Play.
    Player().Pause(true);  // before the page has even arrived
    ASSERT_TRUE(RunUntilPlaying(1));
    sim.RunFrames(20);
    Lines calls = sim.Calls("video");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Play"), 0);
    EXPECT_FALSE(sim.IsShown("VideoMonitor"));
    EXPECT_EQ(Player().status, App::ePlayerManagerStatus::paused);

    Player().Pause(false);  // plays on the control, and lets the task go on
    ASSERT_TRUE(RunUntilVideoShown());
    calls = sim.Calls("video");
    // One Play comes from Pause(false) itself and one from the playback task, which then reaches
    // its own start.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Play"), 2);
    EXPECT_EQ(Player().status, App::ePlayerManagerStatus::playing);
}

TEST_F(ScriptedLoop, PausingDuringTheCountdownFreezesThePlayTime) {
    Serve({"x", "11"});
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(RunUntilVideoShown());
    sim.RunFrames(20);
    Player().Pause(true);
    // A pass that is already in its wait may still end after the pause; two frames are enough for
    // that before the value is read.
    sim.RunFrames(2);
    const float frozen = Player().durration;
    EXPECT_LT(frozen, 10.0f);
    sim.RunFrames(100);
    // Exact equality is meant: after the pause not a single pass may take its 0.1 off.
    EXPECT_EQ(Player().durration, frozen);
    EXPECT_EQ(sim.Calls("video").back(), "Pause");
    Player().Pause(false);
    sim.RunFrames(10);
    EXPECT_LT(Player().durration, frozen);
}

TEST_F(ScriptedLoop, StopPutsTheNoiseScreenBackAndLeavesPauseAsWritten) {
    Serve({"x", "5"});
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(RunUntilVideoShown());
    Player().Pause(true);
    Player().Stop();
    EXPECT_EQ(Player().status, App::ePlayerManagerStatus::stopped);
    // Stop does not reset the pause flag, so it must be cleared separately before the next clip
    // can start.
    EXPECT_TRUE(Player().Pause());
    EXPECT_FALSE(Ploks().plokNow);
    EXPECT_TRUE(sim.IsShown("TvNoiseMonitor"));
    EXPECT_FALSE(sim.IsShown("VideoMonitor"));
    EXPECT_EQ(System().status, App::eSystemManagerStatus::ready);
    EXPECT_EQ(Player().RunningCoroutineCount(), 0u);
    Lines calls = sim.Calls("video");
    // The iterators come from the named copy `calls`; two separate calls of sim.Calls could return
    // different containers. By now the list holds more than the three entries taken here.
    Lines tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (Lines{"Pause", "Stop", "Close"}));

    // Resuming while nothing plays still plays the control.
    Player().Pause(false);
    EXPECT_EQ(Player().status, App::ePlayerManagerStatus::playing);
    EXPECT_EQ(sim.Calls("video").back(), "Play");
}

// The position moves at the call, the clip is picked when the page arrives. Both calls have moved
// it, from 1 to 2 and then to 3, before either answer is in, so both steps open index 2 and index
// 1 is never played.
TEST_F(ScriptedLoop, TwoStepsAtOnceBothFetchAndBothPlay) {
    Serve({"x", "5", "8", "11"});
    Registry().uIManager->StartLoop();
    Registry().uIManager->StartLoop();
    EXPECT_EQ(Ploks().plokNum, 3);
    ASSERT_TRUE(RunUntilPlaying(2));
    EXPECT_EQ(scripted.RequestCount(), 2u);
    // Each step picks the clip at the position as it is when its page arrives.
    EXPECT_EQ(Opened(), (Lines{"http://v/2.mp4", "http://v/2.mp4"}));
}

TEST_F(ScriptedLoop, WithAnIntervalOfZeroEveryLaterStepRequestsAnAdvert) {
    Serve({"x", "1", "1", "1", "5"}, 0.0f);
    sim.RunFrames(3);
    Registry().uIManager->StartLoop();
    // Four opened clips stand for four steps. The bounds of 3 below leave out the first, which
    // need not ask for an advert.
    ASSERT_TRUE(sim.RunUntil([&] { return Opened().size() == 4; }, kFrames));
    auto calls = sim.Calls("adverts");
    EXPECT_GE(std::count(calls.begin(), calls.end(), "ShowInterstitial"), 3);
    EXPECT_GE(CountLog("showedagain"), 3u);
    EXPECT_GE(CountLog("ads"), 3u);
    EXPECT_EQ(Registry().serviceManager->lastAds > 0.0f, true);
}

TEST_F(ScriptedLoop, WithAnIntervalOf120NoAdvertComesInTheFirst120Seconds) {
    Serve({"x", "15", "15", "15", "15", "15", "15", "15", "15", "15", "15", "15", "15"}, 120.0f);
    Registry().uIManager->StartLoop();
    // Clips of 14 s play until the first step after 120 s.
    ASSERT_TRUE(sim.RunUntil([&] { return CountLog("ads") == 1; }, 25 * 150));
    EXPECT_GT(sim.engine.Time().Time(), 120.0f);
    EXPECT_LT(sim.engine.Time().Time(), 135.0f);
    auto log = sim.Log();
    auto shown = std::find_if(log.begin(), log.end(),
                              [](const std::string& l) { return l.rfind("showedagain", 0) == 0; });
    ASSERT_NE(shown, log.end());
    // "showedagain" is 11 characters long, and the number behind it is the time at which the
    // advert was requested.
    EXPECT_GT(std::stof(shown->substr(11)), 120.0f);
    EXPECT_EQ(*(shown + 1), "ads");

    // Reports the advert as finished, upon which the app must load the next one to have it ready
    // for a later step.
    sim.platform.adverts.CompleteInterstitial("network", "placement");
    EXPECT_EQ(sim.Log().back(), "Ad Loading");
    EXPECT_EQ(sim.Calls("adverts").back(), "LoadInterstitial");
}

TEST_F(ScriptedLoop, ShareAndOpenHandTheClipsPageLinkOnAndDoNothingBetweenClips) {
    Serve({"x", "5"});
    // No clip has been fetched yet, so all three calls must return without reaching the platform,
    // not even to ask for the permission.
    Registry().serviceManager->Share();
    Registry().serviceManager->OpenUrl();
    Registry().serviceManager->DownloadPlok();
    EXPECT_TRUE(sim.Calls("share").empty());
    EXPECT_TRUE(sim.Calls("urls").empty());
    EXPECT_TRUE(sim.Calls("permissions").empty());

    Registry().uIManager->StartLoop();
    ASSERT_TRUE(RunUntilVideoShown());
    ASSERT_TRUE(sim.Click("PauseButton"));
    ASSERT_TRUE(sim.Click("ShareButton"));
    ASSERT_TRUE(sim.Click("OpenUrlButton"));
    // The first clip played is index 1, whose permalink is "p1". The link is plain http because
    // the scripted server runs on loopback.
    const std::string link = "http://" + scripted.HostPort() + "/view/p1";
    EXPECT_EQ(sim.Calls("share"), Lines{"ShareUrl " + link + " subject="});
    EXPECT_EQ(sim.Calls("urls"), Lines{"OpenUrl " + link});
}

// The port is part of serviceHost and is kept in the link; it does not stop the loopback address
// from being recognised.
TEST(PageLink, IsHttpsForTheServiceHostExceptOnLoopback) {
    App::ServiceManager services;
    services.serviceHost = "plok.example";
    EXPECT_EQ(services.PageLink("abc"), "https://plok.example/view/abc");
    services.serviceHost = "127.0.0.1:8770";
    EXPECT_EQ(services.PageLink("abc"), "http://127.0.0.1:8770/view/abc");
}

// Adds the download steps to the scripted loop. The tests set the clock, web answers or permission
// on the simulated platform first, since PlayAndDownload runs the whole way from serving the page
// to the finished download.
class Download : public ScriptedLoop {
protected:
    // Plays clip 1 and presses download in the pause panel.
    void PlayAndDownload(int times = 1) {
        Serve({"x", "15"});
        Registry().uIManager->StartLoop();
        ASSERT_TRUE(RunUntilVideoShown());
        ASSERT_TRUE(sim.Click("PauseButton"));
        // All calls are made before the next frame runs, so with `times` above 1 the downloads
        // overlap. The five frames after that let them finish.
        for (int i = 0; i < times; ++i) Registry().serviceManager->DownloadPlok();
        sim.RunFrames(5);
    }
    Lines Files() {
        Lines names;
        // The fixture removes the directory and does not make it again, and directory_iterator
        // throws on a missing path, so no directory counts as no files.
        if (!std::filesystem::exists(storage)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(storage)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Contents(const std::string& name) {
        std::ifstream in(storage / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Download, WritesTheVideoIntoTheStorageRootAndOpensIt) {
    sim.platform.localClock.start = {2016, 3, 10, 17, 44, 40};
    sim.platform.web.results["http://v/1.mp4"] = {{'m', 'p', '4'}, 200, {}};
    PlayAndDownload();
    EXPECT_EQ(sim.Calls("permissions"), Lines{"Request android.permission.WRITE_EXTERNAL_STORAGE"});
    EXPECT_EQ(sim.Calls("web"), Lines{"GET http://v/1.mp4"});
    EXPECT_EQ(CountLog("Downloading video"), 1u);
    Lines files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "PLOKS2016-03-10-174440.mp4");  // "PLOKS", then the local time
    EXPECT_EQ(Contents(files[0]), "mp4");
    EXPECT_EQ(sim.Calls("urls"), Lines{"OpenUrl " + (storage / files[0]).string()});
}

// Three downloads share one clock second and so one base name; the later ones get "-2" and "-3"
// instead of overwriting the first.
TEST_F(Download, TwoDownloadsInTheSameSecondKeepBothFiles) {
    sim.platform.localClock.start = {2024, 5, 17, 9, 30, 0};
    sim.platform.web.results["http://v/1.mp4"] = {{'a'}, 200, {}};
    PlayAndDownload(3);
    const std::string base = "PLOKS2024-05-17-093000";
    // Files sorts by character, and '-' comes before '.', so the name without a suffix is last.
    EXPECT_EQ(Files(), (Lines{base + "-2.mp4", base + "-3.mp4", base + ".mp4"}));
    EXPECT_EQ(sim.Calls("urls").size(), 3u);
}

// Both answers carry bytes: the body of a 404 page, and the part that arrived before the
// connection broke. Neither may end up as a file, and neither may be opened.
TEST_F(Download, AFailedDownloadLeavesNothingBehind) {
    struct Case {
        Engine::WebResult result;
        const char* logged;
    } cases[] = {
        {{{'e', 'r', 'r'}, 404, {}}, "Download failed: HTTP status 404"},
        {{{'h', 'a'}, 0, "Connection reset"}, "Download failed: Connection reset"},
    };
    sim.platform.web.results["http://v/1.mp4"] = cases[0].result;
    PlayAndDownload();
    // PlayAndDownload has already run its five frames, so the first download is over and the new
    // answer only affects the second.
    sim.platform.web.results["http://v/1.mp4"] = cases[1].result;
    Registry().serviceManager->DownloadPlok();
    sim.RunFrames(5);
    EXPECT_EQ(Files(), Lines{});
    EXPECT_EQ(CountLog(cases[0].logged), 1u);
    EXPECT_EQ(CountLog(cases[1].logged), 1u);
    EXPECT_TRUE(sim.Calls("urls").empty());
}

TEST_F(Download, WithoutThePermissionNothingIsFetchedOrWritten) {
    sim.platform.permissions.state = Engine::PermissionState::Denied;
    PlayAndDownload();
    // ShouldAsk stops the download just as Denied does; only a log line with the state is written.
    sim.platform.permissions.state = Engine::PermissionState::ShouldAsk;
    Registry().serviceManager->DownloadPlok();
    sim.RunFrames(2);
    EXPECT_EQ(CountLog("Permission state: Denied"), 1u);
    EXPECT_EQ(CountLog("Permission state: ShouldAsk"), 1u);
    EXPECT_TRUE(sim.Calls("web").empty());
    EXPECT_EQ(Files(), Lines{});
}

TEST_F(Download, AClipWithoutAShareableUrlIsNotDownloadedAndNothingIsLogged) {
    Serve({"x", "15"});
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(RunUntilVideoShown());
    // Changes the clip the app is holding, so the download sees a missing URL while that same clip
    // is on screen.
    Ploks().plokNow->FileVersions->share->Url.reset();
    // Compares the whole length of the log, so a line of any wording would fail the test. Three
    // frames are too few for the clip to end and log something of its own.
    const std::size_t lines = sim.Log().size();
    Registry().serviceManager->DownloadPlok();
    sim.RunFrames(3);
    EXPECT_EQ(sim.Log().size(), lines);
    EXPECT_TRUE(sim.Calls("permissions").empty());
}

}  // namespace
