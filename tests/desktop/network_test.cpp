// The desktop platform on the network: the real frame loop against the sample service and
// against servers that misbehave.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/ui.h"
#include "app/web_transport.h"
#include "engine/desktop/desktop_platform.h"
#include "engine/desktop/detail/basics.h"
#include "engine/engine.h"
#include "service/sample_service.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/hostile_server.h"

namespace {

namespace Hostile = PlokTest::Hostile;

std::size_t TimelineRequests(const PlokSample::SampleService& service) {
    std::size_t n = 0;
    for (const auto& r : service.Requests()) n += r.target.rfind("/api/v2/timeline", 0) == 0;
    return n;
}

bool Shown(const Engine::Desktop::DesktopPlatform& platform, const std::string& notice) {
    const auto notices = platform.CurrentNotices();
    return std::find(notices.begin(), notices.end(), notice) != notices.end();
}

TEST(DesktopNetwork, ProgressIsTextInTheUnitOfTheWhole) {
    const std::vector<std::pair<Engine::WebProgress, std::string>> cases = {
        {{1'234'567, 3'400'000}, "Downloading 1.2 of 3.4 MB"},
        {{0, 3'400'000}, "Downloading 0.0 of 3.4 MB"},
        {{120'000, 420'000}, "Downloading 120 of 420 KB"},
        {{12, 900}, "Downloading 12 of 900 bytes"},
        {{1'234'567, 0}, "Downloading 1.2 MB"},
    };
    for (const auto& [progress, text] : cases) {
        EXPECT_EQ(Engine::Desktop::detail::ProgressText(progress), text);
    }
}

// A download says on screen how far it has come and how it ended, a limit passed named.
TEST(DesktopNetwork, ADownloadShowsItsProgressAndItsEnd) {
    std::atomic<bool> release{false};
    PlokTest::HostileServer server(std::vector<PlokTest::ConnectionScript>{
        [&release](PlokTest::HostileConnection& connection) {
            if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n") ||
                !connection.Send(std::string(1'200'000, 'x'))) {
                return;
            }
            while (!release && connection.Pause(std::chrono::milliseconds(10))) {
            }
            connection.Send(std::string(1'800'000, 'x'));
        },
        Hostile::Reply("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n"),
    });
    DesktopTest::TempDir dir;
    App::ClientWebTransport web({}, std::size_t{4} << 20);
    Engine::Desktop::DesktopOptions options;
    options.headless = true;
    options.storageRoot = dir.Path();
    options.web = &web;
    Engine::Desktop::DesktopPlatform platform(std::move(options));
    Engine::Engine engine(platform.GetPlatform());

    auto download = engine.Download(server.BaseUrl() + "/clip.mp4", dir.Path() / "clip.mp4");
    EXPECT_TRUE(DesktopTest::RunUntil(
        engine, [&] { return Shown(platform, "Downloading 1.2 of 3.0 MB"); }));
    release = true;
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return download->IsDone(); }));
    EXPECT_EQ(download->Error(), "");
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "clip.mp4"), 3'000'000u);
    EXPECT_TRUE(Shown(platform, "Downloaded 3.0 MB"));
    for (const auto& notice : platform.CurrentNotices()) {
        EXPECT_NE(notice.rfind("Downloading", 0), 0u) << "progress left after the end";
    }

    auto tooLarge = engine.Download(server.BaseUrl() + "/long.mp4", dir.Path() / "long.mp4");
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] { return tooLarge->IsDone(); }));
    EXPECT_TRUE(
        Shown(platform, "Download failed: The answer's body is larger than the limit of 4 MiB"));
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
