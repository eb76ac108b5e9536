#include "app/system.h"

#include "api_client/model/timeline.h"
#include "app/feed.h"
#include "app/float_text.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/services.h"
#include "app/ui.h"
#include "engine/engine.h"
#include "engine/text.h"

namespace App {

void SystemManager::Init() {
    Engine::ScreenSettings& screen = GetEngine().Screen();
    screen.SetSleepTimeout(Engine::SleepTimeout::NeverSleep);
    screen.SetVSyncCount(0);
    screen.SetTargetFrameRate(25);
    GetEngine().Log("System manager started");
}

void SystemManager::SetPlokInfo() {
    Managers& registry = Managers::Live();
    const auto& clip = registry.ploksManager->plokNow;
    registry.uIManager->TitleText->text = clip ? clip->Title.value_or("") : "";
}

Async::FireAndForget SystemManager::ShowNewPlok() {
    Engine::Engine& engine = GetEngine();
    Managers& registry = Managers::Live();
    PloksManager& ploks = *registry.ploksManager;
    PlayerManager& player = *registry.playerManager;
    ServiceManager& services = *registry.serviceManager;

    const float now = engine.Time().Time();
    if (now > services.lastAds + services.duration) {
        engine.Log("showedagain" + FloatText(now));
        services.ShowAds();
    }
    if (status == eSystemManagerStatus::loading) co_return;
    status = eSystemManagerStatus::loading;
    try {
        ploks.nextPlok();
        player.StopAllCoroutines();
        player.Stop();  // status is ready again from here on, during the fetch too
    } catch (...) {
        // Left loading, every later step would end at the test above: the loop could never be
        // started again.
        status = eSystemManagerStatus::ready;
        throw;
    }

    std::shared_ptr<PlokApi::Model::Timeline> page = co_await ploks.GetTimelineAsync();
    status = eSystemManagerStatus::ready;
    if (!page) {
        ShowNewPlok();  // the service refused: on to the next position at once
        co_return;
    }

    // The position as it is now, not as it was when the page was asked for.
    if (ploks.totalPloks >= 1 && ploks.plokNum >= 1 && ploks.plokNum <= ploks.totalPloks &&
        ploks.pageNum <= 99 && page->Ploks &&
        static_cast<std::size_t>(ploks.plokNum) <= page->Ploks->size()) {
        ploks.plokNow = (*page->Ploks)[static_cast<std::size_t>(ploks.plokNum - 1)];
        const auto& clip = ploks.plokNow;
        player.videoUrl = clip && clip->FileVersions && clip->FileVersions->share
                              ? clip->FileVersions->share->Url
                              : std::nullopt;
        if (player.videoUrl) {
            SetPlokInfo();
            player.Play();
            co_return;
        }
        ShowNewPlok();  // no shareable video: try the next clip
        co_return;
    }

    ploks.plokNow.reset();
    engine.Log("ploks end");
    ploks.plokNum = 0;
    ploks.pageNum = ploks.pageNum < ploks.totalPages ? ploks.pageNum + 1 : 1;
    ShowNewPlok();
}

}  // namespace App
