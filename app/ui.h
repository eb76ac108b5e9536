#pragma once

#include <string>
#include <string_view>

#include "app/i_manager.h"
#include "engine/component.h"
#include "engine/event.h"

namespace Engine {
class SceneObject;
class Text;
}  // namespace Engine

namespace App {

// The menus and the video area. Every field refers to an element of the scene, set in the scene.
class UIManager : public Engine::Component, public IManager {
public:
    Engine::SceneObject* playButton = nullptr;
    Engine::SceneObject* menuButton = nullptr;
    Engine::SceneObject* categoryButtons = nullptr;
    Engine::SceneObject* tagField = nullptr;
    Engine::SceneObject* randomToggle = nullptr;
    Engine::SceneObject* pausePanel = nullptr;
    Engine::SceneObject* pauseButton = nullptr;
    Engine::SceneObject* videoMonitor = nullptr;
    Engine::SceneObject* tvNoiseMonitor = nullptr;
    Engine::Text* TitleText = nullptr;

    // Shows the main menu.
    void Init() override;
    // Shows and hides the controls for "MAINMENU", "TAGMENU", "FRESHMENU", "PLOKOFTHEDAYMENU"
    // or "NOMENU" (exact, case-sensitive); any other text changes nothing. Fails when an element
    // it sets is missing from the scene.
    void ChooseMenu(std::string_view menu);
    // "TAG", "RANDOM", "FRESH" or "PLOKOFTHEDAY" (exact): the clip position goes back to 1 and
    // the feed kind changes, used from the next loop step on. Any other text changes nothing.
    void ChooseCategory(std::string_view loopKind);
    // One step of the clip loop.
    void StartLoop();

    // The menu that ChooseMenu has just shown, by its name. Main thread; telling changes
    // nothing, and a failing listener is logged.
    Engine::Event<std::string> menuChosen;
};

}  // namespace App
