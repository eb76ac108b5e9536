#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/services.h"
#include "app/system.h"
#include "app/ui.h"
#include "engine/sim/simulation.h"

namespace AppTest {

// The app's main scene on the sim platform, started (scene start and one frame).
struct StartedApp : ::testing::Test {
    // No service answers at the default host of these tests (the discard port of loopback).
    static App::SceneSettings Offline() {
        App::SceneSettings settings;
        settings.serviceHost = "127.0.0.1:9";
        return settings;
    }

    explicit StartedApp(const std::function<void(Engine::Sim::SimPlatform&)>& configure = {},
                        App::SceneSettings settings = Offline())
        : sim(configure), root(App::BuildMainScene(sim.engine, settings)) {
        sim.Step();
    }

    App::Managers& Registry() { return *App::Managers::S; }
    App::UIManager& Ui() { return *Registry().uIManager; }
    App::PloksManager& Ploks() { return *Registry().ploksManager; }
    App::PlayerManager& Player() { return *Registry().playerManager; }

    Engine::Sim::Simulation sim;
    Engine::SceneObject& root;
};

}  // namespace AppTest
