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

constexpr int kFrames = 400;  // a generous bound for anything that takes a few frames

PlokSample::SampleService& Started(PlokSample::SampleService& service) {
    service.Start();
    return service;
}

class ClipLoop : public testing::Test {
protected:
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
        App::SceneSettings settings;
        settings.advertInterval = advertInterval;
        settings.serviceHost = host.empty() ? Started(service).HostPort() : host;
        App::BuildMainScene(sim.engine, settings);
        sim.Step();
    }

    App::Managers& Registry() { return *App::Managers::S; }
    App::PloksManager& Ploks() { return *Registry().ploksManager; }
    App::PlayerManager& Player() { return *Registry().playerManager; }
    App::SystemManager& System() { return *Registry().systemManager; }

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
        PlokApi::PlokService client(std::string(""), service.HostPort());
        return Async::SyncWait(client.Timelines()->GetTagFeedTimelineAsync(tag, page, 25, "newest_popular"));
    }

    static std::string ShareUrl(const Plok& clip) { return *clip.FileVersions->share->Url; }

    Lines TimelineTargets() {
        Lines targets;
        for (const auto& r : service.Requests()) {
            if (r.target.rfind("/api/v2/timeline", 0) == 0) targets.push_back(r.target);
        }
        return targets;
    }

    Lines Opened() {
        Lines urls;
        for (const auto& call : sim.Calls("video")) {
            if (call.rfind("Open ", 0) == 0) urls.push_back(call.substr(5, call.find(' ', 5) - 5));
        }
        return urls;
    }

    std::size_t CountLog(std::string_view prefix) {
        auto log = sim.Log();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.rfind(prefix, 0) == 0;
        }));
    }

    bool RunUntilPlaying(std::size_t clips) {
        return sim.RunUntil([&] { return CountLog("Video prepared in ") >= clips; }, kFrames);
    }

    std::string TagTarget(const std::string& tag, int page) {
        return "/api/v2/timeline/tag/" + tag + "?page=" + std::to_string(page) +
               "&per_page=25&order_by=newest_popular";
    }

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
        if (page->Ploks->at(i)->FileVersions->share && page->Ploks->at(i)->FileVersions->share->Url) {
            expected.push_back(ShareUrl(*page->Ploks->at(i)));
        }
    }
    Lines opened = Opened();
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
    System().ShowNewPlok();
    ASSERT_TRUE(RunUntilPlaying(2));
    EXPECT_EQ(CountLog("ploks end"), 1u);
    EXPECT_EQ(TimelineTargets().back(), TagTarget("memes", 2));
    EXPECT_EQ(Opened().back(), ShareUrl(*Page("memes", 2)->Ploks->at(0)));
    EXPECT_EQ(Ploks().pageNum, 2);
    EXPECT_EQ(Ploks().plokNum, 1);

    const int pages = Ploks().totalPages;
    ASSERT_GT(pages, 2);
    Ploks().pageNum = pages;
    Ploks().plokNum = 100;
    System().ShowNewPlok();
    ASSERT_TRUE(RunUntilPlaying(3));
    Lines targets = TimelineTargets();
    EXPECT_EQ(targets[targets.size() - 2], TagTarget("memes", pages));
    EXPECT_EQ(targets.back(), TagTarget("memes", 1));
    EXPECT_EQ(Opened().back(), ShareUrl(*last->Ploks->at(0)));
}

TEST_F(ClipLoop, AFeedWithoutClipsKeepsFetchingUntilTheTagChanges) {
    Build();
    StartTagFeed("no such tag");
    sim.RunFrames(10);
    std::size_t fetched = TimelineTargets().size();
    EXPECT_GE(fetched, 5u);
    EXPECT_EQ(CountLog("Video prepared in "), 0u);
    EXPECT_GE(CountLog("ploks end"), fetched - 1);
    for (const auto& target : TimelineTargets()) EXPECT_EQ(target, TagTarget("no%20such%20tag", 1));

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
        for (std::size_t i = 0; i + 1 < page->Ploks->size(); ++i) {
            const auto& fv = page->Ploks->at(i)->FileVersions;
            const auto& next = page->Ploks->at(i + 1)->FileVersions;
            if ((!fv->share || !fv->share->Url) && next->share && next->share->Url) {
                skipped = static_cast<int>(i);
                Ploks().pageNum = p;
                break;
            }
        }
    }
    ASSERT_GE(skipped, 0) << "the catalogue has a memes clip without a share URL";
    const int pageNum = Ploks().pageNum;
    service.ClearRequests();
    ASSERT_TRUE(sim.Click("TagButton"));
    ASSERT_TRUE(sim.Type("TagField", "memes"));
    Ploks().pageNum = pageNum;
    Ploks().plokNum = skipped;  // the next step plays the clip at index `skipped`
    ASSERT_TRUE(sim.Click("PlayButton"));
    ASSERT_TRUE(RunUntilPlaying(1));
    EXPECT_EQ(Opened(), Lines{ShareUrl(*page->Ploks->at(static_cast<std::size_t>(skipped) + 1))});
    EXPECT_EQ(TimelineTargets(), Lines(2, TagTarget("memes", pageNum)));
}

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
    EXPECT_EQ(Opened(), Lines{ShareUrl(*Page("cats", 1)->Ploks->at(2))});
}

TEST_F(ClipLoop, ANonSuccessStatusStartsOverAtTheNextPosition) {
    Build();
    service.AddFault({"/api/v2/timeline", PlokSample::FaultKind::Status, 503, {}, 2});
    StartTagFeed("cats");
    ASSERT_TRUE(RunUntilPlaying(1));
    EXPECT_EQ(TimelineTargets().size(), 3u);
    EXPECT_EQ(Ploks().plokNum, 4);
    EXPECT_EQ(Opened(), Lines{ShareUrl(*Page("cats", 1)->Ploks->at(3))});
}

TEST_F(ClipLoop, PagesFromOneHundredOnAreFetchedButNeverPlayed) {
    // A feed of 103 pages, every page full of playable clips.
    PlokTest::RecordingServer scripted;
    std::string clips;
    for (int i = 0; i < 25; ++i) {
        clips += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                 R"(,"duration":"3.5","file_versions":{"share":{"default":"http://v/)" +
                 std::to_string(i) + R"(.mp4"}}})";
    }
    scripted.SetDefaultAnswer(PlokTest::Answer(200, R"({"total_pages":103,"ploks":[)" + clips + "]}"));
    Build(1000.0f, scripted.HostPort());
    Ploks().pageNum = 99;
    Ploks().plokNum = 25;
    Registry().uIManager->StartLoop();
    ASSERT_TRUE(RunUntilPlaying(1));
    Lines pages;
    for (const auto& r : scripted.Requests()) {
        auto at = r.target.find("page=");
        pages.push_back(r.target.substr(at + 5, r.target.find('&', at) - at - 5));
    }
    EXPECT_EQ(pages, (Lines{"99", "100", "101", "102", "103", "1"}));
    EXPECT_EQ(Opened(), Lines{"http://v/0.mp4"});
}

}  // namespace
