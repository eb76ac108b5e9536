#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene_object.h"

namespace Engine {

// Owns the scene objects. Main thread only.
class World {
public:
    explicit World(Engine& engine) : _engine(engine) {}
    // Destroys every object, with OnDestroy for each component.
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    Engine& GetEngine() const noexcept { return _engine; }

    // An empty object, shown, as a child of `parent` (a root when null).
    SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
    // Creates an object and lets `fill` add its components and children; the creation steps of
    // all of them run once `fill` has returned (see Component).
    SceneObject& Spawn(std::string name, const std::function<void(SceneObject&)>& fill,
                       SceneObject* parent = nullptr);

    // Schedules `object`, its children and their components for destruction at the end of the
    // current frame (the next frame, when called between frames).
    void Destroy(SceneObject& object);
    // Marks the root of `object` to survive `UnloadScene`.
    void DontDestroyOnLoad(SceneObject& object);
    // Schedules every root object that is not kept across loads for destruction.
    void UnloadScene();

    // The first object with that name, in creation order, shown or not; nullptr when none.
    SceneObject* Find(std::string_view name) const;
    // Every object, in creation order.
    std::vector<SceneObject*> Objects() const;

    template <class T>
    std::vector<T*> FindComponents() const {
        std::vector<T*> found;
        for (const auto& object : _objects) {
            for (const auto& component : object->Components()) {
                if (auto* c = dynamic_cast<T*>(component.get())) found.push_back(c);
            }
        }
        return found;
    }

private:
    friend class Engine;
    friend class SceneObject;

    // Calls OnApplicationQuit on every component, once; failures go to the log.
    void NotifyQuit();
    void Added(Component& component);
    void FlushAwake();
    void StartPending();
    void DestroyScheduled();
    void DestroyNow(SceneObject& object);
    bool Contains(const SceneObject* object) const;

    Engine& _engine;
    std::vector<std::unique_ptr<SceneObject>> _objects;
    std::vector<Component*> _pendingAwake;
    std::vector<Component*> _pendingStart;
    std::vector<SceneObject*> _scheduled;
    int _spawnDepth = 0;
    bool _awakening = false;
    bool _quitNotified = false;
};

}  // namespace Engine
