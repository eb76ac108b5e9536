/*
 * Switches the menu controls and the feed kind from constant tables. Both choosers look for the
 * row with exactly the given text, apply it and return; text without a row falls through with no
 * effect. Choosing a category only writes to the clips manager, and a loop step is a separate
 * call, passed on to the system manager.
 */
#include "app/ui.h"

#include <stdexcept>

#include "app/feed.h"
#include "app/managers.h"
#include "app/system.h"
#include "engine/engine.h"

namespace App {

namespace {

struct MenuVisibility {
    std::string_view menu;
    bool playButton;
    bool menuButton;
    bool categoryButtons;
    bool tagField;
    bool randomToggle;
    bool pauseButton;
    bool pausePanel;
};

// Rows are filled by position, so the columns must keep the field order of MenuVisibility. No row
// shows the pause panel, so a change of menu also closes it.
constexpr MenuVisibility Menus[] = {
    // menu               play   menu   categ. tag    random pauseB pauseP
    {"MAINMENU", false, false, true, false, false, false, false},
    {"TAGMENU", true, true, false, true, true, false, false},
    {"FRESHMENU", true, true, false, false, true, false, false},
    {"PLOKOFTHEDAYMENU", true, true, false, false, true, false, false},
    {"NOMENU", false, false, false, false, false, true, false},
};

struct CategoryName {
    std::string_view loopKind;
    Category category;
};

constexpr CategoryName Categories[] = {
    {"PLOKOFTHEDAY", Category::ploksoftheday},
    {"FRESH", Category::fresh},
    {"RANDOM", Category::random},
    {"TAG", Category::tag},
};

void Show(Engine::SceneObject* element, bool shown) {
    if (element == nullptr) throw std::runtime_error("UIManager: a menu element is not set");
    element->SetActive(shown);
}

}  // namespace

void UIManager::Init() {
    ChooseMenu("MAINMENU");
    GetEngine().Log("Ui Manager Started");
}

void UIManager::ChooseMenu(std::string_view menu) {
    for (const MenuVisibility& v : Menus) {
        if (v.menu != menu) continue;
        Show(playButton, v.playButton);
        Show(menuButton, v.menuButton);
        Show(categoryButtons, v.categoryButtons);
        Show(tagField, v.tagField);
        Show(randomToggle, v.randomToggle);
        Show(pauseButton, v.pauseButton);
        Show(pausePanel, v.pausePanel);
        // Told last, so listeners find the controls already switched. If Show throws for a missing
        // element, this is not reached.
        menuChosen.Invoke([this](std::exception_ptr e) { ReportFailure(e); }, std::string(menu));
        return;
    }
}

void UIManager::ChooseCategory(std::string_view loopKind) {
    for (const CategoryName& c : Categories) {
        if (c.loopKind != loopKind) continue;
        PloksManager& ploks = *Managers::Live().ploksManager;
        // The position restarts even when the same kind is chosen again.
        ploks.plokNum = 1;
        ploks.category = c.category;
        return;
    }
}

void UIManager::StartLoop() {
    Managers::Live().systemManager->ShowNewPlok();
}

}  // namespace App
