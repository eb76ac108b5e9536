// The desktop platform on the network: the real frame loop against the sample service and
// against servers that misbehave.

#include <gtest/gtest.h>

#include <string>

#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/ui.h"
#include "engine/desktop/desktop_platform.h"
#include "engine/engine.h"
#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"

namespace {

std::size_t TimelineRequests(const PlokSample::SampleService& service) {
    std::size_t n = 0;
    for (const auto& r : service.Requests()) n += r.target.rfind("/api/v2/timeline", 0) == 0;
    return n;
}

// The real frame loop runs what arrived meanwhile once a frame, so a chain of start-overs (a
// refusing service, a feed without clips) sends one request a frame, not one per answer.
TEST(DesktopNetwork, AStartOverSendsAtMostOneRequestAFrame) {
    struct Case {
        const char* name;
        std::string tag;
        bool refusing;
    } cases[] = {{"a refusing service", "cats", true}, {"a feed without clips", "nothing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopTest::TempDir dir;
        PlokSample::SampleService service;
        service.Start();
        if (c.refusing) {
            service.AddFault({"/api/v2/timeline", PlokSample::FaultKind::Status, 503, {}, 100000});
        }
        Engine::Desktop::DesktopOptions options;
        options.headless = true;
        options.storageRoot = dir.Path();
        Engine::Desktop::DesktopPlatform platform(std::move(options));
        Engine::Engine engine(platform.GetPlatform());
        App::SceneSettings settings;
        settings.serviceHost = service.HostPort();
        settings.advertInterval = 1e6f;
        App::BuildMainScene(engine, settings);
        engine.Step();
        App::Managers::Live().ploksManager->teg(c.tag);
        App::Managers::Live().uIManager->StartLoop();
        ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return TimelineRequests(service) >= 3; }));

        const std::size_t before = TimelineRequests(service);
        constexpr int kFrames = 50;
        DesktopTest::RunFrames(engine, kFrames);
        const std::size_t sent = TimelineRequests(service) - before;
        EXPECT_LE(sent, static_cast<std::size_t>(kFrames) + 2);
        EXPECT_GE(sent, static_cast<std::size_t>(kFrames) / 4) << "the start-overs stopped";
    }
}

}  // namespace
