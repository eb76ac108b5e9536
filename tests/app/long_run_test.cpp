// The channel left running: hundreds of clips on the sim platform against the sample service on
// loopback, with adverts, pauses and downloads on the way. What the platform and the engine hold
// while a clip plays must be what they held while the first one played: a clip's player, its
// downloads and its tasks go when the next clip comes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/diagnostic.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/services.h"
#include "app/web_transport.h"
#include "engine/sim/simulation.h"
#include "service/sample_service.h"

namespace {

constexpr int kClips = 300;
constexpr int kFramesPerClip = 1000;  // a clip of the catalogue plays for at most 14 s: 350 frames

// What is held at one moment, beside the platform's handles: the engine's timed tasks and scene
// objects, the work announced to the main thread, and the advert subscriptions.
struct Held {
    Engine::Sim::SimLiveCounts platform;
    std::size_t tasks = 0;
    std::size_t objects = 0;
    std::size_t outstanding = 0;
    std::size_t advertSubscribers = 0;

    friend bool operator==(const Held&, const Held&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Held& h) {
        return out << h.platform << " tasks " << h.tasks << " objects " << h.objects
                   << " outstanding " << h.outstanding << " advertSubscribers "
                   << h.advertSubscribers;
    }
};

class LongRun : public testing::Test {
protected:
    LongRun()
        : storage(std::filesystem::path(testing::TempDir()) / FolderName()),
          sim([this](Engine::Sim::SimPlatform& p) { p.sharedStorageRoot = storage; }) {
        std::filesystem::remove_all(storage);
        // Downloads go to the sample service for real, on the transport's own threads.
        sim.platform.web.UseTransport(&web);
        service.Start();
    }
    ~LongRun() override { std::filesystem::remove_all(storage); }

    // One folder per test; a parameterised test's name has a "/" in it.
    static std::string FolderName() {
        std::string name = "plok_long_run_" + std::to_string(::getpid()) + "_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    }

    Held Now() {
        return {sim.platform.LiveCounts(), sim.engine.Scheduler().LiveCount(),
                sim.engine.GetWorld().Objects().size(), sim.engine.MainExecutor().Outstanding(),
                sim.platform.adverts.SubscriberCount()};
    }

    // What is held once nothing is on its way: no GET in flight and no work announced. A clip
    // starts its downloads as it is prepared, and whether they are back by the end of that frame
    // depends on the network, so two moments are only compared settled.
    Held Settled() {
        const bool settled = sim.RunUntil(
            [&] {
                return sim.platform.web.InFlight() == 0 &&
                       sim.engine.MainExecutor().Outstanding() == 0;
            },
            200);
        EXPECT_TRUE(settled) << Now();
        return Now();
    }

    // Lines logged so far that start with `prefix`, one of `Watched`. The log is only read when
    // it has grown, so that a long run stays quick.
    int Count(std::string_view prefix) {
        if (sim.platform.log.Size() != _read) {
            const auto lines = sim.Log();
            for (; _read < lines.size(); ++_read) {
                for (std::size_t i = 0; i < std::size(Watched); ++i) {
                    if (lines[_read].rfind(Watched[i], 0) == 0) ++_counts[i];
                }
            }
        }
        for (std::size_t i = 0; i < std::size(Watched); ++i) {
            if (Watched[i] == prefix) return _counts[i];
        }
        ADD_FAILURE() << "not watched: " << prefix;
        return 0;
    }

    // Frames until `count` lines that start with `prefix` have been logged in all.
    bool RunUntilLogged(std::string_view prefix, int count, int maxFrames) {
        return sim.RunUntil([&] { return Count(prefix) >= count; }, maxFrames);
    }

    std::filesystem::path storage;
    PlokSample::SampleService service;
    App::ClientWebTransport web;
    Engine::Sim::Simulation sim;

private:
    // "Video prepared" also counts the main screen's "Video prepared in ...".
    static constexpr std::string_view Watched[] = {"Video prepared", "Downloading video", "ads"};
    std::size_t _read = 0;
    int _counts[std::size(Watched)] = {};
};

struct Feed {
    const char* name;
    const char* button;
    bool random;

    friend void PrintTo(const Feed& feed, std::ostream* out) { *out << feed.name; }
};

class MainScreenLongRun : public LongRun, public testing::WithParamInterface<Feed> {};

TEST_P(MainScreenLongRun, HoldsWhatItHeldAtTheFirstClip) {
    App::SceneSettings settings;
    settings.serviceHost = service.HostPort();
    settings.advertInterval = 60.0f;  // a few dozen adverts over the run
    App::BuildMainScene(sim.engine, settings);
    sim.Step();
    App::Managers& registry = *App::Managers::S;

    ASSERT_TRUE(sim.Click(GetParam().button));
    if (GetParam().random) {
        ASSERT_TRUE(sim.SetToggle("RandomToggle", true));
    }
    ASSERT_TRUE(sim.Click("PlayButton"));
    // Whatever is made on first use has been made once the first clip has played.
    ASSERT_TRUE(RunUntilLogged("Video prepared", 2, 2 * kFramesPerClip));
    const Held first = Settled();
    EXPECT_EQ(first.platform.videoOutputs, 1);
    EXPECT_EQ(first.platform.openVideos, 1);

    int downloads = 0;
    int adverts = 0;
    bool downloadDue = false;
    for (int clip = 3; clip <= kClips; ++clip) {
        ASSERT_TRUE(RunUntilLogged("Video prepared", clip, kFramesPerClip)) << "clip " << clip;
        // The user closes each advert, and now and then pauses a clip and downloads it: one
        // that stays on screen for a while, not one that is replaced at once.
        for (; adverts < Count("ads"); ++adverts) sim.platform.adverts.CompleteInterstitial("", "");
        downloadDue = downloadDue || clip % 50 == 0;
        if (downloadDue && sim.RunUntil(
                               [&] {
                                   return sim.IsShown("PauseButton") &&
                                          sim.IsShown("VideoMonitor") &&
                                          registry.playerManager->durration > 1.0f;
                               },
                               5)) {
            downloadDue = false;
            ASSERT_TRUE(sim.Click("PauseButton"));
            ASSERT_TRUE(sim.Click("DownloadButton"));
            ++downloads;
            ASSERT_TRUE(RunUntilLogged("Downloading video", downloads, 100));
            ASSERT_TRUE(sim.RunUntil([&] { return sim.platform.web.InFlight() == 0; }, 500));
            ASSERT_TRUE(sim.Click("ResumeButton"));
        }
    }
    EXPECT_EQ(Settled(), first);
    EXPECT_GE(downloads, kClips / 50 - 1);
    EXPECT_GE(adverts, 10);
    // Kept from the start and filled by nothing.
    EXPECT_TRUE(registry.ploksManager->history.empty());
}

INSTANTIATE_TEST_SUITE_P(Feeds, MainScreenLongRun,
                         testing::Values(Feed{"TagInOrder", "TagButton", false},
                                         Feed{"RandomPicks", "RandomButton", true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LongRun, TheDiagnosticScreenHoldsOneAudioClipAtMost) {
    App::BuildDiagnosticScene(sim.engine, service.HostPort());
    ASSERT_TRUE(RunUntilLogged("Video prepared", 2, 2 * kFramesPerClip));
    const Held first = Settled();
    EXPECT_EQ(first.platform.audioOutputs, 1);
    EXPECT_EQ(first.platform.audioClips, 1);
    for (int clip = 3; clip <= kClips; ++clip) {
        ASSERT_TRUE(RunUntilLogged("Video prepared", clip, kFramesPerClip)) << "clip " << clip;
        ASSERT_LE(sim.platform.LiveCounts().audioClips, 1) << "clip " << clip;
    }
    EXPECT_EQ(Settled(), first);
}

}  // namespace
