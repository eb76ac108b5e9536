// The diagnostic screen on the sim platform against the sample service or a scripted feed.

#include "app/diagnostic.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "engine/scene_object.h"
#include "engine/sim/simulation.h"
#include "engine/text.h"
#include "service/sample_service.h"
#include "tests/support/recording_server.h"

namespace {

using Lines = std::vector<std::string>;
constexpr int kFrames = 600;

// Build only makes the scene; its first frame runs in StartScene. Between the two a test can set
// the tag, page, position or mode that the first step is to use.
class Diagnostic : public testing::Test {
protected:
    void Build(std::string host = "") {
        if (host.empty()) {
            service.Start();
            host = service.HostPort();
        }
        App::BuildDiagnosticScene(sim.engine, host);
        // at(0) throws if the scene has no such component, which ends the test here instead of
        // leaving a null `screen`.
        screen = sim.engine.GetWorld().FindComponents<App::Test>().at(0);
    }
    void StartScene() { sim.Step(); }

    // Asks for the same page size and order as the screen, so that indices in this page match the
    // clips it plays. SyncWait blocks while no frames run, so the answer must not be queued on the
    // engine's executor.
    std::shared_ptr<PlokApi::Model::Timeline> Page(const std::string& tag, int page,
                                                   int perPage = 10) {
        Async::ScopedCurrentExecutor noExecutor(nullptr);
        PlokApi::PlokService client(std::string(""), service.HostPort());
        return Async::SyncWait(
            client.Timelines()->GetTagFeedTimelineAsync(tag, page, perPage, "newest"));
    }

    // Returns the rest of each matching line, without the prefix. The number of results alone
    // serves to count calls.
    Lines Matching(const Lines& lines, std::string_view prefix) {
        Lines found;
        for (const auto& line : lines) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
        }
        return found;
    }
    Lines Opened() {
        Lines urls = Matching(sim.Calls("video"), "Open ");
        for (auto& url : urls) url = url.substr(0, url.find(' '));
        return urls;
    }
    // Matches whole lines only, so "Video prepared" is not found in a longer line that begins the
    // same way.
    std::size_t Count(std::string_view line) {
        auto log = sim.Log();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), std::string(line)));
    }

    PlokSample::SampleService service;
    Engine::Sim::Simulation sim;
    // Points into the world of `sim`, which owns the component; it is not deleted here and stays
    // null until Build.
    App::Test* screen = nullptr;
};

// Up to ten seconds the result is floor(10 / d) * d: 4 runs of 2.5 give 10, 3 runs of 3 give 9, 12
// runs of 0.8 give 9.6. A clip of 12 is shown once in full, and zero or a negative length gives 0.
TEST(ShownTime, WholeRunsThatFitIntoTenSeconds) {
    struct Case {
        float duration, shown;
    } cases[] = {{2.5f, 10}, {3, 9}, {4, 8},  {6, 6},      {10, 10},
                 {12, 12},   {0, 0}, {-1, 0}, {0.8f, 9.6f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(App::Test::ShownTime(c.duration), c.shown) << c.duration;
}

TEST_F(Diagnostic, OrderModeStartsWithTheSecondClipOfPageOneItsVideoWithoutMobileAndItsAudio) {
    Build();
    screen->teg("Memes");
    StartScene();
    ASSERT_TRUE(sim.RunUntil([&] { return !Opened().empty(); }, kFrames));
    auto requests = service.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/api/v2/timeline/tag/memes?page=1&per_page=10&order_by=newest");

    auto page = Page("memes", 1);
    const auto& clip = *page->Ploks->at(1);
    std::string video = *clip.FileVersions->Html5->Video->High->Url;
    const auto mobile = video.find("?mobile");
    // "?mobile" is 7 characters long. The screen opens the URL without this part, so it is taken
    // out of the expected one too.
    if (mobile != std::string::npos) video.erase(mobile, 7);
    EXPECT_EQ(Opened(), Lines{video});
    EXPECT_EQ(Opened()[0].find("?mobile"), std::string::npos);
    // A clip with sound uses the second entry of its mobile audio list, one without sound its
    // separate audio file. has_sound is optional in the model and must be set for this clip, as it
    // is dereferenced unchecked.
    std::string audio =
        *clip.HasSound ? *clip.FileVersions->mobile->AudioUrls->at(1) : *clip.AudioFileUrl;
    EXPECT_EQ(Matching(sim.Calls("audioClips"), "Load "), Lines{audio});

    ASSERT_TRUE(sim.RunUntil([&] { return sim.IsShown("VideoMonitor"); }, kFrames));
    EXPECT_EQ(screen->dataText->text, *clip.Title);
    EXPECT_EQ(Count("Video prepared"), 1u);
}

TEST_F(Diagnostic, TheAudioTrackFollowsHasSound) {
    Build();
    StartScene();
    // Several clips in a row, with sound and without.
    ASSERT_TRUE(sim.RunUntil([&] { return Opened().size() >= 4; }, 25 * 60));
    Lines loaded = Matching(sim.Calls("audioClips"), "Load ");
    auto page = Page("memes", 1);
    // Counts the pairs of a loaded URL and a clip whose expected track it is. The total matches
    // the number of loads when each URL belongs to one clip of the page.
    std::size_t checked = 0;
    for (const auto& url : loaded) {
        for (const auto& clip : *page->Ploks) {
            if (!clip->HasSound) continue;
            std::string expected = *clip->HasSound
                                       ? clip->FileVersions->mobile->AudioUrls->at(1).value_or("")
                                       : clip->AudioFileUrl.value_or("");
            if (expected == url) ++checked;
        }
    }
    EXPECT_EQ(checked, loaded.size());
    bool withSound = false, without = false;
    // Index 0 is left out because the screen starts with the second clip; 1 to 4 are the four
    // clips opened above. Without both kinds among them, one branch would go untested.
    for (std::size_t i = 1; i < 5; ++i) {
        if (page->Ploks->at(i)->HasSound)
            (*page->Ploks->at(i)->HasSound ? withSound : without) = true;
    }
    EXPECT_TRUE(withSound && without) << "the first clips cover both kinds";
}

TEST_F(Diagnostic, AFailingAudioRequestIsLoggedAndTheClipPlaysAllTheSame) {
    Build();
    // The audio track is fetched through the platform's web requests, while the feed comes from
    // the real service, so only the audio fails.
    sim.platform.web.defaultResult = {{}, 0, "Could not resolve host"};
    StartScene();
    ASSERT_TRUE(sim.RunUntil([&] { return sim.IsShown("VideoMonitor"); }, kFrames));
    EXPECT_EQ(Count("Could not resolve host"), 1u);
    EXPECT_TRUE(sim.platform.media.Audios().at(0)->clip.empty());
    EXPECT_EQ(Matching(sim.Calls("video"), "Play").size(), 1u);
}

// One request is refused and one answered. The position moves to 2 for the first and to 3 for the
// second, so the clip at index 1 is left out.
TEST_F(Diagnostic, NoPageStartsButtonAgainAtOnce) {
    Build();
    service.AddFault({"/api/v2/timeline", PlokSample::FaultKind::Status, 500, {}, 1});
    StartScene();
    ASSERT_TRUE(sim.RunUntil([&] { return !Opened().empty(); }, kFrames));
    EXPECT_EQ(service.Requests().size(), 2u);
    EXPECT_EQ(screen->plokNum, 3);
}

TEST_F(Diagnostic, APlayedClipCallsButtonForTheNextOneAndClearsTheScreen) {
    Build();
    StartScene();
    ASSERT_TRUE(sim.RunUntil([&] { return Opened().size() == 2; }, 25 * 30));
    EXPECT_EQ(screen->plokNum, 3);
    // The task of the first clip must have ended by the time the second one runs; a count of 2
    // would mean that they pile up.
    EXPECT_EQ(sim.engine.GetWorld().FindComponents<App::Test>().at(0)->RunningCoroutineCount(), 1u);
    Lines video = sim.Calls("video");
    auto second = std::find(video.rbegin(), video.rend(), "Close");
    EXPECT_NE(second, video.rend());
}

TEST_F(Diagnostic, OpenUrlOpensTheClipsPageAndNothingBetweenClips) {
    Build();
    // Called before the first frame, when there is no clip yet, so no address may be opened.
    screen->OpenUrl();
    EXPECT_TRUE(sim.Calls("urls").empty());
    StartScene();
    ASSERT_TRUE(sim.RunUntil([&] { return sim.IsShown("VideoMonitor"); }, kFrames));
    ASSERT_TRUE(sim.Click("OpenUrlButton"));
    EXPECT_EQ(sim.Calls("urls"), Lines{"OpenUrl http://" + service.HostPort() + "/view/" +
                                       *screen->plokNow->Permalink});
}

std::string Clips(int count) {
    std::string clips;
    for (int i = 0; i < count; ++i) {
        clips += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                 R"(,"duration":"2.5","has_sound":false,"audio_file_url":"http://a/)" +
                 std::to_string(i) +
                 R"(.mp3","file_versions":{"html5":{"video":{"higher":{"size":1,"url":"http://v/)" +
                 std::to_string(i) + R"(.mp4?mobile"}}}}})";
    }
    return clips;
}

TEST_F(Diagnostic, PagesPastNinetyNineAreRequestedButNotPlayed) {
    PlokTest::RecordingServer scripted;
    scripted.SetDefaultAnswer(
        PlokTest::Answer(200, R"({"total_pages":102,"ploks":[)" + Clips(10) + "]}"));
    Build(scripted.HostPort());
    screen->pageNum = 99;
    // The step from 10 goes to 11, past the ten clips of page 99. Each of the pages 99 to 102 then
    // logs one "ploks end" before the wrap to page 1.
    screen->plokNum = 10;
    StartScene();
    ASSERT_TRUE(sim.RunUntil([&] { return !Opened().empty(); }, kFrames));
    Lines pages;
    for (const auto& r : scripted.Requests()) {
        auto at = r.target.find("page=");
        pages.push_back(r.target.substr(at + 5, r.target.find('&', at) - at - 5));
    }
    EXPECT_EQ(pages, (Lines{"99", "100", "101", "102", "1"}));
    EXPECT_EQ(Count("ploks end"), 4u);
    EXPECT_EQ(Opened(), Lines{"http://v/0.mp4"});
}

TEST_F(Diagnostic, RandomModeDrawsFromThePreviousPagesCount) {
    PlokTest::RecordingServer scripted;
    scripted.SetDefaultAnswer(
        PlokTest::Answer(200, R"({"total_pages":3,"ploks":[)" + Clips(10) + "]}"));
    Build(scripted.HostPort());
    screen->random = true;
    StartScene();
    ASSERT_TRUE(sim.RunUntil([&] { return !Opened().empty(); }, kFrames));
    auto log = sim.Log();
    Lines counts;
    for (const auto& line : log) {
        // The screen logs the count it draws from at each step. It is 25 before a page has arrived
        // and 10 once the scripted page is known.
        if (line == "25" || line == "10") counts.push_back(line);
    }
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts[0], "25");  // before the first page: the initial count
    for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], "10");
    // Every draw above 10 ended the page, and the next draw came from 1 to 10.
    EXPECT_EQ(Count("ploks end"), counts.size() - 1);
    EXPECT_LE(screen->plokNum, 10);
    EXPECT_GE(screen->pageNum, 1);
    EXPECT_LE(screen->pageNum, 3);
}

TEST_F(Diagnostic, ClipsItCannotPlayAsItPlaysThemArePassedOver) {
    PlokTest::RecordingServer scripted;
    // Clip 2 has sound, but its audio list holds one entry and the screen takes the second. Clip 3
    // has a duration that is not a number. Both are passed over like the clips that lack a field.
    std::string clips =
        R"({"id":0},)"  // no video
        R"({"id":1,"duration":"2","file_versions":{"html5":{"video":{"higher":{"size":1,"url":"http://v/1"}}}}},)"  // no has_sound
        R"({"id":2,"duration":"2","has_sound":true,"file_versions":{"mobile":{"audio":["a"]},"html5":{"video":{"higher":{"size":1,"url":"http://v/2"}}}}},)"
        R"({"id":3,"duration":"soon","has_sound":false,"audio_file_url":"a","file_versions":{"html5":{"video":{"higher":{"size":1,"url":"http://v/3"}}}}},)"
        R"({"id":4,"duration":"0","has_sound":false,"audio_file_url":"a","file_versions":{"html5":{"video":{"higher":{"size":1,"url":"http://v/4"}}}}},)"
        R"({"id":5,"duration":"2","has_sound":false,"audio_file_url":"a","file_versions":{"html5":{"video":{"higher":{"size":1,"url":"http://v/5"}}}}})";
    scripted.SetDefaultAnswer(
        PlokTest::Answer(200, R"({"total_pages":1,"ploks":[)" + clips + "]}"));
    Build(scripted.HostPort());
    // Starts one earlier than usual, so that the first step takes index 0 and each scripted clip
    // gets its turn.
    screen->plokNum = 0;
    StartScene();
    ASSERT_TRUE(sim.RunUntil([&] { return Opened().size() == 2; }, kFrames));
    // Clip 4 (a length of 0) shows once for no time; clip 5 follows.
    EXPECT_EQ(Opened(), (Lines{"http://v/4", "http://v/5"}));
}

TEST_F(Diagnostic, ExistUrlReturnsTheFirstNonEmptyEntry) {
    // StartScene is not called, so nothing is fetched from this address and the log holds only
    // what existUrl writes.
    Build("127.0.0.1:9");
    EXPECT_EQ(screen->existUrl({std::string(""), std::nullopt, std::string("b"), std::string("c")}),
              "b");
    EXPECT_FALSE(screen->existUrl({std::string(""), std::nullopt}));
    // Each entry is logged as it is looked at. The first call stops at "b" and never reaches "c";
    // the second runs through its whole list and adds "no url".
    EXPECT_EQ(sim.Log(), (Lines{"", "", "b", "", "", "no url"}));
}

}  // namespace
