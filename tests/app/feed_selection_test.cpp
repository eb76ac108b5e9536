// The feed position and the feed kinds of the player on the sim platform: which timeline each
// kind asks the service for, how a random pick draws the clip and the page, and what the
// managers do on their own after a fetch that fails in transport.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/feed.h"
#include "app/system.h"
#include "tests/app/app_fixture.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/recording_server.h"

namespace {

constexpr int kFrames = 400;  // a generous bound for anything that takes a few frames
constexpr int kFps = 25;

App::SceneSettings On(const std::string& host) {
    App::SceneSettings settings = AppTest::StartedApp::Offline();
    settings.serviceHost = host;
    settings.advertInterval = 1e6f;
    return settings;
}

// The server comes first, so that the scene can be built on it.
struct WithPages {
    PlokTest::RecordingServer server;
};

class FeedSelection : public WithPages, public AppTest::StartedApp {
protected:
    FeedSelection() : StartedApp({}, On(server.HostPort())) {
        server.SetDefaultAnswer(PlokTest::Answer(
            200, R"({"total_pages": 7, "ploks": [{"id": 1}, {"id": 2}, {"id": 3}]})"));
    }
};

// The request is picked by the feed kind and under way when the call returns, before anything
// is awaited; a kind outside the four is the random selection. Back in the frame loop, the
// page's sizes are kept.
TEST_F(FeedSelection, EachFeedKindAsksForItsTimelineAtTheCurrentPage) {
    struct Case {
        App::Category category;
        const char* target;
    } cases[] = {
        {App::Category::tag,
         "/api/v2/timeline/tag/memes?page=3&per_page=25&order_by=newest_popular"},
        {App::Category::random, "/api/v2/timeline/explore/random?page=3&per_page=25"},
        {App::Category::fresh, "/api/v2/timeline/explore/newest?page=3&per_page=25"},
        {App::Category::ploksoftheday,
         "/api/v2/timeline/explore/plok_of_the_day?page=3&per_page=25"},
        {static_cast<App::Category>(4), "/api/v2/timeline/explore/random?page=3&per_page=25"},
        {static_cast<App::Category>(-1), "/api/v2/timeline/explore/random?page=3&per_page=25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.category));
        Ploks().category = c.category;
        Ploks().pageNum = 3;
        Ploks().totalPages = 99;
        Ploks().totalPloks = 25;
        Async::Task<std::shared_ptr<PlokApi::Model::Timeline>> page;
        EXPECT_EQ(server.TargetOfOneGet([&] {
            page = Ploks().GetTimelineAsync();
            // No frame runs meanwhile: the request went out at the call.
            server.WaitForRequests(server.RequestCount() + 1);
        }),
                  c.target);
        ASSERT_TRUE(sim.RunUntil([&] { return page.IsDone(); }, kFrames));
        EXPECT_NE(page.Result(), nullptr);
        EXPECT_EQ(Ploks().totalPages, 7);
        EXPECT_EQ(Ploks().totalPloks, 3);
    }
}

// A random pick draws the clip from 1 to totalPloks and the page from 1 to totalPages, which it
// first narrows to 1..99 and keeps; neither 0 nor the bound plus one ever comes out.
TEST_F(FeedSelection, ARandomPickDrawsWithinTheSizesOfThePageBefore) {
    struct Case {
        int totalPloks;
        int totalPages;
        int lastPlok;   // plokNum runs 1..lastPlok
        int keptPages;  // totalPages afterwards, and pageNum runs 1..keptPages
    } cases[] = {
        {25, 99, 25, 99}, {25, 150, 25, 99}, {25, 0, 25, 1},
        {25, -4, 25, 1},  {0, 99, 1, 99},  // an empty page: the first clip
        {1, 1, 1, 1},
    };
    Ploks().isRandom(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.totalPloks) + " clips, " + std::to_string(c.totalPages) +
                     " pages");
        std::vector<int> ploks, pages;
        for (int draw = 0; draw < 2000; ++draw) {
            Ploks().totalPloks = c.totalPloks;
            Ploks().totalPages = c.totalPages;
            Ploks().nextPlok();
            ploks.push_back(Ploks().plokNum);
            pages.push_back(Ploks().pageNum);
            ASSERT_EQ(Ploks().totalPages, c.keptPages);
            ASSERT_EQ(Ploks().totalPloks, c.totalPloks);
        }
        EXPECT_EQ(*std::min_element(ploks.begin(), ploks.end()), 1);
        EXPECT_EQ(*std::max_element(ploks.begin(), ploks.end()), c.lastPlok);
        EXPECT_EQ(*std::min_element(pages.begin(), pages.end()), 1);
        EXPECT_EQ(*std::max_element(pages.begin(), pages.end()), c.keptPages);
    }
}

TEST_F(FeedSelection, InOrderOnlyTheClipNumberMovesAndNothingIsNarrowed) {
    Ploks().plokNum = 5;
    Ploks().pageNum = 120;
    Ploks().totalPages = 150;
    Ploks().totalPloks = 0;
    Ploks().nextPlok();
    EXPECT_EQ(Ploks().plokNum, 6);
    EXPECT_EQ(Ploks().pageNum, 120);
    EXPECT_EQ(Ploks().totalPages, 150);
    EXPECT_EQ(Ploks().totalPloks, 0);
}

struct WithADroppingService {
    PlokTest::RawTcpServer server{""};  // takes each request and closes without an answer
};

class TransportFailure : public WithADroppingService, public AppTest::StartedApp {
protected:
    TransportFailure() : StartedApp({}, On("127.0.0.1:" + std::to_string(server.Port()))) {}

    std::size_t Failures() {
        const auto log = sim.Log();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const auto& line) {
            return line.rfind("Exception: ", 0) == 0;
        }));
    }
};

// The managers alone never try again after a fetch that failed in transport: the step ends with
// its log line and the loop stays idle, with the noise screen, until the loop is started again.
// (Trying again by itself is the channel's control, above the managers.)
TEST_F(TransportFailure, LeavesTheManagersIdleUntilTheLoopIsStartedAgain) {
    // As a user starts the tag feed: the menus close, the pause button shows.
    AppTest::StartTagFeed(sim, "cats");
    ASSERT_TRUE(sim.RunUntil([&] { return Failures() == 1; }, kFrames));
    sim.RunFrames(15 * kFps);  // longer than the channel's first retries together
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(Failures(), 1u);
    EXPECT_EQ(Registry().systemManager->status, App::eSystemManagerStatus::ready);
    EXPECT_TRUE(sim.IsShown("TvNoiseMonitor"));
    EXPECT_FALSE(sim.IsShown("VideoMonitor"));
    EXPECT_EQ(Ploks().plokNow, nullptr);
    EXPECT_TRUE(sim.IsShown("PauseButton"));
    EXPECT_EQ(Ploks().plokNum, 2);  // the position moved on before the fetch

    Ui().StartLoop();
    ASSERT_TRUE(sim.RunUntil([&] { return Failures() == 2; }, kFrames));
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(Ploks().plokNum, 3);
}

}  // namespace
