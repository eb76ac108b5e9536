/*
 * Checks how the player's menus and feed choices change the screen and the feed state. The first
 * tests call the UI manager directly with names and compare the scene's visibility flags, the feed
 * kind and the position before and after. The next ones reach the same paths through simulated
 * clicks, typing and toggles, where the order matters because a control has to be on screen before
 * it is clicked. The last test needs no scene and pins how the tag is lower-cased when written and
 * when read.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/lower_case.h"
#include "app_fixture.h"
#include "engine/text.h"

namespace {

using Lines = std::vector<std::string>;
using AppTest::StartedApp;

// The seven elements that menus switch, in the table's order, then the three they leave alone.
constexpr std::size_t MenuElements = 7;
using Visibility = std::array<bool, MenuElements + 2>;

// The order is a contract: the first seven entries line up with MenuCase::shown, and the two video
// elements come last so that a table row can be copied over the front. Moving an entry here means
// moving the matching column in the test's tables.
std::array<Engine::SceneObject*, MenuElements + 2> Elements(App::UIManager& ui) {
    return {ui.playButton,  ui.menuButton, ui.categoryButtons, ui.tagField,      ui.randomToggle,
            ui.pauseButton, ui.pausePanel, ui.videoMonitor,    ui.tvNoiseMonitor};
}

Visibility Read(App::UIManager& ui) {
    Visibility v{};
    auto elements = Elements(ui);
    for (std::size_t i = 0; i < elements.size(); ++i) v[i] = elements[i]->ActiveSelf();
    return v;
}

// Sets the flags on the objects themselves instead of going through ChooseMenu, so a case can
// begin in a combination that no menu produces, such as everything menu-related shown at once.
void Write(App::UIManager& ui, const Visibility& v) {
    auto elements = Elements(ui);
    for (std::size_t i = 0; i < elements.size(); ++i) elements[i]->SetActive(v[i]);
}

struct MenuCase {
    std::string menu;
    // play, menu, categories, tag field, random switch, pause button, pause panel; nullopt:
    // nothing changes.
    std::optional<std::array<bool, MenuElements>> shown;
};

TEST_F(StartedApp, ChooseMenuFollowsTheVisibilityTableForExactNamesOnly) {
    const MenuCase cases[] = {
        {"MAINMENU", {{false, false, true, false, false, false, false}}},
        {"TAGMENU", {{true, true, false, true, true, false, false}}},
        {"FRESHMENU", {{true, true, false, false, true, false, false}}},
        {"PLOKOFTHEDAYMENU", {{true, true, false, false, true, false, false}}},
        {"NOMENU", {{false, false, false, false, false, true, false}}},
        {"mainmenu", std::nullopt},
        {"TagMenu", std::nullopt},
        {"nomenu", std::nullopt},
        {"NOMENU ", std::nullopt},
        {"RANDOMMENU", std::nullopt},
        {"PAUSEMENU", std::nullopt},
        {"", std::nullopt},
    };
    // Each case from two opposite starting states, so that neither "shown" nor "hidden" can
    // pass by accident; the video area and the title are never the menus' business.
    const Visibility starts[] = {
        {true, true, true, true, true, true, true, true, false},
        {false, false, false, false, false, false, false, false, true},
    };
    for (const MenuCase& c : cases) {
        for (const Visibility& start : starts) {
            SCOPED_TRACE("menu \"" + c.menu + "\", starting with the play button " +
                         (start[0] ? "shown" : "hidden"));
            Write(Ui(), start);
            Ui().TitleText->text = "a title";
            Ui().ChooseMenu(c.menu);
            // Only the first seven flags are overwritten, so the two video flags must come through
            // as they started, and with nullopt all nine must. NOMENU from the first start expects
            // the pause button alone among the seven, then the video monitor shown and the noise
            // monitor hidden.
            Visibility expected = start;
            if (c.shown) std::copy(c.shown->begin(), c.shown->end(), expected.begin());
            EXPECT_EQ(Read(Ui()), expected);
            EXPECT_EQ(Ui().TitleText->text, "a title");
        }
    }
}

// The names are neither the menu names nor the enumerator spellings: "TAGMENU" and the plural
// "PLOKSOFTHEDAY" must both change nothing, although "PLOKOFTHEDAY" selects ploksoftheday.
TEST_F(StartedApp, ChooseCategorySetsTheFeedKindAndResetsThePositionForExactNamesOnly) {
    const struct {
        const char* loopKind;
        std::optional<App::Category> category;
    } cases[] = {
        {"TAG", App::Category::tag},     {"RANDOM", App::Category::random},
        {"FRESH", App::Category::fresh}, {"PLOKOFTHEDAY", App::Category::ploksoftheday},
        {"tag", std::nullopt},           {"Fresh", std::nullopt},
        {"PLOKSOFTHEDAY", std::nullopt}, {"TAGMENU", std::nullopt},
        {" RANDOM", std::nullopt},       {"", std::nullopt},
    };
    // A value outside the four kinds, so a name that is ignored can be told apart from one that
    // sets any real kind.
    const auto untouched = static_cast<App::Category>(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loopKind);
        Ploks().category = untouched;
        // Starts away from 1, so the reset shows: 13 becomes 1 for a known name and stays 13
        // otherwise. The page stays at 4 in both cases.
        Ploks().plokNum = 13;
        Ploks().pageNum = 4;
        // Choosing a kind must not switch menus; that is ChooseMenu's part, and the buttons in the
        // next test do both.
        const Visibility menus = Read(Ui());
        Ui().ChooseCategory(c.loopKind);
        EXPECT_EQ(Ploks().category, c.category.value_or(untouched));
        EXPECT_EQ(Ploks().plokNum, c.category ? 1 : 13);
        EXPECT_EQ(Ploks().pageNum, 4);
        EXPECT_EQ(Read(Ui()), menus);
    }
}

TEST_F(StartedApp, EachCategoryButtonChoosesItsKindAndOpensItsMenu) {
    const struct {
        const char* button;
        App::Category category;
        Lines controls;
    } cases[] = {
        {"TagButton", App::Category::tag, {"TagField", "RandomToggle", "PlayButton", "MenuButton"}},
        {"FreshButton", App::Category::fresh, {"RandomToggle", "PlayButton", "MenuButton"}},
        {"RandomButton", App::Category::random, {"RandomToggle", "PlayButton", "MenuButton"}},
        {"PlokOfTheDayButton",
         App::Category::ploksoftheday,
         {"RandomToggle", "PlayButton", "MenuButton"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Set again for each button, because the click before left the position at 1 and would
        // hide a missing reset.
        Ploks().plokNum = 9;
        ASSERT_TRUE(sim.Click(c.button));
        EXPECT_EQ(Ploks().category, c.category);
        EXPECT_EQ(Ploks().plokNum, 1);
        EXPECT_EQ(sim.VisibleControls(), c.controls);
        // Besides checking the way back, this brings up the category buttons that the next round
        // has to click.
        ASSERT_TRUE(sim.Click("MenuButton"));
        EXPECT_EQ(sim.VisibleControls(),
                  (Lines{"TagButton", "FreshButton", "RandomButton", "PlokOfTheDayButton"}));
    }
}

TEST_F(StartedApp, TheFeedMenuWritesTheTagAndTheRandomSwitchAndPlayClosesTheMenus) {
    ASSERT_TRUE(sim.Click("TagButton"));
    ASSERT_TRUE(sim.Type("TagField", "Cats"));
    EXPECT_EQ(Ploks().teg(), "cats");
    ASSERT_TRUE(sim.SetToggle("RandomToggle", true));
    EXPECT_TRUE(Ploks().isRandom());
    ASSERT_TRUE(sim.SetToggle("RandomToggle", false));
    EXPECT_FALSE(Ploks().isRandom());

    ASSERT_TRUE(sim.Click("PlayButton"));
    EXPECT_EQ(sim.VisibleControls(), Lines{"PauseButton"});
    // The loop started: the player was stopped and the noise screen shows while it fetches.
    EXPECT_EQ(sim.Calls("video"), (Lines{"Stop", "Close"}));
    EXPECT_TRUE(sim.IsShown("TvNoiseMonitor"));
}

TEST_F(StartedApp, PauseOpensThePausePanelAndResumeClosesIt) {
    ASSERT_TRUE(sim.Click("FreshButton"));
    ASSERT_TRUE(sim.Click("PlayButton"));
    ASSERT_TRUE(sim.Click("PauseButton"));
    EXPECT_TRUE(Player().Pause());
    EXPECT_EQ(sim.VisibleControls(), (Lines{"PauseButton", "ResumeButton", "ShareButton",
                                            "OpenUrlButton", "DownloadButton", "PauseMenuButton"}));
    // EXPECT rather than ASSERT, so one button that can't be clicked doesn't keep the others from
    // being tried. None of them may close the panel, since ResumeButton is clicked next.
    for (const char* button : {"ShareButton", "OpenUrlButton", "DownloadButton"}) {
        EXPECT_TRUE(sim.Click(button)) << button;
    }
    ASSERT_TRUE(sim.Click("ResumeButton"));
    EXPECT_FALSE(Player().Pause());
    EXPECT_EQ(sim.VisibleControls(), Lines{"PauseButton"});
    // A menu change hides the panel too.
    ASSERT_TRUE(sim.Click("PauseButton"));
    // No resume comes between here and the next PauseButton click, which must still open the panel
    // and leave the clip paused.
    Ui().ChooseMenu("NOMENU");
    EXPECT_EQ(sim.VisibleControls(), Lines{"PauseButton"});
    // The panel's way back to the main menu keeps the clip paused behind it.
    ASSERT_TRUE(sim.Click("PauseButton"));
    ASSERT_TRUE(sim.Click("PauseMenuButton"));
    EXPECT_TRUE(Player().Pause());
    EXPECT_EQ(sim.VisibleControls(),
              (Lines{"TagButton", "FreshButton", "RandomButton", "PlokOfTheDayButton"}));
}

TEST(Tag, IsReadLowerCasedWithMemesWhileEmptyAndKeepsUtf8Intact) {
    // The last literal is split after \xFF because a hex escape takes in every hex digit that
    // follows, and A and B are hex digits. Its closing \xC3 opens a two-byte sequence that never
    // gets its second byte.
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {"", "memes"},
        {"Cats", "cats"},
        {"   ", "   "},  // blanks are not empty
        {"ÄÖÜ Straße", "äöü straße"},
        {"ΚΑΛΗΜΕΡΑ", "καλημερα"},
        {"ПРИВЕТ", "привет"},
        {"日本語TAG", "日本語tag"},
        {"\xFF"
         "AB\xC3",
         "\xFF"
         "ab\xC3"},  // not UTF-8: the stray bytes stay as they were
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // A new manager for each row, so no tag carries over from the row before.
        App::PloksManager ploks;
        ploks.teg(c.written);
        EXPECT_EQ(ploks.teg(), c.read);
        // The stored value is already lower-cased on writing. The empty row is left out because
        // "memes" is pinned only as what reading gives, not as what is stored.
        if (*c.written != '\0') {
            EXPECT_EQ(ploks._teg, c.read);
        }
    }
    App::PloksManager direct;
    direct._teg = "Dogs";  // a value stored without the property is still read lower-cased
    EXPECT_EQ(direct.teg(), "dogs");
}

}  // namespace
