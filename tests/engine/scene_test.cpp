/*
 * Drives a simulated engine and checks in which order scene objects and their components wake,
 * start, hide and go, and how simulated input reaches buttons, fields and toggles. Probes and
 * listeners append what happens to them to a shared Trace, which the tests compare with the
 * expected list. Exceptions thrown by a component or a listener are looked up in the simulation's
 * log. Tests advance frames with Step and RunFrames, and clear the trace in between where only the
 * later steps matter.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/button.h"
#include "engine/input_field.h"
#include "engine/sim/simulation.h"
#include "engine/toggle.h"

namespace {

using Trace = std::vector<std::string>;

// Records its lifecycle steps, and what it can see of its neighbours when it wakes up.
struct Probe : Engine::Component {
    explicit Probe(Trace& into, std::string probeName) : trace(into), name(std::move(probeName)) {}
    // A reference, so that several probes write into one list and their steps appear in the order
    // they happened.
    Trace& trace;
    std::string name;
    void Awake() override {
        // The child is added after the first probe, so that probe can see it only if Awake waits
        // until the object is filled. A probe on an object without children gets no suffix.
        const bool sees = GetComponent<Probe>() != nullptr && !GetSceneObject().Children().empty();
        trace.push_back("awake " + name + (sees ? " (sees the filled object)" : ""));
    }
    void Start() override {
        // to_string writes six decimals, hence "0.000000" in the expected traces.
        trace.push_back("start " + name + " at " + std::to_string(GetEngine().Time().Time()));
    }
    void OnDestroy() override { trace.push_back("destroy " + name); }
};

struct Failing : Engine::Component {
    void Awake() override { throw std::runtime_error("no awakening"); }
};

TEST(Scene, SpawnRunsTheCreationStepsOnceTheObjectIsFilledAndStartsBeforeTheFirstFrame) {
    Trace trace;  // outlives the simulation, whose end destroys the probes
    Engine::Sim::Simulation sim;
    Engine::World& world = sim.engine.GetWorld();
    world.Spawn("thing", [&](Engine::SceneObject& thing) {
        thing.AddComponent<Probe>(trace, "a");
        trace.push_back("filled a");
        thing.AddComponent<Failing>();
        world.CreateObject("child", &thing).AddComponent<Probe>(trace, "child");
        thing.AddComponent<Probe>(trace, "b");
    });
    // "filled a" comes first because waking waits for the end of the fill function. Then
    // components wake in the order they were added, also across objects: a, the child's, b. The
    // failing one sits between a and child, and its exception stops neither of those that follow.
    EXPECT_EQ(trace, (Trace{"filled a", "awake a (sees the filled object)", "awake child",
                            "awake b (sees the filled object)"}));
    EXPECT_EQ(sim.Log(), Trace{"Exception: no awakening"});
    trace.clear();
    // Two frames but one start each, so the second frame must not start them again.
    sim.RunFrames(2);
    EXPECT_EQ(trace,
              (Trace{"start a at 0.000000", "start child at 0.000000", "start b at 0.000000"}));
}

TEST(Scene, AComponentAddedOutsideSpawnWakesAtOnceAndStartsWithTheNextFrame) {
    Trace trace;  // outlives the simulation, whose end destroys the probes
    Engine::Sim::Simulation sim;
    sim.RunFrames(3);
    sim.engine.GetWorld().CreateObject("late").AddComponent<Probe>(trace, "late");
    EXPECT_EQ(trace, Trace{"awake late"});
    sim.Step();
    // The first frame has time 0, so after three frames the fourth is at 0.12, which fits steps of
    // 0.04 s.
    EXPECT_EQ(trace, (Trace{"awake late", "start late at 0.120000"}));
}

TEST(Scene, DestroyTakesEffectAtTheEndOfTheFrameWithTheChildren) {
    Trace trace;  // outlives the simulation, whose end destroys the probes
    Engine::Sim::Simulation sim;
    Engine::World& world = sim.engine.GetWorld();
    Engine::SceneObject& parent = world.CreateObject("parent");
    parent.AddComponent<Probe>(trace, "parent");
    world.CreateObject("child", &parent).AddComponent<Probe>(trace, "child");
    Engine::SceneObject& other = world.CreateObject("other");
    // Lets both probes start, so that clearing the trace leaves only the steps of the destruction
    // to compare.
    sim.Step();
    trace.clear();

    world.Destroy(parent);
    world.Destroy(*world.Find("child"));  // goes with its parent, once
    EXPECT_TRUE(parent.IsScheduledForDestruction());
    // Until the frame ends, the object is marked but can still be found, so references to it stay
    // usable for the rest of the frame.
    EXPECT_NE(world.Find("parent"), nullptr);
    sim.Step();
    // The child was scheduled twice, through its parent and directly, yet appears once, after its
    // parent.
    EXPECT_EQ(trace, (Trace{"destroy parent", "destroy child"}));
    EXPECT_EQ(world.Find("parent"), nullptr);
    EXPECT_EQ(world.Find("child"), nullptr);
    EXPECT_EQ(world.Objects(), std::vector<Engine::SceneObject*>{&other});
}

TEST(Scene, ObjectsKeptAcrossLoadsSurviveASceneLoad) {
    Trace trace;  // outlives the simulation, whose end destroys the probes
    Engine::Sim::Simulation sim;
    Engine::World& world = sim.engine.GetWorld();
    Engine::SceneObject& kept = world.CreateObject("kept");
    Engine::SceneObject& keptChild = world.CreateObject("kept child", &kept);
    kept.AddComponent<Probe>(trace, "kept");
    world.DontDestroyOnLoad(keptChild);  // marks the root
    world.CreateObject("scenery").AddComponent<Probe>(trace, "scenery");
    sim.Step();
    trace.clear();

    // The function fills the new scene. One step is enough to remove the old objects and create
    // the new ones.
    sim.engine.LoadScene([](Engine::Engine& e) { e.GetWorld().CreateObject("new scenery"); });
    sim.Step();
    // No "destroy kept" here: marking the child has kept its parent, and the parent's components,
    // as well.
    EXPECT_EQ(trace, Trace{"destroy scenery"});
    EXPECT_NE(world.Find("kept"), nullptr);
    EXPECT_NE(world.Find("kept child"), nullptr);
    EXPECT_NE(world.Find("new scenery"), nullptr);
    EXPECT_EQ(world.Find("scenery"), nullptr);
}

TEST(Scene, HidingAParentHidesItsChildren) {
    Engine::Sim::Simulation sim;
    Engine::World& world = sim.engine.GetWorld();
    Engine::SceneObject& panel = world.CreateObject("panel");
    Engine::SceneObject& button = world.CreateObject("button", &panel);
    panel.SetActive(false);
    // ActiveSelf is the object's own switch and stays on; ActiveInHierarchy also takes the parents
    // into account. That is why showing the panel again brings the button back without touching
    // it.
    EXPECT_TRUE(button.ActiveSelf());
    EXPECT_FALSE(button.ActiveInHierarchy());
    panel.SetActive(true);
    EXPECT_TRUE(button.ActiveInHierarchy());
}

TEST(Controls, TheSimUsesOnlyShownControlsAndAFailingListenerGoesToTheLog) {
    Trace trace;
    Engine::Sim::Simulation sim;
    Engine::World& world = sim.engine.GetWorld();
    Engine::SceneObject& panel = world.CreateObject("panel");
    auto& button = world.CreateObject("Button", &panel).AddComponent<Engine::Button>();
    // Added first on purpose: the second listener must still run after this one throws.
    button.onClick.AddListener([] { throw std::runtime_error("listener broke"); });
    button.onClick.AddListener([&] { trace.push_back("clicked"); });
    auto& field = world.CreateObject("Field", &panel).AddComponent<Engine::InputField>();
    field.onValueChanged.AddListener([&](const std::string& t) { trace.push_back("typed " + t); });
    field.onEndEdit.AddListener([&](const std::string& t) { trace.push_back("left " + t); });
    auto& toggle = world.CreateObject("Toggle", &panel).AddComponent<Engine::Toggle>();
    toggle.onValueChanged.AddListener([&](bool on) { trace.push_back(on ? "on" : "off"); });

    EXPECT_EQ(sim.VisibleControls(), (Trace{"Button", "Field", "Toggle"}));
    EXPECT_TRUE(sim.Click("Button"));
    EXPECT_TRUE(sim.Type("Field", "cats"));
    EXPECT_TRUE(sim.SetToggle("Toggle", true));
    EXPECT_TRUE(sim.SetToggle("Toggle", true));  // no change, no call
    // The control exists and is shown, but is not an input field, so typing is refused.
    EXPECT_FALSE(sim.Type("Button", "not a field"));
    // Typing reports the new value first and then the end of the edit.
    EXPECT_EQ(trace, (Trace{"clicked", "typed cats", "left cats", "on"}));
    EXPECT_EQ(sim.Log(), Trace{"Exception: listener broke"});

    panel.SetActive(false);
    // Input that finds no shown control must return false without letting a frame pass, whether
    // the control is hidden or doesn't exist.
    const auto frames = sim.engine.Time().FrameCount();
    EXPECT_FALSE(sim.Click("Button"));
    EXPECT_FALSE(sim.Click("Nothing"));
    EXPECT_TRUE(sim.VisibleControls().empty());
    EXPECT_EQ(sim.engine.Time().FrameCount(), frames);
}

}  // namespace
