#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/channel_control.h"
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

// The main scene against the service at `host` with the channel control attached, as the
// channel's tests build it: adverts far apart unless `advertInterval` says otherwise. The first
// frame is the caller's to run, so that it can listen to the control from the first frame on.
inline App::ChannelControl& BuildChannel(Engine::Sim::Simulation& sim, const std::string& host,
                                         App::ChannelControl::Options options = {},
                                         float advertInterval = 1e6f) {
    App::SceneSettings settings;
    settings.serviceHost = host;
    settings.advertInterval = advertInterval;
    App::BuildMainScene(sim.engine, settings);
    return App::ChannelControl::Attach(sim.engine, std::move(options));
}

// Chooses the tag feed, types `tag` into its field and presses play, as a user would.
inline void StartTagFeed(Engine::Sim::Simulation& sim, const std::string& tag) {
    ASSERT_TRUE(sim.Click("TagButton"));
    ASSERT_TRUE(sim.Type("TagField", tag));
    ASSERT_TRUE(sim.Click("PlayButton"));
}

}  // namespace AppTest
