/*
 * Forwards a component's calls to the scheduler, the log and the world, with the component's own
 * address as the key to its tasks.
 */
#include "engine/component.h"

#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/world.h"

namespace Engine {

// Needs _sceneObject, still null in the constructor; the coroutine calls and ReportFailure come
// through here too.
Engine& Component::GetEngine() const noexcept {
    return _sceneObject->GetWorld().GetEngine();
}

void Component::StartCoroutine(Coroutine coroutine) {
    GetEngine().Scheduler().Start(this, std::move(coroutine));
}

void Component::StopAllCoroutines() {
    GetEngine().Scheduler().StopAll(this);
}

std::size_t Component::RunningCoroutineCount() const {
    return GetEngine().Scheduler().LiveCount(this);
}

void Component::Destroy(SceneObject& object) const {
    object.GetWorld().Destroy(object);
}

void Component::DontDestroyOnLoad(SceneObject& object) const {
    object.GetWorld().DontDestroyOnLoad(object);
}

void Component::ReportFailure(std::exception_ptr failure) const noexcept {
    GetEngine().LogFailure(failure);
}

}  // namespace Engine
