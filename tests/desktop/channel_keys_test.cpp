// The channel's own keys through the window's input router, without a window: the main scene
// and the channel control on the sim platform against a scripted service.

#include <gtest/gtest.h>

#include <string>

#include "app/channel_control.h"
#include "app/channel_shortcuts.h"
#include "app/main_scene.h"
#include "engine/desktop/detail/input_router.h"
#include "engine/sim/simulation.h"
#include "tests/support/clip_pages.h"
#include "tests/support/recording_server.h"

namespace {

using Engine::Desktop::detail::InputRouter;
using Mode = App::ChannelControl::Mode;

// Limit in frames for the wait in RunUntilPlaying, so that a clip that never starts fails the
// test.
constexpr int kFrames = 600;

class ChannelKeys : public testing::Test {
protected:
    // The shortcuts get the address of the control pointer, not its value, because the control is
    // attached only after the scene is built. BeginFrame comes last, so the router has seen the
    // world before a test sends its first key.
    ChannelKeys() : input(App::ChannelShortcuts(&control), {"PauseButton"}) {
        server.SetDefaultAnswer(PlokTest::Answer(200, PlokTest::PageOfClips(1, 25, 3)));
        App::SceneSettings settings;
        settings.serviceHost = server.HostPort();
        // An interval this long keeps adverts from coming between the clips that the tests follow.
        settings.advertInterval = 1e6f;
        App::BuildMainScene(sim.engine, settings);
        control = &App::ChannelControl::Attach(sim.engine);
        sim.Step();
        input.BeginFrame(sim.engine.GetWorld());
    }
    // Runs no simulation frame, so a check right after it sees what the key did at once.
    // BeginFrame brings the help line up to date with the new state.
    void Press(const std::string& key) {
        input.Key({key}, {}, InputRouter::Clock::now());
        input.BeginFrame(sim.engine.GetWorld());
    }
    bool RunUntilPlaying() {
        const bool playing =
            sim.RunUntil([&] { return control->Snapshot().mode == Mode::Playing; }, kFrames);
        input.BeginFrame(sim.engine.GetWorld());
        return playing;
    }
    // Gives 0 when there is no clip, which matches none of the ids the tests expect.
    std::int64_t Clip() { return control->Snapshot().clip ? control->Snapshot().clip->id : 0; }
    bool Has(const std::string& help) { return input.HelpLine().find(help) != std::string::npos; }

    PlokTest::RecordingServer server;
    Engine::Sim::Simulation sim;
    App::ChannelControl* control = nullptr;
    InputRouter input;
};

TEST_F(ChannelKeys, SpaceOnTheMainMenuPlaysTheFeedBeforeAnythingPlayed) {
    EXPECT_TRUE(Has("Space play")) << input.HelpLine();
    Press("Space");
    ASSERT_TRUE(RunUntilPlaying());
    ASSERT_GE(server.RequestCount(), 1u);
    // The prefix ends at the question mark, so the feed is pinned but its paging is not.
    EXPECT_EQ(server.Requests().front().target.rfind("/api/v2/timeline/tag/memes?", 0), 0u);
}

// Esc (and the Stop media key) holds what plays behind the main menu, where Space (and the
// Play media key) resumes it; ← (and the Previous media key) plays the clip before again.
TEST_F(ChannelKeys, EscHoldsSpaceResumesAndLeftGoesBack) {
    ASSERT_TRUE(sim.Click("TagButton"));
    Press("Return");
    ASSERT_TRUE(RunUntilPlaying());
    EXPECT_FALSE(Has("← previous")) << "nothing before the first clip";
    Press("Right");
    ASSERT_TRUE(RunUntilPlaying());
    ASSERT_EQ(Clip(), 3);
    EXPECT_TRUE(Has("← previous")) << input.HelpLine();

    for (const char* stop : {"Escape", "AudioStop"}) {
        SCOPED_TRACE(stop);
        Press(stop);
        EXPECT_EQ(control->Snapshot().mode, Mode::Menus);
        EXPECT_TRUE(control->Snapshot().held);
        EXPECT_TRUE(Has("Space resume")) << input.HelpLine();
        sim.RunFrames(250);
        input.BeginFrame(sim.engine.GetWorld());
        EXPECT_EQ(Clip(), 3) << "it went on behind the menu";
        // Pairs each way of stopping with its own way back: Escape with Space, AudioStop with
        // AudioPlay.
        Press(stop[0] == 'E' ? "Space" : "AudioPlay");
        EXPECT_EQ(control->Snapshot().mode, Mode::Playing);
        EXPECT_EQ(Clip(), 3);
    }

    Press("Left");
    ASSERT_TRUE(RunUntilPlaying());
    EXPECT_EQ(Clip(), 2);
    EXPECT_FALSE(Has("← previous"));
    // Going back does not rewind the loop. Clips 2 and 3 have played and Left showed 2 again, yet
    // Right brings 4, not 3. Previous from 4 then gives 3, so the replay of 2 did not take its
    // place as the clip before.
    Press("Right");
    ASSERT_TRUE(RunUntilPlaying());
    EXPECT_EQ(Clip(), 4) << "the loop goes on from where it was";
    Press("AudioPrev");
    ASSERT_TRUE(RunUntilPlaying());
    EXPECT_EQ(Clip(), 3);
}

}  // namespace
