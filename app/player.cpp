#include "app/player.h"

#include "engine/engine.h"

namespace App {

void PlayerManager::Pause(bool value) { _paused = value; }

void PlayerManager::Init() { GetEngine().Log("Player manager started"); }

}  // namespace App
