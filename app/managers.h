#pragma once

#include <cstdint>
#include <vector>

#include "app/i_manager.h"
#include "engine/component.h"

namespace App {

class UIManager;
class PloksManager;
class PlayerManager;
class ServiceManager;
class SystemManager;

// Declared beside the managers; nothing uses it.
enum class eUIManagerStatus : std::int32_t {
    error = 0,
    startmenu = 1,
    playing = 2,
    pause = 3,
    stopped = 4,
};

// The registry through which the managers on its scene object reach each other. The managers
// belong to the scene object, not to the registry; the fields are plain references.
class Managers : public Engine::Component {
public:
    // The one live registry: set by the first registry and kept until it is destroyed.
    static inline Managers* S = nullptr;
    // `S`, or a failure when there is no registry (instead of a null dereference).
    static Managers& Live();

    std::vector<IManager*> managers;
    UIManager* uIManager = nullptr;
    PloksManager* ploksManager = nullptr;
    PlayerManager* playerManager = nullptr;
    ServiceManager* serviceManager = nullptr;
    SystemManager* systemManager = nullptr;

    // Finds the five managers on this scene object, in the fixed order, and appends them to
    // `managers` (a missing one as an empty entry).
    void GetManagers();

protected:
    void Awake() override;
    // Calls Init on each entry of `managers`, first to last; fails at an empty entry.
    void Start() override;
    void OnDestroy() override;
};

}  // namespace App
