/*
 * Checks what a started app scene looks like from outside, by reading what the simulated platform
 * recorded: log lines, calls grouped by channel, visible controls. Tests on StartedApp find the
 * scene already running under `root`, while those that need another start build their own
 * simulation. App::Managers::S is shared by the whole process, so several tests follow it: set by
 * the first registry, unmoved by a second, null again once its scene object is gone. Destroying an
 * object only takes effect with the next step, which is why a step comes before the checks on what
 * is left.
 */
#include <string>
#include <vector>

#include "app_fixture.h"
#include "engine/button.h"
#include "engine/video_player.h"

namespace {

using Lines = std::vector<std::string>;
using AppTest::StartedApp;

// Compared with the whole log, so the order counts and one extra line is a failure. Later tests
// compare with it again to show that nothing was logged since the start.
const Lines StartupLines = {"Ui Manager Started", "Ploks manager started", "Player manager started",
                            "Service manager started", "System manager started"};

TEST_F(StartedApp, StartsWithTheFiveLogLinesAndOnlyTheMainMenuShowing) {
    EXPECT_EQ(sim.Log(), StartupLines);
    EXPECT_EQ(sim.VisibleControls(),
              (Lines{"TagButton", "FreshButton", "RandomButton", "PlokOfTheDayButton"}));
    // Nothing plays and nothing is fetched: both screens of the video area stay dark.
    EXPECT_FALSE(sim.IsShown("VideoMonitor"));
    EXPECT_FALSE(sim.IsShown("TvNoiseMonitor"));
    EXPECT_TRUE(sim.Calls("video").empty());
    EXPECT_TRUE(sim.Calls("web").empty());
    // Fifty more frames would bring out a line that a per-frame update writes, which the check
    // right after the start cannot see.
    sim.RunFrames(50);
    EXPECT_EQ(sim.Log(), StartupLines);
}

TEST_F(StartedApp, TheRegistryHoldsTheFiveManagersOfItsSceneObjectInTheFixedOrder) {
    App::Managers* registry = root.GetComponent<App::Managers>();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(App::Managers::S, registry);
    auto* ui = root.GetComponent<App::UIManager>();
    auto* ploks = root.GetComponent<App::PloksManager>();
    auto* player = root.GetComponent<App::PlayerManager>();
    auto* services = root.GetComponent<App::ServiceManager>();
    auto* system = root.GetComponent<App::SystemManager>();
    EXPECT_EQ(registry->uIManager, ui);
    EXPECT_EQ(registry->ploksManager, ploks);
    EXPECT_EQ(registry->playerManager, player);
    EXPECT_EQ(registry->serviceManager, services);
    EXPECT_EQ(registry->systemManager, system);
    // The position in this list matters as much as the content: a gap is reported by its index, as
    // the test with missing managers shows.
    EXPECT_EQ(registry->managers,
              (std::vector<App::IManager*>{ui, ploks, player, services, system}));
    EXPECT_TRUE(root.IsKeptAcrossLoads());
}

// The registry goes on before the managers it has to find, so the test that uses this also shows
// that its lookup waits until the object is complete.
void AddAllManagers(Engine::SceneObject& object) {
    object.AddComponent<App::Managers>();
    object.AddComponent<App::UIManager>();
    object.AddComponent<App::PloksManager>();
    object.AddComponent<App::PlayerManager>();
    object.AddComponent<App::ServiceManager>();
    object.AddComponent<App::SystemManager>();
}

TEST_F(StartedApp, ASecondRegistryLeavesTheFirstInPlaceAndIsGoneAtTheEndOfTheFrame) {
    App::Managers* first = App::Managers::S;
    // The creation step has already run when Spawn returns, so the checks that follow need no
    // frame in between.
    Engine::SceneObject& second = sim.engine.GetWorld().Spawn("App again", AddAllManagers);
    auto* secondRegistry = second.GetComponent<App::Managers>();
    EXPECT_EQ(App::Managers::S, first);
    EXPECT_TRUE(second.IsScheduledForDestruction());
    // No early exit: it finished its creation step all the same.
    EXPECT_EQ(secondRegistry->managers.size(), 5u);
    EXPECT_EQ(secondRegistry->uIManager, second.GetComponent<App::UIManager>());
    EXPECT_TRUE(second.IsKeptAcrossLoads());

    // The second object dies here. From this point `second` and `secondRegistry` must not be used,
    // so the remaining checks go through the name and through `first`.
    sim.Step();
    EXPECT_EQ(sim.engine.GetWorld().Find("App again"), nullptr);
    EXPECT_EQ(App::Managers::S, first);
    EXPECT_EQ(first->managers.size(), 5u);
    // Its scene start never ran, and the first registry's advert handler is the only one left.
    EXPECT_EQ(sim.Log(), StartupLines);
    EXPECT_EQ(sim.platform.adverts.SubscriberCount(), 1u);
}

TEST_F(StartedApp, KeepsTheScreenAwakeWithoutVerticalSyncAtTwentyFiveFramesASecond) {
    // The whole channel is compared, so a fourth call or another order fails. The checks below
    // then read the resulting state, which recorded calls alone would not prove.
    EXPECT_EQ(sim.Calls("screen"),
              (Lines{"SleepTimeout -1", "VSyncCount 0", "TargetFrameRate 25"}));
    EXPECT_EQ(sim.engine.Screen().SleepTimeout(), Engine::SleepTimeout::NeverSleep);
    EXPECT_EQ(sim.engine.Screen().VSyncCount(), 0);
    EXPECT_EQ(sim.engine.Screen().TargetFrameRate(), 25);
}

TEST_F(StartedApp, TheManagersStartWithTheirInitialValues) {
    const App::PloksManager& ploks = Ploks();
    EXPECT_EQ(ploks.teg(), "memes");
    EXPECT_EQ(ploks._teg, "");
    EXPECT_FALSE(ploks.isRandom());
    EXPECT_EQ(ploks.category, App::Category::tag);
    EXPECT_EQ(ploks.plokNum, 1);
    EXPECT_EQ(ploks.pageNum, 1);
    // No page has been fetched yet, so these totals are starting values and not figures from the
    // service.
    EXPECT_EQ(ploks.totalPloks, 25);
    EXPECT_EQ(ploks.totalPages, 99);
    EXPECT_EQ(ploks.perPage, 25);
    EXPECT_EQ(ploks.plokNow, nullptr);
    EXPECT_TRUE(ploks.history.empty());
    EXPECT_EQ(ploks.searchResult, nullptr);

    const App::PlayerManager& player = Player();
    EXPECT_EQ(player.status, App::ePlayerManagerStatus::stopped);
    EXPECT_FALSE(player.Pause());
    EXPECT_EQ(player.durration, 10.0f);
    EXPECT_EQ(player.videoPlayer,
              sim.engine.GetWorld().Find("VideoPlayer")->GetComponent<Engine::VideoPlayer>());
    EXPECT_TRUE(player.videoPlayer->isLooping);

    EXPECT_EQ(Registry().serviceManager->lastAds, 0.0f);
    EXPECT_EQ(Registry().serviceManager->duration, 120.0f);
    EXPECT_EQ(Registry().systemManager->status, App::eSystemManagerStatus::ready);
    EXPECT_EQ(static_cast<int>(App::eUIManagerStatus::stopped), 4);
}

// Managers that are absent leave null in their own position instead of moving the others up: with
// two of the five present, the list has them at indexes 1 and 4. The scene start stops at the
// first gap, index 0, so the managers behind it do not start either and the log holds the
// exception alone.
TEST(Startup, AMissingManagerEndsTheSceneStartAtItsEntry) {
    Engine::Sim::Simulation sim;
    Engine::SceneObject& object =
        sim.engine.GetWorld().Spawn("partial", [](Engine::SceneObject& o) {
            o.AddComponent<App::Managers>();
            o.AddComponent<App::PloksManager>();
            o.AddComponent<App::SystemManager>();
        });
    auto* registry = object.GetComponent<App::Managers>();
    EXPECT_EQ(registry->managers,
              (std::vector<App::IManager*>{nullptr, registry->ploksManager, nullptr, nullptr,
                                           registry->systemManager}));
    // The exception does not leave the step; it ends up as a log line.
    sim.Step();
    EXPECT_EQ(sim.Log(), Lines{"Exception: Managers: no manager at entry 0 of the registry's "
                               "scene object"});
    EXPECT_TRUE(sim.Calls("screen").empty());
}

TEST(Startup, TheRegistryIsGoneWithItsSceneObject) {
    {
        // The inner scope ends the simulation, and its world with it, before the last check. There
        // is no explicit Destroy here, unlike in the advert handler test.
        Engine::Sim::Simulation sim;
        App::BuildMainScene(sim.engine);
        sim.Step();
        EXPECT_NE(App::Managers::S, nullptr);
    }
    EXPECT_EQ(App::Managers::S, nullptr);
}

// The flag has to be set before the scene is built, because the advert setup runs during the
// start. Hence the platform callback of the constructor; a test body would come too late.
struct InitialisedAdverts : StartedApp {
    InitialisedAdverts()
        : StartedApp([](Engine::Sim::SimPlatform& p) { p.adverts.initialized = true; }) {}
};

TEST_F(StartedApp, SetsUpTheAdvertServiceAndLoadsTheNextAdvertWhenOneCloses) {
    EXPECT_EQ(sim.Calls("adverts"), (Lines{"Initialize", "LoadInterstitial", "Subscribe"}));
    // Drops the calls of the start, so that the single LoadInterstitial below can only come from
    // the closing advert.
    sim.platform.calls.Clear();
    sim.platform.adverts.CompleteInterstitial("network", "placement");
    EXPECT_EQ(sim.Log().back(), "Ad Loading");
    EXPECT_EQ(sim.Calls("adverts"), Lines{"LoadInterstitial"});
}

TEST_F(InitialisedAdverts, DoesNotInitialiseTheAdvertServiceTwice) {
    // Compared with the normal start only Initialize is absent; loading and subscribing still have
    // to happen.
    EXPECT_EQ(sim.Calls("adverts"), (Lines{"LoadInterstitial", "Subscribe"}));
}

TEST_F(StartedApp, TheAdvertHandlerIsRemovedWithTheManager) {
    root.GetWorld().Destroy(root);
    sim.Step();
    EXPECT_EQ(sim.platform.adverts.SubscriberCount(), 0u);
    EXPECT_EQ(sim.Calls("adverts").back(), "Unsubscribe");
    EXPECT_EQ(App::Managers::S, nullptr);
    sim.platform.adverts.CompleteInterstitial("network", "placement");  // nobody left to call
    // With a handler in place the same completion adds "Ad Loading" to the log, so an unchanged
    // log shows that it reached nobody.
    EXPECT_EQ(sim.Log(), StartupLines);
}

}  // namespace
