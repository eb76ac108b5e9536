// The window's input without a window: keys, text and presses on the main scene's controls.

#include "engine/desktop/detail/input_router.h"

#include <gtest/gtest.h>

#include "app/channel_shortcuts.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/ui.h"
#include "engine/input_field.h"
#include "engine/scene_object.h"
#include "engine/sim/simulation.h"

namespace {

using Engine::Desktop::detail::InputRouter;
using Engine::Desktop::detail::KeyPress;
using Engine::Desktop::detail::WindowRequest;
using Requests = std::vector<WindowRequest>;

class Router : public testing::Test {
protected:
    Router() : input(App::ChannelShortcuts(), {"PauseButton"}, [] { return "pasted"; }) {
        App::SceneSettings settings;
        settings.serviceHost = "127.0.0.1:9";
        App::BuildMainScene(sim.engine, settings);
        sim.Step();
        input.BeginFrame(sim.engine.GetWorld());
    }
    void Press(const std::string& key, bool ctrl = false, InputRouter::Situation s = {}) {
        input.Key(KeyPress{key, ctrl}, s, InputRouter::Clock::now());
        input.BeginFrame(sim.engine.GetWorld());
    }
    Engine::SceneObject& Object(const char* name) { return *sim.engine.GetWorld().Find(name); }

    Engine::Sim::Simulation sim;
    InputRouter input;
};

TEST_F(Router, LettersGoIntoTheFocusedFieldAndEnterLeavesItForPlay) {
    Press("T");
    ASSERT_TRUE(sim.IsShown("TagField"));
    EXPECT_EQ(input.Focus(), &Object("TagField")) << "the field that appears takes the keys";
    Press("T");  // the letter arrives as text, not as the shortcut
    input.Text("cat?", {}, InputRouter::Clock::now());
    Press("V", true);
    auto& field = *Object("TagField").GetComponent<Engine::InputField>();
    EXPECT_EQ(field.text, "cat?pasted");
    EXPECT_TRUE(input.TakeRequests().empty()) << "? in a field is a character";
    EXPECT_EQ(input.HelpLine(), "Enter play   Esc menu   Ctrl+R random order");
    Press("Return");
    EXPECT_EQ(input.Focus(), nullptr);
    EXPECT_TRUE(sim.IsShown("PauseButton")) << "Enter left the field, then pressed Play";
}

TEST_F(Router, FIsTheFreshFeedOnTheMainMenuAndTheFullScreenOverAScreen) {
    EXPECT_NE(input.HelpLine().find("F fresh"), std::string::npos);
    Press("F");
    EXPECT_TRUE(sim.IsShown("PlayButton"));
    EXPECT_TRUE(input.TakeRequests().empty());
    Press("Return");
    // The loop has begun: the noise shows, no menu takes F.
    ASSERT_TRUE(sim.RunUntil([&] { return sim.IsShown("TvNoiseMonitor"); }, 50));
    input.BeginFrame(sim.engine.GetWorld());
    EXPECT_NE(input.HelpLine().find("F full screen"), std::string::npos) << input.HelpLine();
    Press("F");
    EXPECT_EQ(input.TakeRequests(), Requests{WindowRequest::ToggleFullscreen});
    Press("F11");
    EXPECT_EQ(input.TakeRequests(), Requests{WindowRequest::ToggleFullscreen});
}

TEST_F(Router, EscapeLeavesTheFullScreenFirstAndQuestionMarkShowsTheKeys) {
    Press("T");
    Press("Escape", false, {.fullscreen = true});
    EXPECT_EQ(input.TakeRequests(), Requests{WindowRequest::LeaveFullscreen});
    EXPECT_TRUE(sim.IsShown("TagField")) << "Escape did more than leave the full screen";
    Press("Escape");
    EXPECT_TRUE(sim.IsShown("CategoryButtons"));
    Press("?");
    EXPECT_EQ(input.TakeRequests(), Requests{WindowRequest::ToggleKeys});
    Press("Escape", false, {.keysShown = true});
    EXPECT_EQ(input.TakeRequests(), Requests{WindowRequest::CloseKeys});
    EXPECT_TRUE(sim.IsShown("CategoryButtons"));
    const auto keys = input.KeyList();
    EXPECT_EQ(keys.front(), (std::pair<std::string, std::string>{"?", "keys"}));
}

TEST_F(Router, PressesGoToTheControlWhereItWasDrawnUnlessItHasFaded) {
    App::Managers::S->uIManager->ChooseMenu("NOMENU");
    input.BeginFrame(sim.engine.GetWorld());
    input.SetHits({{&Object("PauseButton"), {100, 500, 80, 40}}});
    const auto now = InputRouter::Clock::now();
    auto click = [&](float x, float y, InputRouter::Situation s, int clicks = 1) {
        input.MouseButton(true, x, y, clicks, s, now);
        input.MouseButton(false, x, y, clicks, s, now);
    };
    click(140, 520, {.overlayHidden = true});
    EXPECT_FALSE(sim.IsShown("PausePanel")) << "a faded button took the press";
    click(20, 20, {}, 2);
    EXPECT_EQ(input.TakeRequests(), Requests{WindowRequest::ToggleFullscreen})
        << "a double-click beside the controls";
    click(140, 520, {});
    EXPECT_TRUE(sim.IsShown("PausePanel"));
    EXPECT_TRUE(input.TakeRequests().empty());
}

// The media keys type nothing: they reach their shortcuts also from a focused text field, which
// keeps the focus and its text. Play/pause works the pause button and the pause panel as Space.
TEST_F(Router, TheMediaKeysWorkWhateverHasTheFocus) {
    std::vector<std::string> ran;
    auto record = [&ran](std::string what) { return [&ran, what] { ran.push_back(what); }; };
    InputRouter own({{"AudioNext", {}, "", record("next")}, {"N", {}, "N next", record("N")}}, {});
    Press("T");
    own.BeginFrame(sim.engine.GetWorld());
    ASSERT_EQ(own.Focus(), &Object("TagField"));
    for (const char* key : {"N", "AudioNext"}) own.Key({key}, {}, InputRouter::Clock::now());
    EXPECT_EQ(ran, std::vector<std::string>{"next"});
    EXPECT_EQ(own.Focus(), &Object("TagField"));
    EXPECT_EQ(Object("TagField").GetComponent<Engine::InputField>()->text, "");
    own.Key({"AudioStop"}, {}, InputRouter::Clock::now());  // no shortcut: nothing at all
    EXPECT_EQ(own.Focus(), &Object("TagField"));

    Press("Return");
    ASSERT_TRUE(sim.IsShown("PauseButton"));
    EXPECT_EQ(input.HelpLine().find("Audio"), std::string::npos) << input.HelpLine();
    Press("AudioPlay");
    EXPECT_TRUE(sim.IsShown("PausePanel"));
    Press("AudioPlay");
    EXPECT_FALSE(sim.IsShown("PausePanel"));
    EXPECT_TRUE(sim.IsShown("PauseButton"));
}

}  // namespace
