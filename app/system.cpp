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

void SystemManager::Tell(StepOutcome::Kind kind, std::exception_ptr failure) {
    stepEnded.Invoke([this](std::exception_ptr e) { ReportFailure(e); },
                     StepOutcome{kind, std::move(failure)});
}

Async::FireAndForget SystemManager::ShowNewPlok() {
    using Kind = StepOutcome::Kind;
    Engine::Engine& engine = GetEngine();
    Managers& registry = Managers::Live();
    PloksManager& ploks = *registry.ploksManager;
    PlayerManager& player = *registry.playerManager;
    ServiceManager& services = *registry.serviceManager;
    stepBegan.Invoke([this](std::exception_ptr e) { ReportFailure(e); });

    const float now = engine.Time().Time();
    if (now > services.lastAds + services.duration) {
        engine.Log("showedagain" + FloatText(now));
        services.ShowAds();
    }
    if (status == eSystemManagerStatus::loading) {
        Tell(Kind::Busy);
        co_return;
    }
    status = eSystemManagerStatus::loading;
    try {
        ploks.nextPlok();
        player.StopAllCoroutines();
        player.Stop();  // status is ready again from here on, during the fetch too
    } catch (...) {
        // Left loading, every later step would end at the test above: the loop could never be
        // started again.
        status = eSystemManagerStatus::ready;
        Tell(Kind::Failed, std::current_exception());
        throw;
    }

    std::shared_ptr<PlokApi::Model::Timeline> page;
    try {
        page = co_await ploks.GetTimelineAsync();
    } catch (...) {
        Tell(Kind::FetchFailed, std::current_exception());
        throw;
    }

    // Each outcome is told before the start-over that follows it, so that a listener hears the
    // steps in order.
    bool told = false;
    try {
        status = eSystemManagerStatus::ready;
        if (!page) {
            told = true;
            Tell(Kind::Refused);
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
                told = true;
                Tell(Kind::ClipShown);
                co_return;
            }
            told = true;
            Tell(Kind::NoVideo);
            ShowNewPlok();  // no shareable video: try the next clip
            co_return;
        }

        ploks.plokNow.reset();
        engine.Log("ploks end");
        ploks.plokNum = 0;
        ploks.pageNum = ploks.pageNum < ploks.totalPages ? ploks.pageNum + 1 : 1;
        told = true;
        Tell(Kind::PageEnd);
        ShowNewPlok();
    } catch (...) {
        if (!told) Tell(Kind::Failed, std::current_exception());
        throw;
    }
}

}  // namespace App
