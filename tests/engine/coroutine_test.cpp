/*
 * Coroutine bodies append lines to a trace while a simulated engine is stepped by hand, and the
 * tests compare the trace, the log and the task counts after chosen frames. Starting a task runs
 * it to its first wait; stepping the simulation resumes it from there. Some bodies hold a Counted
 * local, which lives in the coroutine frame, so Counted::alive shows when frames are destroyed,
 * independently of the trace. That count is shared between tests, so a frame left over from one
 * would upset another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/coroutine.h"
#include "engine/sim/simulation.h"
#include "test_support.h"

namespace {

using EngineTest::Counted;
using EngineTest::Runner;
using Trace = std::vector<std::string>;

struct CoroutineTest : ::testing::Test {
    // Members are initialised in declaration order and runner is created inside sim's world, so
    // sim has to come first.
    Engine::Sim::Simulation sim;
    Runner& runner = sim.engine.GetWorld().CreateObject("runner").AddComponent<Runner>();
    Trace trace;
};

// The coroutine frame keeps only a reference to the trace, which must therefore outlive the task.
Engine::Coroutine TwoSteps(Trace& trace) {
    trace.push_back("before the wait");
    co_await Engine::WaitOneFrame{};
    trace.push_back("after the wait");
}

TEST_F(CoroutineTest, StartRunsTheBodyUpToItsFirstWaitAtOnce) {
    runner.StartCoroutine(TwoSteps(trace));
    EXPECT_EQ(trace, Trace{"before the wait"});
    sim.Step();
    EXPECT_EQ(trace, (Trace{"before the wait", "after the wait"}));
    EXPECT_EQ(runner.RunningCoroutineCount(), 0u);
}

// Calling TwoSteps only creates the coroutine. The inner scope destroys it unstarted, so not even
// the line before the wait may appear.
TEST_F(CoroutineTest, ACoroutineThatIsNeverStartedNeverRuns) {
    { auto unused = TwoSteps(trace); }
    sim.RunFrames(2);
    EXPECT_TRUE(trace.empty());
}

enum class Kind { Scaled, Real, Frame };

struct WaitCase {
    const char* name;
    Kind kind;
    float seconds;
    float timeScale;
    int startAfterFrames;  // frames run before the task starts
    // An absolute frame number, not the number of frames waited: a 25-frame wait begun after 3
    // frames gives 28.
    std::uint64_t resumesInFrame;
};

// Sets resumedIn only after the wait, so an empty value means still waiting. The case and
// resumedIn are references held across the suspension and must outlive it.
Engine::Coroutine WaitOnce(const WaitCase& c, std::optional<std::uint64_t>& resumedIn,
                           Engine::Engine& engine) {
    switch (c.kind) {
        case Kind::Scaled: co_await Engine::WaitForSeconds{c.seconds}; break;
        case Kind::Real: co_await Engine::WaitForSecondsRealtime{c.seconds}; break;
        case Kind::Frame: co_await Engine::WaitOneFrame{}; break;
    }
    resumedIn = engine.Time().FrameCount();
}

// A frame lasts 1/25 s = 0.04 s. A wait resumes in the first frame whose time has reached its
// end, so the frame before that one still waits; asserting the exact frame checks both sides.
TEST_F(CoroutineTest, AWaitEndsOnTheFirstFrameThatReachesItsEnd) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At time scale 0.5 a frame adds 0.02 s of scaled time, so one second takes 50 frames, yet 25
    // in real time. For 0.5 s at full speed, frame 12 stands at 0.48 s and frame 13 at 0.52 s,
    // hence 13.
    const WaitCase cases[] = {
        {"one second is exactly 25 frames", Kind::Scaled, 1.0f, 1.0f, 0, 25},
        {"0.05 s needs a second frame", Kind::Scaled, 0.05f, 1.0f, 0, 2},
        {"0.1 s: 2.5 frames round up", Kind::Scaled, 0.1f, 1.0f, 0, 3},
        {"0.5 s: 12.5 frames round up", Kind::Scaled, 0.5f, 1.0f, 0, 13},
        {"counts from the frame of the wait", Kind::Scaled, 1.0f, 1.0f, 3, 28},
        {"scaled time runs at half speed", Kind::Scaled, 1.0f, 0.5f, 0, 50},
        {"real time ignores the time scale", Kind::Real, 1.0f, 0.5f, 0, 25},
        {"0.05 s of real time", Kind::Real, 0.05f, 1.0f, 0, 2},
        {"one frame", Kind::Frame, 0, 1.0f, 0, 1},
        {"one frame, later", Kind::Frame, 0, 1.0f, 4, 5},
        {"zero seconds still waits for the next frame", Kind::Scaled, 0.0f, 1.0f, 0, 1},
        {"negative seconds likewise", Kind::Scaled, -3.0f, 1.0f, 2, 3},
        {"not a number likewise", Kind::Real, nan, 1.0f, 0, 1},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected frame numbers are absolute, so each case needs its own simulation counting
        // from zero.
        Engine::Sim::Simulation local;
        auto& owner = local.engine.GetWorld().CreateObject("owner").AddComponent<Runner>();
        local.engine.Time().SetTimeScale(c.timeScale);
        local.RunFrames(c.startAfterFrames);
        std::optional<std::uint64_t> resumedIn;
        owner.StartCoroutine(WaitOnce(c, resumedIn, local.engine));
        local.RunUntil([&] { return resumedIn.has_value(); }, 200);
        // An optional that is still empty compares unequal to a number, so a wait that has not
        // ended fails here.
        EXPECT_EQ(resumedIn, c.resumesInFrame);
    }
}

TEST_F(CoroutineTest, AnInfiniteWaitNeverEnds) {
    bool resumed = false;
    // The flag is passed as a parameter, not captured: the closure is a temporary that dies with
    // this statement, while parameters are kept in the coroutine frame.
    runner.StartCoroutine([](bool& r) -> Engine::Coroutine {
        co_await Engine::WaitForSeconds{std::numeric_limits<float>::infinity()};
        r = true;
    }(resumed));
    sim.RunFrames(50);
    EXPECT_FALSE(resumed);
    // The count separates a task that is still waiting from one that was dropped without resuming.
    EXPECT_EQ(runner.RunningCoroutineCount(), 1u);
}

// Takes name by value so that the string lives in the coroutine frame across the waits. The task
// ends in the same resume that writes its last line: with 2 frames it writes "name 1", then "name
// 2" and finishes.
Engine::Coroutine Waiter(Trace& trace, std::string name, int frames) {
    Counted counted;
    for (int i = 0; i < frames; ++i) {
        co_await Engine::WaitOneFrame{};
        trace.push_back(name + " " + std::to_string(i + 1));
    }
}

// The playback task asks for the next clip, and that stops all of the player's tasks, the
// asking one included, then starts a new playback task.
Engine::Coroutine StopsItsOwner(Trace& trace, Runner& owner) {
    Counted counted;
    co_await Engine::WaitOneFrame{};
    trace.push_back("stopper stops");
    // This frame is executing during the call, so it cannot be destroyed yet; the body runs on to
    // its next suspension.
    owner.StopAllCoroutines();
    trace.push_back("stopper goes on to its next wait");
    // Started after the stop, so the stop does not reach it.
    owner.StartCoroutine(Waiter(trace, "successor", 2));
    co_await Engine::WaitOneFrame{};
    trace.push_back("stopper resumed after being stopped");
}

TEST_F(CoroutineTest, ATaskCanStopItsOwnersTasksFromInsideAndIsNeverResumedAgain) {
    ASSERT_EQ(Counted::alive, 0);
    runner.StartCoroutine(Waiter(trace, "earlier", 5));
    runner.StartCoroutine(StopsItsOwner(trace, runner));
    runner.StartCoroutine(Waiter(trace, "later", 5));
    // Each body has already run to its first wait, so each has built its Counted.
    EXPECT_EQ(Counted::alive, 3);
    EXPECT_EQ(runner.RunningCoroutineCount(), 3u);

    sim.Step();
    // "later" was stopped while suspended, before its turn in this frame: it never resumes.
    EXPECT_EQ(trace, (Trace{"earlier 1", "stopper stops", "stopper goes on to its next wait"}));
    // Only the successor's frame is left; the stopper's went once it had suspended.
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(runner.RunningCoroutineCount(), 1u);

    sim.RunFrames(5);
    EXPECT_EQ(trace, (Trace{"earlier 1", "stopper stops", "stopper goes on to its next wait",
                            "successor 1", "successor 2"}));
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(runner.RunningCoroutineCount(), 0u);
}

TEST_F(CoroutineTest, StoppingAnotherComponentsTasksLeavesTheOwnersAlone) {
    Runner& other = sim.engine.GetWorld().CreateObject("other").AddComponent<Runner>();
    runner.StartCoroutine(Waiter(trace, "mine", 2));
    other.StartCoroutine(Waiter(trace, "theirs", 2));
    other.StopAllCoroutines();
    // Checked before any step: stopping a suspended task destroys its frame during the call
    // itself.
    EXPECT_EQ(Counted::alive, 1);
    sim.RunFrames(3);
    EXPECT_EQ(trace, (Trace{"mine 1", "mine 2"}));
}

Engine::Coroutine Starter(Trace& trace, Runner& owner) {
    co_await Engine::WaitOneFrame{};
    trace.push_back("starter");
    owner.StartCoroutine(Waiter(trace, "started", 1));
}

TEST_F(CoroutineTest, TasksResumeInStartOrderAndATaskStartedMeanwhileWaitsForTheNextFrame) {
    runner.StartCoroutine(Waiter(trace, "first", 2));
    runner.StartCoroutine(Starter(trace, runner));
    runner.StartCoroutine(Waiter(trace, "third", 2));
    sim.Step();
    EXPECT_EQ(trace, (Trace{"first 1", "starter", "third 1"}));
    sim.Step();
    // "started" began its wait during frame 1, so it resumes in frame 2, behind "third", which was
    // started before it.
    EXPECT_EQ(trace, (Trace{"first 1", "starter", "third 1", "first 2", "third 2", "started 1"}));
}

Engine::Coroutine Fails(Trace& trace) {
    Counted counted;
    co_await Engine::WaitOneFrame{};
    trace.push_back("fails");
    throw std::runtime_error("the task broke");
}

// The failing task is first in start order, so "neighbour 1" shows that the rest of the same
// frame's tasks still get their turn.
TEST_F(CoroutineTest, AFailureEndsOnlyItsTaskAndGoesToTheLog) {
    runner.StartCoroutine(Fails(trace));
    runner.StartCoroutine(Waiter(trace, "neighbour", 2));
    sim.RunFrames(3);
    EXPECT_EQ(trace, (Trace{"fails", "neighbour 1", "neighbour 2"}));
    EXPECT_EQ(sim.Log(), Trace{"Exception: the task broke"});
    EXPECT_EQ(Counted::alive, 0);
}

TEST_F(CoroutineTest, AFailureBeforeTheFirstWaitIsLoggedAtTheStart) {
    runner.StartCoroutine([]() -> Engine::Coroutine {
        throw std::runtime_error("at once");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the lambda call before StartCoroutine was entered.
        co_return;
    }());
    EXPECT_EQ(sim.Log(), Trace{"Exception: at once"});
    EXPECT_EQ(runner.RunningCoroutineCount(), 0u);
}

TEST_F(CoroutineTest, DestroyingTheOwnersObjectStopsItsTasksAtTheEndOfTheFrame) {
    runner.StartCoroutine(Waiter(trace, "owned", 5));
    // Destruction is deferred, so the object and its task are still intact when the next step
    // begins.
    runner.Destroy(runner.GetSceneObject());
    sim.Step();  // the task still runs in this frame; the object goes at its end
    EXPECT_EQ(trace, Trace{"owned 1"});
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(sim.engine.Scheduler().LiveCount(), 0u);
    sim.RunFrames(2);
    EXPECT_EQ(trace, Trace{"owned 1"});
}

}  // namespace
