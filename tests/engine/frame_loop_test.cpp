/*
 * These tests pin down what one engine step does and in which order, by having a probe component,
 * a renderer and posted callbacks write stamped lines to a shared trace. Others check that work
 * completed on a background thread comes back through the frame loop, and that exceptions from
 * unawaited operations reach the log. The remaining ones cover frame time, random ranges and
 * seeds, screen settings and the engine's refusal of an incomplete platform.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/fire_and_forget.h"
#include "async/task.h"
#include "engine/button.h"
#include "engine/sim/simulation.h"
#include "test_support.h"

namespace {

using EngineTest::Runner;
using Trace = std::vector<std::string>;
using namespace std::chrono_literals;

// Records every step of the frame it takes part in, with the frame number it sees.
struct FrameProbe : Engine::Component {
    // Must be set after AddComponent and before the next step, since Start and OnDestroy use it
    // without a null check.
    Trace* trace = nullptr;
    std::string Stamp(const std::string& step) {
        return step + "@" + std::to_string(GetEngine().Time().FrameCount());
    }
    void Start() override { trace->push_back(Stamp("start")); }
    void OnDestroy() override { trace->push_back(Stamp("destroy")); }
};

// Stamps the number of objects in the world, not the frame number, so "render@0" proves that the
// destroyed probe had already been removed.
struct RecordingRenderer : Engine::IRenderer {
    Trace* trace = nullptr;
    const Engine::Engine* engine = nullptr;
    void Render(const Engine::World&) override {
        trace->push_back("render@" + std::to_string(engine->GetWorld().Objects().size()));
    }
};

TEST(FrameLoop, RunsItsStepsInOrder) {
    Trace trace;
    Engine::Sim::SimPlatform platform;
    RecordingRenderer renderer;
    Engine::Platform services = platform.GetPlatform();
    // The renderer has to be swapped in before the engine is built from services. Its own pointers
    // can be filled in afterwards, because Render reads them only during a step.
    services.renderer = &renderer;
    Engine::Engine engine(services);
    renderer.trace = &trace;
    renderer.engine = &engine;

    auto& probe = engine.GetWorld().CreateObject("probe").AddComponent<FrameProbe>();
    probe.trace = &trace;
    platform.input.Queue([&](Engine::Engine& e) {
        trace.push_back("input@" + std::to_string(e.Time().FrameCount()));
    });
    engine.MainExecutor().Post([&] {
        trace.push_back(probe.Stamp("executor"));
        // Work posted while the executor drains waits for the next frame's drain.
        engine.MainExecutor().Post([&] {
            // Runs in frame 2, when the probe is already destroyed, so it reads the frame count
            // from the engine and not through probe.
            trace.push_back("executor again@" + std::to_string(engine.Time().FrameCount()));
        });
    });
    // The body enters its one-frame wait here, before any step, so it resumes in frame 1. Probe
    // and trace are parameters because a capture would die with the temporary closure.
    probe.StartCoroutine([](FrameProbe& p, Trace& t) -> Engine::Coroutine {
        co_await Engine::WaitOneFrame{};
        t.push_back(p.Stamp("task"));
    }(probe, trace));
    probe.Destroy(probe.GetSceneObject());

    engine.Step();
    // Start comes before time advances; the probe is gone by the time the frame renders.
    EXPECT_EQ(trace, (Trace{"input@1", "executor@1", "task@1", "destroy@1", "render@0"}));

    // A scheduled object is never started: the first entry above is input, not start.
    trace.clear();
    auto& next = engine.GetWorld().CreateObject("next").AddComponent<FrameProbe>();
    next.trace = &trace;
    engine.Step();
    // The numbers differ in meaning: Start still sees frame count 1 because time has not advanced
    // yet, the executor sees frame 2, and render reports one object.
    EXPECT_EQ(trace, (Trace{"start@1", "executor again@2", "render@1"}));
}

TEST(FrameLoop, TimeAdvancesOneFrameOfOneTwentyFifthASecondPerStep) {
    Engine::Sim::Simulation sim;
    EXPECT_EQ(sim.engine.Time().Time(), 0.0f);
    sim.RunFrames(25);
    EXPECT_EQ(sim.engine.Time().FrameCount(), 25u);
    EXPECT_FLOAT_EQ(sim.engine.Time().Time(), 1.0f);
    EXPECT_FLOAT_EQ(sim.engine.Time().RealtimeSinceStartup(), 1.0f);
    // The new scale affects later frames only: the next 25 add 25 x 0.02 = 0.5 s to the scaled 1.0
    // s, but a full second to real time.
    sim.engine.Time().SetTimeScale(0.5f);
    sim.RunFrames(25);
    EXPECT_FLOAT_EQ(sim.engine.Time().Time(), 1.5f);
    EXPECT_FLOAT_EQ(sim.engine.Time().RealtimeSinceStartup(), 2.0f);
    EXPECT_FLOAT_EQ(sim.engine.Time().DeltaTime(), 0.02f);
}

// An operation that a background thread completes a little later, like an HTTP exchange.
Async::Task<int> CompletedLater(std::thread& worker) {
    struct Later {
        std::thread& worker;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            // The thread is stored in the caller's variable so that the test can join it. That
            // variable must not hold a running thread yet, as assigning over one terminates the
            // program. The handle is captured by value and resumed on the worker thread.
            worker = std::thread([h] {
                std::this_thread::sleep_for(20ms);
                h.resume();
            });
        }
        void await_resume() const noexcept {}
    };
    co_await Later{worker};
    co_return 7;
}

// The local owned keeps the task alive across the wait and is destroyed when the body ends or
// throws. The trace line is written before the optional throw, so a failing run still shows that
// it resumed.
Async::FireAndForget AwaitAndRecord(Async::Task<int> task, Trace& trace, bool fail) {
    Async::Task<int> owned = std::move(task);
    const int value = co_await owned;
    trace.push_back("resumed on main with " + std::to_string(value));
    if (fail) throw std::runtime_error("the step broke after its wait");
}

TEST(FrameLoop, AContinuationFromABackgroundThreadResumesWithinTheNextFrame) {
    Engine::Sim::Simulation sim;
    Trace trace;
    std::thread worker;
    AwaitAndRecord(CompletedLater(worker), trace, false);
    // However early the worker finishes, the continuation waits for the frame loop.
    EXPECT_TRUE(trace.empty());
    // One step is enough although the worker sleeps for 20 ms, so the step has to hold until the
    // continuation has run.
    sim.Step();
    EXPECT_EQ(trace, Trace{"resumed on main with 7"});
    EXPECT_EQ(sim.platform.clock.SettleTimeouts(), 0u);
    // A std::thread destroyed while still joinable terminates the program, so the join must come
    // before the end of the test.
    worker.join();
}

TEST(FrameLoop, AFailureEscapingAFireAndForgetOperationLandsInTheLog) {
    Engine::Sim::Simulation sim;
    Trace trace;
    std::thread worker;
    AwaitAndRecord(CompletedLater(worker), trace, true);
    sim.Step();
    worker.join();

    // And one that fails at once, inside a control's call.
    auto& button = sim.engine.GetWorld().CreateObject("Go").AddComponent<Engine::Button>();
    button.onClick.AddListener([]() -> Async::FireAndForget {
        throw std::runtime_error("the step broke at once");
        // Unreachable, but it makes the listener a coroutine, so the exception is caught by the
        // coroutine machinery and does not fly out through the click.
        co_return;
    });
    EXPECT_TRUE(sim.Click("Go"));

    EXPECT_EQ(trace, Trace{"resumed on main with 7"});
    // The order follows the calls: the first failure surfaced during the step, the second during
    // the later click.
    EXPECT_EQ(sim.Log(), (Trace{"Exception: the step broke after its wait",
                                "Exception: the step broke at once"}));
}

TEST(Random, RangeIsHalfOpenAndAnEmptyRangeGivesItsLowerBound) {
    // The fixed seed gives the same draws on each run, so the coverage checks below cannot fail by
    // chance now and then.
    Engine::RandomGenerator random(42);
    EXPECT_EQ(random.Range(1, 1), 1);
    EXPECT_EQ(random.Range(1, 0), 1);
    EXPECT_EQ(random.Range(-5, -4), -5);
    std::set<int> seen;
    // The upper bound 26 is excluded, leaving 25 values with about 200 draws each, enough to
    // expect all of them to appear.
    for (int i = 0; i < 5000; ++i) seen.insert(random.Range(1, 26));
    EXPECT_EQ(seen.size(), 25u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 25);
    seen.clear();
    for (int i = 0; i < 5000; ++i) seen.insert(random.Range(1, 100));
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 99);
}

TEST(Random, TheSimSeedMakesTheSequenceRepeatable) {
    auto draw = [](std::uint64_t seed) {
        // Each draw builds a new simulation, so the sequence starts afresh from its seed and does
        // not continue an earlier one.
        Engine::Sim::Simulation sim([seed](Engine::Sim::SimPlatform& p) { p.randomSeed = seed; });
        std::vector<int> values;
        for (int i = 0; i < 20; ++i) values.push_back(sim.engine.Random().Range(0, 1000));
        return values;
    };
    EXPECT_EQ(draw(7), draw(7));
    EXPECT_NE(draw(7), draw(8));
}

TEST(ScreenSettings, EveryWriteReachesThePlatform) {
    Engine::Sim::Simulation sim;
    sim.engine.Screen().SetSleepTimeout(Engine::SleepTimeout::NeverSleep);
    sim.engine.Screen().SetTargetFrameRate(25);
    EXPECT_EQ(sim.engine.Screen().SleepTimeout(), -1);
    EXPECT_EQ(sim.engine.Screen().TargetFrameRate(), 25);
    // The getters alone could be answered from stored values; the recorded calls show that both
    // writes went through to the platform, in order.
    EXPECT_EQ(sim.Calls("screen"), (Trace{"SleepTimeout -1", "TargetFrameRate 25"}));
}

TEST(Engine, RefusesAPlatformWithAMissingService) {
    Engine::Sim::SimPlatform platform;
    Engine::Platform services = platform.GetPlatform();
    services.adverts = nullptr;
    // The check belongs to construction: the engine must throw here, not later when the service is
    // first used.
    EXPECT_THROW(Engine::Engine engine(services), std::invalid_argument);
}

}  // namespace
