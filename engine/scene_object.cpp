/*
 * Answers state questions by walking up the parent links, and tells the world of each attached
 * component.
 */
#include "engine/scene_object.h"

#include "engine/world.h"

namespace Engine {

SceneObject::SceneObject(World& world, std::string name, SceneObject* parent)
    : _world(world), _name(std::move(name)), _parent(parent) {}

bool SceneObject::ActiveInHierarchy() const noexcept {
    for (const SceneObject* o = this; o != nullptr; o = o->_parent) {
        if (!o->_active) return false;
    }
    return true;
}

bool SceneObject::IsKeptAcrossLoads() const noexcept {
    const SceneObject* root = this;
    while (root->_parent != nullptr) root = root->_parent;
    // Only the root's flag counts; a child's own is ignored.
    return root->_kept;
}

void SceneObject::Attach(std::unique_ptr<Component> component) {
    // Taken before the move below leaves `component` null.
    Component& attached = *component;
    attached._sceneObject = this;
    _components.push_back(std::move(component));
    // Told last, so that the world gets a component already owned and stored.
    _world.Added(attached);
}

}  // namespace Engine
