/*
 * Keeps the scene objects in creation order and takes their components through Awake, Start and
 * OnDestroy. A new component enters two queues: Awake runs at once, or after the outermost Spawn,
 * while Start waits for StartPending. Destroy only marks and queues an object; DestroyScheduled
 * later removes it with its subtree. Exceptions from these component hooks are logged, so one
 * failing component does not stop the rest.
 */
#include "engine/world.h"

#include <algorithm>

#include "engine/engine.h"

namespace Engine {

namespace {

// Parents come before their children, which is also the order in which DestroyNow calls OnDestroy.
void Subtree(SceneObject& object, std::vector<SceneObject*>& out) {
    out.push_back(&object);
    for (SceneObject* child : object.Children()) Subtree(*child, out);
}

}  // namespace

World::~World() {
    // Children go with their roots; walk a copy because destruction edits the list.
    std::vector<SceneObject*> roots;
    for (const auto& object : _objects) {
        if (object->Parent() == nullptr) roots.push_back(object.get());
    }
    for (SceneObject* root : roots) {
        if (Contains(root)) DestroyNow(*root);
    }
    _objects.clear();
}

// Appending keeps `_objects` in creation order, which Find and Objects rely on. The returned
// reference survives growth of the list, since each object has its own allocation.
SceneObject& World::CreateObject(std::string name, SceneObject* parent) {
    // The constructor is private to the world, so make_unique cannot reach it.
    _objects.push_back(
        std::unique_ptr<SceneObject>(new SceneObject(*this, std::move(name), parent)));
    SceneObject& created = *_objects.back();
    if (parent != nullptr) parent->_children.push_back(&created);
    return created;
}

SceneObject& World::Spawn(std::string name, const std::function<void(SceneObject&)>& fill,
                          SceneObject* parent) {
    // The destructor restores the depth even when `fill` throws; a depth stuck above 0 would hold
    // back every later Awake.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    SceneObject* created = nullptr;
    {
        Depth depth(_spawnDepth);
        created = &CreateObject(std::move(name), parent);
        fill(*created);
    }
    // An inner Spawn leaves the depth at 1 or more, so only the outermost one flushes. When called
    // from within an Awake, the flush returns at once and the running one reaches the new
    // components later.
    if (_spawnDepth == 0) FlushAwake();
    return *created;
}

void World::Destroy(SceneObject& object) {
    if (object._scheduled) return;
    // Only this object is marked here; its descendants are marked in DestroyNow.
    object._scheduled = true;
    _scheduled.push_back(&object);
}

void World::DontDestroyOnLoad(SceneObject& object) {
    SceneObject* root = &object;
    while (root->_parent != nullptr) root = root->_parent;
    // The mark goes on the root because UnloadScene looks at roots alone.
    root->_kept = true;
}

void World::UnloadScene() {
    for (const auto& object : _objects) {
        // Destroy touches `_scheduled` and not `_objects`, so the loop's iterators stay valid.
        if (object->Parent() == nullptr && !object->_kept) Destroy(*object);
    }
}

SceneObject* World::Find(std::string_view name) const {
    for (const auto& object : _objects) {
        if (object->Name() == name) return object.get();
    }
    return nullptr;
}

std::vector<SceneObject*> World::Objects() const {
    std::vector<SceneObject*> all;
    all.reserve(_objects.size());
    for (const auto& object : _objects) all.push_back(object.get());
    return all;
}

void World::Added(Component& component) {
    _pendingAwake.push_back(&component);
    _pendingStart.push_back(&component);
    if (_spawnDepth == 0) FlushAwake();
}

void World::FlushAwake() {
    // An Awake may add components or spawn objects; the outermost flush picks them up in order.
    if (_awakening) return;
    _awakening = true;
    // Goes by index because an Awake may append to the queue and move its storage.
    for (std::size_t i = 0; i < _pendingAwake.size(); ++i) {
        Component* component = _pendingAwake[i];
        if (component->_awoken) continue;
        // Set before the call, so a component whose Awake throws is not awoken a second time.
        component->_awoken = true;
        try {
            component->Awake();
        } catch (...) {
            _engine.LogFailure(std::current_exception());
        }
    }
    _pendingAwake.clear();
    _awakening = false;
}

// A component that a Start adds outside a Spawn is awoken at once and started later in this same
// pass.
void World::StartPending() {
    for (std::size_t i = 0; i < _pendingStart.size(); ++i) {
        Component* component = _pendingStart[i];
        if (component->_started || !component->_awoken) continue;
        if (component->GetSceneObject()._scheduled) continue;
        component->_started = true;
        try {
            component->Start();
        } catch (...) {
            _engine.LogFailure(std::current_exception());
        }
    }
    // Entries are dropped only after the loop, which keeps its indexes steady. Those not yet
    // awoken stay for a later pass.
    std::erase_if(_pendingStart,
                  [](Component* c) { return c->_started || c->_sceneObject->_scheduled; });
}

void World::NotifyQuit() {
    if (_quitNotified) return;
    // Set before the calls, so that a nested call returns at once.
    _quitNotified = true;
    for (SceneObject* object : Objects()) {
        for (const auto& component : object->Components()) {
            try {
                component->OnApplicationQuit();
            } catch (...) {
                _engine.LogFailure(std::current_exception());
            }
        }
    }
}

void World::DestroyScheduled() {
    std::vector<SceneObject*> batch;
    // What an OnDestroy schedules lands in the emptied list and waits for the next call.
    batch.swap(_scheduled);
    for (SceneObject* object : batch) {
        // A scheduled child may have gone with its parent earlier in this batch.
        if (Contains(object)) DestroyNow(*object);
    }
}

void World::DestroyNow(SceneObject& object) {
    std::vector<SceneObject*> doomed;
    Subtree(object, doomed);
    // With the whole subtree marked first, a Destroy that an OnDestroy calls on any of these
    // objects does nothing.
    for (SceneObject* o : doomed) o->_scheduled = true;
    for (SceneObject* o : doomed) {
        for (const auto& component : o->_components) {
            Component* c = component.get();
            // Leaves no pointer to the component in the queues, so it cannot be awoken or started
            // after its deletion.
            std::erase(_pendingAwake, c);
            std::erase(_pendingStart, c);
            _engine.Scheduler().StopAll(c);
            try {
                c->OnDestroy();
            } catch (...) {
                _engine.LogFailure(std::current_exception());
            }
        }
    }
    if (SceneObject* parent = object._parent) std::erase(parent->_children, &object);
    std::erase(_scheduled, &object);
    for (SceneObject* o : doomed) std::erase(_scheduled, o);
    // Deleted only after every OnDestroy of the subtree ran, so that none of them meets a
    // deleted neighbour; latest first, like stack objects.
    std::vector<std::unique_ptr<SceneObject>> removed;
    // Ownership moves out first, so the destructors below run when the world no longer lists these
    // objects.
    for (auto& owned : _objects) {
        if (std::find(doomed.begin(), doomed.end(), owned.get()) != doomed.end()) {
            removed.push_back(std::move(owned));
        }
    }
    std::erase_if(_objects, [](const std::unique_ptr<SceneObject>& o) { return !o; });
    while (!removed.empty()) {
        auto& last = removed.back()->_components;
        while (!last.empty()) last.pop_back();
        removed.pop_back();
    }
}

// Compares addresses without following the pointer, so one to an already deleted object may be
// passed.
bool World::Contains(const SceneObject* object) const {
    return std::any_of(_objects.begin(), _objects.end(),
                       [object](const auto& o) { return o.get() == object; });
}

}  // namespace Engine
