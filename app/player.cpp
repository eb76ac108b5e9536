/*
 * Takes one clip from opening to the end of its countdown, then hands control to the system
 * manager's ShowNewPlok. Play starts the coroutine, while Pause and Stop act on it from outside:
 * it polls `status` between waits, and Stop cancels it. The coroutine reads videoUrl and the
 * feed's plokNow as it runs, so both must be set before Play.
 */
#include "app/player.h"

#include <cmath>
#include <limits>

#include "api_client/model/plok.h"
#include "app/feed.h"
#include "app/float_text.h"
#include "app/managers.h"
#include "app/system.h"
#include "app/tools.h"
#include "app/ui.h"
#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/video_player.h"

namespace App {

namespace {

Engine::VideoPlayer& Player(Engine::VideoPlayer* player) {
    if (player == nullptr) throw std::logic_error("PlayerManager: no video player in the scene");
    return *player;
}

}  // namespace

void PlayerManager::Init() {
    GetEngine().Log("Player manager started");
}

void PlayerManager::Pause(bool value) {
    _paused = value;
    if (value) {
        Player(videoPlayer).Pause();
        status = ePlayerManagerStatus::paused;
    } else {
        Player(videoPlayer).Play();
        status = ePlayerManagerStatus::playing;
    }
    Tell(value ? PlayerChange::Paused : PlayerChange::Resumed);
}

void PlayerManager::Tell(PlayerChange change) {
    changed.Invoke([this](std::exception_ptr e) { ReportFailure(e); }, change);
}

void PlayerManager::Play() {
    StartCoroutine(PlayPlok());
}

void PlayerManager::Stop() {
    status = ePlayerManagerStatus::stopped;
    // The task goes before the player is closed, so that no countdown left running asks for
    // another clip after the stop.
    StopAllCoroutines();
    Player(videoPlayer).Stop();
    Player(videoPlayer).Close();
    Managers& registry = Managers::Live();
    registry.ploksManager->plokNow.reset();
    registry.uIManager->videoMonitor->SetActive(false);
    registry.uIManager->tvNoiseMonitor->SetActive(true);
    registry.systemManager->status = eSystemManagerStatus::ready;
    Tell(PlayerChange::Stopped);
}

// "5" gives d = 4, two whole runs fit in 10, and the result is 8. "15" gives d = 14, no run fits,
// and one run of 14 is kept. "0.5" gives -0.5, returned as it is.
float PlayerManager::PlayTime(const std::optional<std::string>& duration) {
    float d = 0.0f;
    try {
        d = duration ? tools::GetFloat(*duration) - 1.0f : 0.0f;
    } catch (const std::exception&) {
        d = 0.0f;
    }
    if (!std::isfinite(d)) d = 0.0f;
    if (d <= 0.0f) return d;
    float runs = std::floor(10.0f / d);
    // d >= 2^-23 here, so runs < 2^27 fits an int; kept as a check before the cast all the same.
    int n = runs < static_cast<float>(std::numeric_limits<int>::max())
                ? static_cast<int>(runs)
                : std::numeric_limits<int>::max();
    return n > 0 ? d * static_cast<float>(n) : d;
}

Engine::Coroutine PlayerManager::PlayPlok() {
    Engine::Engine& engine = GetEngine();
    Engine::VideoPlayer& player = Player(videoPlayer);
    player.Open(videoUrl.value_or(""), false);
    if (!player.IsOpened()) {
        engine.Log("Preparing Video");
        co_await Engine::WaitForSeconds{0.5f};
    }
    engine.Log("Video prepared in " + FloatText(engine.Time().Time()));

    while (status == ePlayerManagerStatus::paused) co_await Engine::WaitForSeconds{0.1f};
    // A pause made during opening has held the task just above; a `status` left at stopped by Stop
    // passes that wait and becomes playing here.
    status = ePlayerManagerStatus::playing;
    player.Play();
    Tell(PlayerChange::Started);
    co_await Engine::WaitOneFrame{};

    Managers& registry = Managers::Live();
    registry.uIManager->tvNoiseMonitor->SetActive(false);
    registry.uIManager->videoMonitor->SetActive(true);

    const auto& clip = registry.ploksManager->plokNow;
    durration = PlayTime(clip ? clip->Duration : std::nullopt);
    Tell(PlayerChange::VideoShown);
    // A play time of zero or less skips the loop. The pause check comes before the subtraction, so
    // a pause keeps the remaining time.
    while (durration > 0.0f) {
        while (status == ePlayerManagerStatus::paused) co_await Engine::WaitForSeconds{0.05f};
        durration = durration - 0.1f;
        co_await Engine::WaitForSecondsRealtime{0.05f};
    }
    registry.systemManager->ShowNewPlok();
}

}  // namespace App
