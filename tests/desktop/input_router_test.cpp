// The window's input without a window: keys, text and presses on the main scene's controls.

#include "engine/desktop/detail/input_router.h"

#include <gtest/gtest.h>

#include "app/channel_control.h"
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
using Situation = InputRouter::Situation;
using KeyHelp = InputRouter::KeyHelp;

// The main scene, and the router with plok-channel's keys: those of the menus only, or with the
// channel control attached, all of them.
class Router : public testing::Test {
protected:
    explicit Router(bool withControl = false)
        : input(App::ChannelShortcuts(withControl ? &control : nullptr), {"PauseButton"},
                [] { return "pasted"; }) {
        App::SceneSettings settings;
        settings.serviceHost = "127.0.0.1:9";
        App::BuildMainScene(sim.engine, settings);
        if (withControl) control = &App::ChannelControl::Attach(sim.engine);
        sim.Step();
        input.BeginFrame(sim.engine.GetWorld());
    }
    void Press(const std::string& key, bool ctrl = false, Situation s = {}, bool shift = false) {
        input.Key(KeyPress{key, ctrl, shift}, s, InputRouter::Clock::now());
        input.BeginFrame(sim.engine.GetWorld());
    }
    void Type(const std::string& text) { input.Text(text, {}, InputRouter::Clock::now()); }
    std::string Hint(Situation s = {}) const { return input.HelpLine(s); }
    Engine::SceneObject& Object(const char* name) { return *sim.engine.GetWorld().Find(name); }
    Engine::InputField& Field() { return *Object("TagField").GetComponent<Engine::InputField>(); }

    Engine::Sim::Simulation sim;
    App::ChannelControl* control = nullptr;
    InputRouter input;
};

std::string Dump(const std::vector<KeyHelp>& list) {
    std::string out;
    for (const auto& l : list) out += "\n" + l.keys + " | " + l.what;
    return out;
}

class ChannelRouter : public Router {
protected:
    ChannelRouter() : Router(true) {}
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
    EXPECT_EQ(Hint(), "Enter Play   Esc Menu   Ctrl+R Random order");
    Press("Return");
    EXPECT_EQ(input.Focus(), nullptr);
    EXPECT_TRUE(sim.IsShown("PauseButton")) << "Enter left the field, then pressed Play";
}

TEST_F(Router, FIsTheFreshFeedOnTheMainMenuAndTheFullScreenOverAScreen) {
    EXPECT_NE(Hint().find("F Fresh"), std::string::npos);
    Press("F");
    EXPECT_TRUE(sim.IsShown("PlayButton"));
    EXPECT_TRUE(input.TakeRequests().empty());
    Press("Return");
    // The loop has begun: the noise shows, no menu takes F.
    ASSERT_TRUE(sim.RunUntil([&] { return sim.IsShown("TvNoiseMonitor"); }, 50));
    input.BeginFrame(sim.engine.GetWorld());
    EXPECT_NE(Hint().find("F full screen"), std::string::npos) << Hint();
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
    const auto keys = input.KeyList({});
    EXPECT_EQ(keys.front(), (KeyHelp{"?", "keys"}));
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
    EXPECT_EQ(Hint().find("Audio"), std::string::npos) << Hint();
    Press("AudioPlay");
    EXPECT_TRUE(sim.IsShown("PausePanel"));
    Press("AudioPlay");
    EXPECT_FALSE(sim.IsShown("PausePanel"));
    EXPECT_TRUE(sim.IsShown("PauseButton"));
}

// Keys that come in the frame in which T opens the tag menu (a fast typist, a paste) go into
// the field: it takes the keys as soon as it shows, not from the next frame on.
TEST_F(Router, KeysInTheFrameThatOpensTheTagMenuGoIntoTheField) {
    const auto now = InputRouter::Clock::now();
    EXPECT_FALSE(input.Key({"T"}, {}, now)) << "T is the tag menu's key here";
    EXPECT_EQ(input.Focus(), &Object("TagField")) << "the field waits for the next frame";
    for (const char* key : {"C", "A", "T"}) {
        EXPECT_TRUE(input.Key({key}, {}, now)) << key << " is not taken as a character";
        input.Text(std::string(1, static_cast<char>(std::tolower(*key))), {}, now);
    }
    EXPECT_EQ(Field().text, "cat");
    EXPECT_EQ(App::Managers::S->ploksManager->teg(), "cat");
}

// The tag field edits as every single-line field does, by whole UTF-8 characters; the caret is
// a byte offset into the text.
TEST_F(Router, TheTagFieldEditsAroundItsCaret) {
    struct Step {
        const char* key;  // nullptr: type `text`
        bool ctrl = false;
        const char* text = "";
    };
    struct Case {
        std::string before;
        std::vector<Step> steps;
        std::string after;
        std::size_t caret;
    };
    const std::string cafe = "caf\xC3\xA9";  // é is two bytes
    const Case cases[] = {
        {cafe, {{"Left"}, {nullptr, false, "x"}}, "cafx\xC3\xA9", 4},
        {cafe, {{"Left"}, {"Left"}, {"Right"}, {nullptr, false, "!"}}, "caf!\xC3\xA9", 4},
        {cafe, {{"Home"}, {"Delete"}}, "af\xC3\xA9", 0},
        {cafe,
         {{"A", true}, {nullptr, false, "x"}, {"E", true}, {nullptr, false, "y"}},
         "xcaf\xC3\xA9y",
         7},
        {cafe, {{"Left"}, {"Backspace"}}, "ca\xC3\xA9", 2},
        {cafe, {{"Home"}, {"Left"}, {"End"}, {"Right"}, {"Backspace"}}, "caf", 3},
        {"cats and dogs", {{"W", true}}, "cats and ", 9},
        {"cats and dogs", {{"Backspace", true}, {"Backspace", true}}, "cats ", 5},
        {"cats and dogs", {{"Left", true}, {"U", true}}, "dogs", 0},
        {"cats and dogs", {{"Home"}, {"Right", true}, {"Delete", true}}, "cats dogs", 4},
        {"cats and dogs", {{"Left", true}, {"Left", true}, {"K", true}}, "cats ", 5},
        {"na\xC3\xAFve", {{"Left"}, {"Left"}, {"Backspace"}}, "nave", 2},
        {"ab", {{"Left"}, {"V", true}}, "apastedb", 7},
    };
    Press("T");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " -> " + c.after);
        Field().SetTextFromUser(c.before);  // as if set elsewhere: the caret goes to its end
        input.BeginFrame(sim.engine.GetWorld());
        EXPECT_EQ(input.Caret(), c.before.size());
        for (const Step& step : c.steps) {
            if (step.key == nullptr) {
                Type(step.text);
            } else {
                Press(step.key, step.ctrl);
            }
        }
        EXPECT_EQ(Field().text, c.after);
        EXPECT_EQ(input.Caret(), c.after.empty() ? 0 : c.caret);
        EXPECT_EQ(input.Focus(), &Object("TagField")) << "an editing key left the field";
    }
    // No more than the field holds, however much is pasted.
    Field().characterLimit = 5;
    Field().SetTextFromUser("");
    input.BeginFrame(sim.engine.GetWorld());
    Type(
        "ab\xC3\xA9"
        "defgh");
    EXPECT_EQ(Field().text,
              "ab\xC3\xA9"
              "de");
}

// ↑, ↓ and Tab move a focus over the menu's controls, in the order they are shown; Enter presses
// the one in focus; the focus follows into the menu that opens, onto its Play.
TEST_F(Router, TheArrowsAndTabMoveAFocusThatEnterPresses) {
    auto focus = [&] {
        Engine::SceneObject* object = input.KeyboardFocus();
        return object != nullptr ? object->Name() : std::string("none");
    };
    EXPECT_EQ(focus(), "none") << "no focus is shown before a key moves it";
    const std::pair<const char*, const char*> moves[] = {
        {"Down", "TagButton"},          {"Down", "FreshButton"},        {"Down", "RandomButton"},
        {"Down", "PlokOfTheDayButton"}, {"Down", "PlokOfTheDayButton"}, {"Up", "RandomButton"},
        {"Tab", "PlokOfTheDayButton"},  {"Tab", "TagButton"},
    };
    for (const auto& [key, expected] : moves) {
        Press(key);
        EXPECT_EQ(focus(), expected) << key;
    }
    Press("Tab", false, {}, true);  // Shift+Tab: back, round the end
    EXPECT_EQ(focus(), "PlokOfTheDayButton");
    Press("Up");
    Press("Up");
    Press("Return");  // Fresh
    ASSERT_TRUE(sim.IsShown("PlayButton"));
    EXPECT_EQ(App::Managers::S->ploksManager->category, App::Category::fresh);
    EXPECT_EQ(focus(), "PlayButton") << "the focus did not follow into the feed menu";
    Press("Up");
    EXPECT_EQ(focus(), "RandomToggle");
    Press("Return");
    EXPECT_TRUE(App::Managers::S->ploksManager->isRandom()) << "Enter did not work the switch";
    Press("Down");
    Press("Down");
    EXPECT_EQ(focus(), "MenuButton");
    Press("Return");
    ASSERT_TRUE(sim.IsShown("CategoryButtons"));
    EXPECT_EQ(focus(), "TagButton");

    // The tag menu: its field takes the keys, and the focus moves on from it.
    Press("Return");
    ASSERT_EQ(input.Focus(), &Object("TagField"));
    Press("Down");
    EXPECT_EQ(input.Focus(), nullptr) << "still typing";
    EXPECT_EQ(focus(), "RandomToggle");
    Press("Tab", false, {}, true);
    EXPECT_EQ(input.Focus(), &Object("TagField"));
    Press("Tab");
    Press("Tab");
    EXPECT_EQ(focus(), "PlayButton");
    // The mouse puts the shown focus away; Enter is the Play key again.
    input.MouseButton(true, 1, 1, 1, {}, InputRouter::Clock::now());
    input.MouseButton(false, 1, 1, 1, {}, InputRouter::Clock::now());
    EXPECT_EQ(focus(), "none");
    Press("Return");
    EXPECT_TRUE(sim.IsShown("PauseButton"));
    Press("Down");
    EXPECT_EQ(focus(), "none") << "a faded overlay's button took the focus";
}

// The suggestions under the tag field: ↓ and ↑ go through them while the caret stays in the
// text, Enter or a press takes one, Escape puts them away before it leaves the field.
TEST_F(Router, SuggestionsAreTakenWithTheArrowsAndEnterOrAPress) {
    Press("T");
    Type("ca");
    Field().suggestions = {"cats", "catalonia"};
    input.BeginFrame(sim.engine.GetWorld());
    EXPECT_TRUE(input.SuggestionsShown());
    EXPECT_NE(Hint().find("↓ suggestions"), std::string::npos) << Hint();
    const std::pair<const char*, int> moves[] = {{"Down", 0}, {"Down", 1}, {"Down", 1}, {"Up", 0},
                                                 {"Up", -1},  {"Down", 0}, {"Down", 1}};
    for (const auto& [key, row] : moves) {
        Press(key);
        EXPECT_EQ(input.Highlight(), row) << key;
        EXPECT_EQ(input.Focus(), &Object("TagField"));
    }
    Press("Return");
    EXPECT_EQ(Field().text, "catalonia");
    EXPECT_EQ(App::Managers::S->ploksManager->teg(), "catalonia");
    EXPECT_EQ(input.Caret(), Field().text.size());
    EXPECT_FALSE(sim.IsShown("PauseButton")) << "taking a suggestion pressed Play";

    // A press on the row where the window drew it.
    input.SetHits({{&Object("TagField"), {10, 100, 200, 30}},
                   {&Object("TagField"), {10, 134, 200, 30}, 0},
                   {&Object("TagField"), {10, 168, 200, 30}, 1}});
    input.MouseButton(true, 50, 150, 1, {}, InputRouter::Clock::now());
    input.MouseButton(false, 50, 150, 1, {}, InputRouter::Clock::now());
    EXPECT_EQ(Field().text, "cats");
    EXPECT_EQ(input.Focus(), &Object("TagField"));

    Type("!");
    Press("Escape");
    EXPECT_FALSE(input.SuggestionsShown());
    EXPECT_TRUE(sim.IsShown("TagField")) << "Escape did more than put the suggestions away";
    Press("Escape");
    EXPECT_TRUE(sim.IsShown("CategoryButtons"));
}

// What the top line and the list of every key say: the buttons' own words, how to leave the
// full screen, and in the list also the keys that the top line leaves out.
TEST_F(ChannelRouter, TheHintUsesTheButtonsWordsAndTheListHasEveryKey) {
    const std::string main = Hint();
    for (const char* entry : {"? keys", "T Tag", "F Fresh", "R Random", "P Plok of the day",
                              "M mute", "9/0 volume", "Q quit"}) {
        EXPECT_NE(main.find(entry), std::string::npos) << entry << " is not in " << main;
    }
    const auto list = input.KeyList({});
    for (const KeyHelp& line :
         {KeyHelp{"?", "keys"}, KeyHelp{"F11", "full screen"}, KeyHelp{"Q, Ctrl+Q", "quit"},
          KeyHelp{"M", "mute"}, KeyHelp{"9, Wheel ↓", "volume down"},
          KeyHelp{"0, Wheel ↑", "volume up"}, KeyHelp{"T", "Tag"}}) {
        EXPECT_NE(std::find(list.begin(), list.end(), line), list.end())
            << line.keys << "  " << line.what;
    }
    const Situation full{.fullscreen = true};
    Press("F");
    EXPECT_EQ(input.HintEntries(full).front(), "Esc leave full screen");
    EXPECT_EQ(Hint(full).find("Esc Menu"), std::string::npos) << "Esc leaves the full screen first";
    EXPECT_EQ(input.KeyList(full)[2], (KeyHelp{"Esc", "leave full screen"}));

    // In the channel (which waits to try the service again here): the media keys too, with the
    // keys they stand for.
    Press("Return");
    ASSERT_TRUE(sim.RunUntil([&] { return control->InChannel(); }, 50));
    input.BeginFrame(sim.engine.GetWorld());
    const auto playing = input.KeyList({});
    EXPECT_NE(std::find(playing.begin(), playing.end(), KeyHelp{"Stop key, Esc", "stop"}),
              playing.end())
        << Dump(playing);
    for (const char* key : {"Play/Pause key", "Next key"}) {
        EXPECT_TRUE(std::any_of(
            playing.begin(), playing.end(),
            [key](const KeyHelp& line) { return line.keys.find(key) != std::string::npos; }))
            << key << Dump(playing);
    }
}

// While an advert covers the window, the keys that work everywhere still do: the sound, quitting,
// the full screen and the list of keys; the covered controls' keys do not.
TEST_F(ChannelRouter, TheKeysThatWorkEverywhereWorkOverAnAdvert) {
    const Situation advert{.advertShowing = true};
    Press("T", false, advert);
    EXPECT_FALSE(sim.IsShown("TagField")) << "a covered button was pressed";
    Press("M", false, advert);
    EXPECT_TRUE(control->Snapshot().muted);
    Press("9", false, advert);
    Press("9", false, advert);
    Press("0", false, advert);
    EXPECT_EQ(control->Snapshot().volume, 100 - App::ChannelControl::VolumeStep);
    input.Wheel(-2, advert, InputRouter::Clock::now());
    EXPECT_EQ(control->Snapshot().volume, 100 - 3 * App::ChannelControl::VolumeStep);
    input.TakeRequests();
    Press("?", false, advert);
    Press("F11", false, advert);
    Press("Escape", false, advert);
    EXPECT_EQ(input.TakeRequests(),
              (Requests{WindowRequest::ToggleKeys, WindowRequest::ToggleFullscreen,
                        WindowRequest::CloseAdvert}));
    const auto list = input.KeyList(advert);
    EXPECT_NE(std::find(list.begin(), list.end(), KeyHelp{"Q, Ctrl+Q", "quit"}), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), KeyHelp{"T", "Tag"}), list.end());
    Press("Q", true, advert);
    EXPECT_TRUE(sim.engine.QuitRequested());
}

}  // namespace
