#include "app/system.h"

#include "engine/engine.h"

namespace App {

void SystemManager::Init() {
    Engine::ScreenSettings& screen = GetEngine().Screen();
    screen.SetSleepTimeout(Engine::SleepTimeout::NeverSleep);
    screen.SetVSyncCount(0);
    screen.SetTargetFrameRate(25);
    GetEngine().Log("System manager started");
}

Async::FireAndForget SystemManager::ShowNewPlok() { co_return; }

}  // namespace App
