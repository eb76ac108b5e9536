/*
 * Drives an engine frame by frame on a simulated platform and plays the user's part. Waiting means
 * stepping the engine until a condition holds or the frame limit is reached, with log lines as one
 * such condition. User actions find a shown object by name, queue a closure on the platform's
 * input and run one frame to deliver it.
 */
#include "engine/sim/simulation.h"

#include "engine/button.h"
#include "engine/input_field.h"
#include "engine/toggle.h"

namespace Engine::Sim {

namespace {

// Runs between the construction of `platform` and that of `engine`, which works because `platform`
// is declared first in the class. Swapping the two members would hand the engine an unconstructed
// platform.
SimPlatform& Configured(SimPlatform& platform, const std::function<void(SimPlatform&)>& configure) {
    if (configure) configure(platform);
    return platform;
}

}  // namespace

Simulation::Simulation(const std::function<void(SimPlatform&)>& configure)
    : engine(Configured(platform, configure).GetPlatform()) {}

void Simulation::RunFrames(int frames) {
    for (int i = 0; i < frames; ++i) engine.Step();
}

// With `maxFrames` 3, `holds` is asked at most four times around three steps; with 0 it is asked
// once and no frame runs.
bool Simulation::RunUntil(const std::function<bool()>& holds, int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        if (holds()) return true;
        engine.Step();
    }
    return holds();
}

bool Simulation::RunUntilLog(std::string_view line, int maxFrames) {
    // Lines logged before the call lie below this index, so an earlier identical line does not
    // count. The match is on the whole line, not a part of it.
    const std::size_t from = platform.log.Size();
    return RunUntil(
        [&] {
            const auto lines = platform.log.Lines();
            for (std::size_t i = from; i < lines.size(); ++i) {
                if (lines[i] == line) return true;
            }
            return false;
        },
        maxFrames);
}

// Hidden or scheduled objects are passed over, so a later shown object of the same name is still
// found, unlike with World::Find.
SceneObject* Simulation::FindShown(std::string_view name) const {
    for (SceneObject* object : engine.GetWorld().Objects()) {
        if (object->Name() == name && object->ActiveInHierarchy() &&
            !object->IsScheduledForDestruction()) {
            return object;
        }
    }
    return nullptr;
}

bool Simulation::Click(std::string_view name) {
    SceneObject* object = FindShown(name);
    if (object == nullptr || object->GetComponent<Button>() == nullptr) return false;
    // The raw pointer is captured for the very next step only, which runs right below.
    platform.input.Queue([object](Engine&) { object->GetComponent<Button>()->Click(); });
    engine.Step();
    return true;
}

bool Simulation::Type(std::string_view name, const std::string& text) {
    SceneObject* object = FindShown(name);
    if (object == nullptr || object->GetComponent<InputField>() == nullptr) return false;
    platform.input.Queue([object, text](Engine&) {
        auto* field = object->GetComponent<InputField>();
        field->SetTextFromUser(text);
        field->EndEditFromUser();
    });
    engine.Step();
    return true;
}

bool Simulation::SetToggle(std::string_view name, bool on) {
    SceneObject* object = FindShown(name);
    if (object == nullptr || object->GetComponent<Toggle>() == nullptr) return false;
    platform.input.Queue(
        [object, on](Engine&) { object->GetComponent<Toggle>()->SetIsOnFromUser(on); });
    engine.Step();
    return true;
}

std::vector<std::string> Simulation::VisibleControls() const {
    std::vector<std::string> names;
    for (SceneObject* object : engine.GetWorld().Objects()) {
        if (!object->ActiveInHierarchy() || object->IsScheduledForDestruction()) continue;
        // An object holding two kinds of control is still listed once.
        if (object->GetComponent<Button>() || object->GetComponent<InputField>() ||
            object->GetComponent<Toggle>()) {
            names.push_back(object->Name());
        }
    }
    return names;
}

bool Simulation::IsShown(std::string_view name) const {
    return FindShown(name) != nullptr;
}

}  // namespace Engine::Sim
