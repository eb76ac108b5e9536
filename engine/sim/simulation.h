#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/sim/sim_platform.h"

namespace Engine::Sim {

// A sim platform with an engine on it, and the helpers a test drives it with. Build it on the
// test's thread, which becomes the engine's main thread.
//
//   Engine::Sim::Simulation sim;                  // or sim([](SimPlatform& p) { knobs });
//   App::BuildMainScene(sim.engine, {});
//   sim.RunFrames(1);                              // scene start, first frame
//   sim.Click("PlayButton");
//   EXPECT_TRUE(sim.RunUntilLog("Video prepared in 0.56", 100));
class Simulation {
public:
    // `configure` may set knobs that the engine reads once, at its construction (seed, storage).
    explicit Simulation(const std::function<void(SimPlatform&)>& configure = {});

    SimPlatform platform;
    ::Engine::Engine engine;

    void Step() { engine.Step(); }
    void RunFrames(int frames);
    // Steps until `holds` is true, at most `maxFrames` frames; checks before every frame and
    // after the last. True when it held.
    bool RunUntil(const std::function<bool()>& holds, int maxFrames);
    // Steps until `line` is logged after this call, at most `maxFrames` frames.
    bool RunUntilLog(std::string_view line, int maxFrames);

    // The user presses the shown button of that name, types into the shown text field (the
    // whole new text, then leaves the field), or flips the shown switch. Each is delivered in the
    // input step of one frame, which it runs. False, with no frame run, when no such control is
    // shown.
    bool Click(std::string_view name);
    bool Type(std::string_view name, const std::string& text);
    bool SetToggle(std::string_view name, bool on);

    // Names of the shown buttons, text fields and switches, in creation order.
    std::vector<std::string> VisibleControls() const;
    // Whether the object of that name exists and is shown.
    bool IsShown(std::string_view name) const;

    std::vector<std::string> Log() const { return platform.log.Lines(); }
    std::vector<std::string> Calls(std::string_view service) const {
        return platform.calls.Of(service);
    }

private:
    SceneObject* FindShown(std::string_view name) const;
};

}  // namespace Engine::Sim
