#pragma once

#include <cstddef>
#include <exception>

#include "engine/coroutine.h"

namespace Engine {

class Engine;
class SceneObject;
class World;

// A piece of behaviour on a scene object. Include "engine/scene_object.h" for GetComponent.
//
// Lifecycle, in this order:
// 1. Construction, by SceneObject::AddComponent. The component is not attached yet: the
//    constructor may set fields, but may not reach its scene object or the engine.
// 2. Awake, the creation step: once. For a component added inside World::Spawn, when the whole
//    object has been filled (all its components and children exist), in the order the
//    components were added; otherwise right after it is added. Other components of the same
//    object exist, but their Awake may not have run yet.
// 3. Start, the scene-start step: once, at the beginning of the first frame after Awake (for a
//    scene built before the first frame, before that frame runs), in the order of Awake. All the
//    Awakes of a scene have run by then. A component whose scene object is already scheduled for
//    destruction is never started.
// 4. Frames: the frame loop resumes the timed tasks of the component and the controls call
//    their listeners.
// 5. OnApplicationQuit: once, when the engine shuts down, before any OnDestroy of that shutdown;
//    the place to stop background work (close clients) so that nothing outlives the world.
// 6. OnDestroy: once, when its scene object is destroyed (at the end of the frame in which it was
//    scheduled, or when the world goes away). Its timed tasks are stopped just before. The
//    component is deleted afterwards.
// The active flag of the scene object governs only visibility, input and rendering: lifecycle
// steps and timed tasks run for hidden objects too. A failure escaping Awake, Start, OnDestroy
// or a timed task is written to the engine's log and ends only that step or task.
// Everything here is main thread only.
class Component {
public:
    Component() = default;
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    SceneObject& GetSceneObject() const noexcept { return *_sceneObject; }
    Engine& GetEngine() const noexcept;

    // The first component of type T on this component's scene object, or nullptr.
    template <class T>
    T* GetComponent() const;

    // Runs `coroutine` at once up to its first wait; later the frame loop resumes it. It belongs
    // to this component until it ends or is stopped.
    void StartCoroutine(Coroutine coroutine);
    // Stops every timed task of this component, also when called from inside one of them (that
    // one goes on to its next wait and is then destroyed, never resumed).
    void StopAllCoroutines();
    std::size_t RunningCoroutineCount() const;

    // Schedules `object` (with its children and components) for destruction at the end of the
    // current frame.
    void Destroy(SceneObject& object) const;
    // Keeps the root of `object` when another scene is loaded.
    void DontDestroyOnLoad(SceneObject& object) const;

protected:
    virtual void Awake() {}
    virtual void Start() {}
    virtual void OnApplicationQuit() {}
    virtual void OnDestroy() {}

    // Writes a failure to the engine's log.
    void ReportFailure(std::exception_ptr failure) const noexcept;

private:
    friend class SceneObject;
    friend class World;

    SceneObject* _sceneObject = nullptr;
    bool _awoken = false;
    bool _started = false;
};

}  // namespace Engine
