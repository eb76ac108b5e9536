/*
 * Builds the main screen as one object tree under "App": the managers, the video and noise
 * screens, the menus and the pause panel. Clicks and edits run through listeners that hold
 * references to managers in the same tree, while UIManager gets pointers to the objects it has to
 * reach. The helpers ending in On hold the actions themselves, so that the buttons and the
 * SceneActions functions do the same thing. Object names matter beyond this code: the program's
 * start-up queues clicks and typing by names such as "PlayButton" and "TagField".
 */
#include "app/main_scene.h"

#include <string>

#include "app/feed.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/services.h"
#include "app/system.h"
#include "app/ui.h"
#include "engine/button.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/text.h"
#include "engine/toggle.h"
#include "engine/video_player.h"

namespace App {

namespace {

// The video fills the screen; the title, the pause button and the menus lie over it.
constexpr Engine::Rect VideoArea{0.0f, 0.0f, 1.0f, 1.0f};
// Left, top, width and height as fractions: the title ends at 0.79 + 0.075 = 0.865, short of the
// pause button, which starts at 0.89.
constexpr Engine::Rect TitleArea{0.04f, 0.79f, 0.92f, 0.075f};

// The rect is relative to the parent, so a width of 1 inside a panel means the panel's width, not
// the window's.
Engine::SceneObject& Element(Engine::World& world, Engine::SceneObject& parent, std::string name,
                             Engine::Rect rect) {
    Engine::SceneObject& element = world.CreateObject(std::move(name), &parent);
    element.rect = rect;
    return element;
}

Engine::Button& AddButton(Engine::World& world, Engine::SceneObject& parent, std::string name,
                          std::string label, Engine::Rect rect) {
    auto& button = Element(world, parent, std::move(name), rect).AddComponent<Engine::Button>();
    button.label = std::move(label);
    return button;
}

// The buttons' actions, on the managers of the scene that the buttons belong to.
void PauseOn(PlayerManager& player, UIManager& ui) {
    // Playback is paused before the panel opens; if Pause throws, the panel stays as it was.
    player.Pause(true);
    ui.pausePanel->SetActive(true);
}

void ResumeOn(PlayerManager& player, UIManager& ui) {
    player.Pause(false);
    ui.pausePanel->SetActive(false);
}

void MainMenuOn(UIManager& ui) {
    ui.ChooseMenu("MAINMENU");
}

void PlayFeedOn(UIManager& ui) {
    // NOMENU is chosen before the loop starts. LoopObserver::GetMode takes any other name to mean
    // that a menu is up.
    ui.ChooseMenu("NOMENU");
    ui.StartLoop();
}

}  // namespace

namespace SceneActions {

void Pause() {
    // The managers are looked up at each call, so callers keep no reference to a scene that may be
    // gone later. A live scene is needed.
    PauseOn(*Managers::Live().playerManager, *Managers::Live().uIManager);
}

void Resume() {
    ResumeOn(*Managers::Live().playerManager, *Managers::Live().uIManager);
}

void MainMenu() {
    MainMenuOn(*Managers::Live().uIManager);
}

void PlayFeed() {
    PlayFeedOn(*Managers::Live().uIManager);
}

}  // namespace SceneActions

Engine::SceneObject& BuildMainScene(Engine::Engine& engine, const SceneSettings& settings) {
    Engine::World& world = engine.GetWorld();
    return world.Spawn("App", [&](Engine::SceneObject& app) {
        // The registry first: its creation step finds the managers, which all exist by then.
        app.AddComponent<Managers>();
        // The references kept here are captured by the listeners below. SystemManager gets none,
        // as nothing in this function is wired to it.
        auto& ui = app.AddComponent<UIManager>();
        auto& ploks = app.AddComponent<PloksManager>(settings.serviceHost, settings.clientOptions);
        auto& player = app.AddComponent<PlayerManager>();
        auto& services = app.AddComponent<ServiceManager>();
        app.AddComponent<SystemManager>();
        services.duration = settings.advertInterval;
        services.serviceHost = settings.serviceHost;

        // The video area. Start-up shows neither screen; playback switches them.
        auto& videoPlayer =
            Element(world, app, "VideoPlayer", VideoArea).AddComponent<Engine::VideoPlayer>();
        videoPlayer.isLooping = settings.repeatVideo;
        player.videoPlayer = &videoPlayer;

        Engine::SceneObject& videoMonitor = Element(world, app, "VideoMonitor", VideoArea);
        // The screen only shows what the player renders and sits on an object of its own, so
        // hiding VideoMonitor leaves the VideoPlayer object active.
        videoMonitor.AddComponent<Engine::VideoScreen>().source = &videoPlayer;
        videoMonitor.SetActive(false);
        Engine::SceneObject& noiseMonitor = Element(world, app, "TvNoiseMonitor", VideoArea);
        noiseMonitor.AddComponent<Engine::NoiseScreen>();
        noiseMonitor.SetActive(false);
        ui.videoMonitor = &videoMonitor;
        ui.tvNoiseMonitor = &noiseMonitor;
        ui.TitleText = &Element(world, app, "TitleText", TitleArea).AddComponent<Engine::Text>();

        // The main menu: one button per feed kind, each opening its feed menu.
        Engine::SceneObject& categories =
            Element(world, app, "CategoryButtons", {0.1f, 0.3f, 0.8f, 0.42f});
        categories.AddComponent<Engine::Panel>();
        ui.categoryButtons = &categories;
        struct Kind {
            const char* object;
            const char* label;
            const char* loopKind;
            const char* menu;
        };
        // The random feed has no menu of its own; the fresh menu offers what it needs.
        const Kind kinds[] = {
            {"TagButton", "Tag", "TAG", "TAGMENU"},
            {"FreshButton", "Fresh", "FRESH", "FRESHMENU"},
            {"RandomButton", "Random", "RANDOM", "FRESHMENU"},
            {"PlokOfTheDayButton", "Plok of the day", "PLOKOFTHEDAY", "PLOKOFTHEDAYMENU"},
        };
        // Rows start at 0, 0.26, 0.52 and 0.78, each 0.22 high, so the fourth ends exactly at 1. A
        // fifth kind would start at 1.04, outside the panel, unless the heights and steps shrink.
        float row = 0;
        for (const Kind& kind : kinds) {
            auto& button =
                AddButton(world, categories, kind.object, kind.label, {0.0f, row, 1.0f, 0.22f});
            // `kind` is captured by value because the table is gone once the scene is built; its
            // pointers stay valid as they point to string literals. A click on RandomButton
            // chooses the category RANDOM, then opens FRESHMENU.
            button.onClick.AddListener([&ui, kind] {
                ui.ChooseCategory(kind.loopKind);
                ui.ChooseMenu(kind.menu);
            });
            row += 0.26f;
        }

        // The feed menus.
        auto& tagField = Element(world, app, "TagField", {0.1f, 0.36f, 0.8f, 0.07f})
                             .AddComponent<Engine::InputField>();
        // The default tag is read once, here; the listener below changes the tag but not this
        // hint.
        tagField.placeholder = "tag (empty plays " + ploks.teg() + ")";
        tagField.onValueChanged.AddListener([&ploks](const std::string& text) { ploks.teg(text); });
        ui.tagField = &tagField.GetSceneObject();

        auto& randomToggle = Element(world, app, "RandomToggle", {0.1f, 0.45f, 0.8f, 0.06f})
                                 .AddComponent<Engine::Toggle>();
        randomToggle.label = "Random order";
        // The toggle takes its first state from the feed, so the two agree at the start; from then
        // on the listener carries each change from the toggle to the feed.
        randomToggle.isOn = ploks.isRandom();
        randomToggle.onValueChanged.AddListener([&ploks](bool on) { ploks.isRandom(on); });
        ui.randomToggle = &randomToggle.GetSceneObject();

        auto& play = AddButton(world, app, "PlayButton", "Play", {0.1f, 0.55f, 0.38f, 0.08f});
        play.onClick.AddListener([&ui] { PlayFeedOn(ui); });
        ui.playButton = &play.GetSceneObject();

        auto& menu = AddButton(world, app, "MenuButton", "Menu", {0.52f, 0.55f, 0.38f, 0.08f});
        menu.onClick.AddListener([&ui] { ui.ChooseMenu("MAINMENU"); });
        ui.menuButton = &menu.GetSceneObject();

        // While a clip plays: pause, and the panel that pausing opens.
        Engine::SceneObject& pausePanel =
            Element(world, app, "PausePanel", {0.1f, 0.36f, 0.8f, 0.36f});
        pausePanel.AddComponent<Engine::Panel>();
        // PauseOn and ResumeOn reach the panel through this pointer, so it must be set before
        // either runs.
        ui.pausePanel = &pausePanel;

        auto& pause = AddButton(world, app, "PauseButton", "Pause", {0.35f, 0.89f, 0.3f, 0.07f});
        pause.onClick.AddListener([&player, &ui] { PauseOn(player, ui); });
        ui.pauseButton = &pause.GetSceneObject();

        // These five buttons are children of the panel, so ResumeOn puts them all away by hiding
        // it. Rows are 0.2 apart and 0.17 high, and the last ends at 0.97.
        AddButton(world, pausePanel, "ResumeButton", "Resume", {0, 0, 1, 0.17f})
            .onClick.AddListener([&player, &ui] { ResumeOn(player, ui); });
        // This handler and the next two only call the service; they neither resume the clip nor
        // close the panel themselves.
        AddButton(world, pausePanel, "ShareButton", "Share", {0, 0.2f, 1, 0.17f})
            .onClick.AddListener([&services] { services.Share(); });
        AddButton(world, pausePanel, "OpenUrlButton", "Open in browser", {0, 0.4f, 1, 0.17f})
            .onClick.AddListener([&services] { services.OpenUrl(); });
        AddButton(world, pausePanel, "DownloadButton", "Download", {0, 0.6f, 1, 0.17f})
            .onClick.AddListener([&services] { services.DownloadPlok(); });
        // Back to the main menu from a clip, which stays where it is, paused, until it is
        // resumed or another feed is started.
        AddButton(world, pausePanel, "PauseMenuButton", "Main menu", {0, 0.8f, 1, 0.17f})
            .onClick.AddListener([&ui] { MainMenuOn(ui); });
    });
}

}  // namespace App
