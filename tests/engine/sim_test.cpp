/*
 * Drives the engine on a simulated platform and checks what that platform reports back: the local
 * time, the calls it recorded and the resources still alive. Each test builds its own Simulation,
 * so knobs, call records and counts start fresh. A knob on sim.platform is set before the engine
 * call it should affect; Step or RunFrames then moves virtual time and delivers pending results,
 * so where a Step stands between two checks is part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio_source.h"
#include "engine/sim/simulation.h"
#include "engine/video_player.h"

namespace {

using Lines = std::vector<std::string>;

TEST(SimLocalClock, StartsAtItsKnobAndFollowsVirtualTimeAcrossMidnight) {
    Engine::Sim::Simulation sim;
    sim.platform.localClock.start = {2023, 12, 31, 23, 59, 59};
    EXPECT_EQ(sim.engine.LocalNow(), (Engine::LocalDateTime{2023, 12, 31, 23, 59, 59}));
    sim.RunFrames(24);  // 0.96 s
    EXPECT_EQ(sim.engine.LocalNow(), (Engine::LocalDateTime{2023, 12, 31, 23, 59, 59}));
    // A frame lasts 0.04 s (0.96 s over 24), so this 25th one reaches 1.00 s and carries every
    // field over, from second to year.
    sim.Step();
    EXPECT_EQ(sim.engine.LocalNow(), (Engine::LocalDateTime{2024, 1, 1, 0, 0, 0}));
}

TEST(SimMedia, AVideoOpensAtOnceOrAfterTheKnobsFramesAndRecordsItsCalls) {
    Engine::Sim::Simulation sim;
    auto& player = sim.engine.GetWorld().CreateObject("player").AddComponent<Engine::VideoPlayer>();
    // Set before opening, because the recorded Open line includes the loop flag.
    player.isLooping = true;
    player.Open("http://host/a.mp4", false);
    EXPECT_TRUE(player.IsOpened());

    // The delay counts the Steps after Open: with 2, the first leaves the player unopened and the
    // second opens it.
    sim.platform.media.openDelayFrames = 2;
    player.Open("http://host/b.mp4", false);
    EXPECT_FALSE(player.IsOpened());
    sim.Step();
    EXPECT_FALSE(player.IsOpened());
    sim.Step();
    EXPECT_TRUE(player.IsOpened());
    player.Play();
    player.Stop();
    player.Close();
    EXPECT_FALSE(player.IsOpened());
    EXPECT_EQ(sim.Calls("video"),
              (Lines{"Open http://host/a.mp4 autoStart=false loop=true",
                     "Open http://host/b.mp4 autoStart=false loop=true", "Play", "Stop", "Close"}));
    // Both opens used the same video, and it is still listed after Close.
    ASSERT_EQ(sim.platform.media.Videos().size(), 1u);
    EXPECT_FALSE(sim.platform.media.Videos()[0]->playing);
}

TEST(SimServices, RecordWhatTheyWereAskedInOrder) {
    Engine::Sim::Simulation sim;
    sim.platform.permissions.state = Engine::PermissionState::ShouldAsk;
    EXPECT_EQ(sim.engine.Permissions().Request("android.permission.WRITE_EXTERNAL_STORAGE"),
              Engine::PermissionState::ShouldAsk);
    EXPECT_STREQ(Engine::PermissionStateName(Engine::PermissionState::ShouldAsk), "ShouldAsk");
    sim.engine.ShareSheet().ShareUrl("https://host/view/abc", "");
    sim.engine.OpenUrl("https://host/view/abc");
    // All() prefixes each line with its service, unlike Calls("video") above; an empty subject
    // still leaves "subject=".
    EXPECT_EQ(sim.platform.calls.All(),
              (Lines{"permissions: Request android.permission.WRITE_EXTERNAL_STORAGE",
                     "share: ShareUrl https://host/view/abc subject=",
                     "urls: OpenUrl https://host/view/abc"}));
}

TEST(SimLiveCounts, FollowOutputsOpenMediaClipsAndRequestsUntilTheyGo) {
    using Counts = Engine::Sim::SimLiveCounts;
    Engine::Sim::Simulation sim;
    auto& object = sim.engine.GetWorld().CreateObject("media");
    auto& player = object.AddComponent<Engine::VideoPlayer>();
    auto& speaker = object.AddComponent<Engine::AudioSource>();
    // Adding the components takes no output yet; the counts rise only with Open and SetClip.
    EXPECT_EQ(sim.platform.LiveCounts(), Counts{});

    player.Open("http://host/a.mp4", false);
    player.Stop();  // stopped, still open
    auto clip = sim.engine.LoadAudioClip("https://cdn/a.mp3");
    // A canned GET ends at once; its clip waits in the completion for the next frame.
    EXPECT_EQ(sim.platform.LiveCounts(), (Counts{1, 1, 0, 1, 0}));
    sim.Step();
    speaker.SetClip(clip->Clip());
    EXPECT_EQ(sim.platform.LiveCounts(), (Counts{1, 1, 1, 1, 0}));

    player.Close();
    clip.reset();  // the request no longer holds the clip; the speaker does
    EXPECT_EQ(sim.platform.LiveCounts(), (Counts{1, 0, 1, 1, 0}));
    // Letting go of the last holder drops the clip count at once, without a Step, while the
    // speaker's output stays until its object is destroyed.
    speaker.SetClip(nullptr);
    EXPECT_EQ(sim.platform.LiveCounts(), (Counts{1, 0, 1, 0, 0}));

    sim.engine.GetWorld().Destroy(object);
    sim.Step();
    EXPECT_EQ(sim.platform.LiveCounts(), Counts{});
}

}  // namespace
