#pragma once

#include <string>

#include "api_client/http_client.h"

namespace Engine {
class Engine;
class SceneObject;
}  // namespace Engine

namespace App {

// What the scene supplies besides its elements.
struct SceneSettings {
    float advertInterval = 120.0f;  // seconds between adverts (ServiceManager::duration)
    bool repeatVideo = true;        // the video player repeats a clip by itself
    std::string serviceHost = "127.0.0.1:8770";  // the Plok service (host or host:port)
    PlokApi::HttpClientOptions clientOptions;    // the bounds of the app's requests
};

// Builds the app's scene in `engine`'s world: one scene object "App" with the registry and the
// five managers, and under it the menus, the video area and the video player, wired together.
// The managers' creation steps run before this returns; their scene start with the next frame.
//
// Objects by name, for tests and platforms:
//   buttons   CategoryButtons/{TagButton, FreshButton, RandomButton, PlokOfTheDayButton},
//             PlayButton, MenuButton, PauseButton,
//             PausePanel/{ResumeButton, ShareButton, OpenUrlButton, DownloadButton,
//             PauseMenuButton}
//   inputs    TagField (text), RandomToggle (switch)
//   video     VideoPlayer (the player), VideoMonitor (its screen), TvNoiseMonitor, TitleText
Engine::SceneObject& BuildMainScene(Engine::Engine& engine, const SceneSettings& settings = {});

// What the main scene's own buttons do, for whoever acts as a user would without pressing them.
// Each works on the live registry's managers (Managers::Live).
namespace SceneActions {
// The pause button: pause, and the pause panel shows.
void Pause();
// The pause panel's Resume.
void Resume();
// The pause panel's Main menu: the main menu over the clip, which stays paused.
void MainMenu();
// A feed menu's Play: the menus close and the loop starts.
void PlayFeed();
}  // namespace SceneActions

}  // namespace App
