#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/component.h"

namespace Engine {

// Where an element sits inside its parent, as fractions of the parent's width and height from
// its top left corner. A layout hint for platforms that draw; the engine does not read it.
struct Rect {
    float x = 0;
    float y = 0;
    float width = 1;
    float height = 1;
};

// A named thing in the world: shown or hidden, with components and child objects. Owned by the
// world; created with World::CreateObject or World::Spawn. Main thread only.
class SceneObject {
public:
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& Name() const noexcept { return _name; }
    World& GetWorld() const noexcept { return _world; }

    // Shows or hides this object and, with it, its children.
    void SetActive(bool active) noexcept { _active = active; }
    bool ActiveSelf() const noexcept { return _active; }
    // Shown: active itself and every parent active.
    bool ActiveInHierarchy() const noexcept;

    SceneObject* Parent() const noexcept { return _parent; }
    const std::vector<SceneObject*>& Children() const noexcept { return _children; }

    // Constructs a T from `args` and attaches it; see Component for when its Awake runs.
    template <class T, class... Args>
    T& AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T& added = *component;
        Attach(std::move(component));
        return added;
    }

    // The first component of type T (or derived from it), or nullptr.
    template <class T>
    T* GetComponent() const {
        for (const auto& component : _components) {
            if (auto* found = dynamic_cast<T*>(component.get())) return found;
        }
        return nullptr;
    }

    const std::vector<std::unique_ptr<Component>>& Components() const noexcept {
        return _components;
    }

    bool IsScheduledForDestruction() const noexcept { return _scheduled; }
    bool IsKeptAcrossLoads() const noexcept;

    Rect rect;

private:
    friend class World;
    SceneObject(World& world, std::string name, SceneObject* parent);
    void Attach(std::unique_ptr<Component> component);

    World& _world;
    std::string _name;
    SceneObject* _parent;
    std::vector<SceneObject*> _children;
    std::vector<std::unique_ptr<Component>> _components;
    bool _active = true;
    bool _scheduled = false;
    bool _kept = false;
};

template <class T>
T* Component::GetComponent() const {
    return _sceneObject->GetComponent<T>();
}

}  // namespace Engine
