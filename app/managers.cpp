#include "app/managers.h"

#include <stdexcept>
#include <string>

#include "app/feed.h"
#include "app/player.h"
#include "app/services.h"
#include "app/system.h"
#include "app/ui.h"
#include "engine/scene_object.h"

namespace App {

Managers& Managers::Live() {
    if (S == nullptr) throw std::logic_error("Managers: there is no registry");
    return *S;
}

void Managers::Awake() {
    if (S == nullptr) S = this;
    // A second registry removes itself with its scene object at the end of the frame, yet
    // finishes its creation step like the first.
    if (S != this) Destroy(GetSceneObject());
    DontDestroyOnLoad(GetSceneObject());
    GetManagers();
}

void Managers::GetManagers() {
    uIManager = GetComponent<UIManager>();
    managers.push_back(uIManager);
    ploksManager = GetComponent<PloksManager>();
    managers.push_back(ploksManager);
    playerManager = GetComponent<PlayerManager>();
    managers.push_back(playerManager);
    serviceManager = GetComponent<ServiceManager>();
    managers.push_back(serviceManager);
    systemManager = GetComponent<SystemManager>();
    managers.push_back(systemManager);
}

void Managers::Start() {
    for (std::size_t i = 0; i < managers.size(); ++i) {
        IManager* manager = managers[i];
        if (manager == nullptr) {
            throw std::runtime_error("Managers: no manager at entry " + std::to_string(i) +
                                     " of the registry's scene object");
        }
        manager->Init();
    }
}

void Managers::OnDestroy() {
    // Only the registry's lifetime bounds S; a later scene (or test) starts from none.
    if (S == this) S = nullptr;
}

}  // namespace App
