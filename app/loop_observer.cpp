/*
 * Turns the managers' separate events into one stream of signals and a small set of flags that sum
 * up the clip loop. The constructor adds a listener to six events; each handler updates the flags
 * first and then passes a signal to Tell, so a listener that calls GetMode already sees the new
 * state. The destructor takes the same six listeners off again by their tokens.
 */
#include "app/loop_observer.h"

#include <exception>
#include <utility>

#include "app/managers.h"
#include "app/services.h"
#include "app/ui.h"
#include "engine/platform.h"

namespace App {

namespace {

LoopObserver::Signal Of(LoopObserver::Signal::Kind kind) {
    LoopObserver::Signal s;
    s.kind = kind;
    return s;
}

}  // namespace

LoopObserver::LoopObserver(Managers& registry, const Engine::IAdverts& adverts)
    : _registry(&registry), _adverts(adverts) {
    _chosen = registry.uIManager->menuChosen.AddListener([this](const std::string& menu) {
        Signal s = Of(Signal::Kind::Menu);
        // Stores the new menu and hands back the old one: if TAGMENU is the first choice,
        // `previous` is the initial MAINMENU.
        s.previous = std::exchange(_menu, menu);
        s.menu = menu;
        Tell(std::move(s));
    });
    _changed = registry.playerManager->changed.AddListener([this](PlayerChange change) {
        switch (change) {
            case PlayerChange::Paused: _paused = true; break;
            case PlayerChange::Resumed:
            // Starting a clip ends a pause too, since another clip may have been held until then.
            // It leaves _videoShown alone.
            case PlayerChange::Started: _paused = false; break;
            case PlayerChange::Stopped:
                _paused = false;
                _videoShown = false;
                break;
            case PlayerChange::VideoShown: _videoShown = true; break;
        }
        Signal s = Of(Signal::Kind::Player);
        s.player = change;
        Tell(std::move(s));
    });
    _shown = registry.serviceManager->adsShown.AddListener([this] {
        if (!_adverts.InterstitialShowing()) return;  // nothing was loaded: nothing covers
        _advert = true;
        Tell(Of(Signal::Kind::AdvertShown));
    });
    _closed = registry.serviceManager->adsClosed.AddListener([this] {
        // AdvertClosed can come without an AdvertShown before it, because the handler above drops
        // adverts that cover nothing.
        _advert = false;
        Tell(Of(Signal::Kind::AdvertClosed));
    });
    _began = registry.systemManager->stepBegan.AddListener([this] {
        ++_inFlight;
        Tell(Of(Signal::Kind::StepBegan));
    });
    _ended = registry.systemManager->stepEnded.AddListener([this](const StepOutcome& outcome) {
        // A step already under way when the observer was built ends without a counted beginning;
        // the guard keeps the count from reaching -1.
        if (_inFlight > 0) --_inFlight;
        Signal s = Of(Signal::Kind::StepEnded);
        s.outcome = outcome;
        Tell(std::move(s));
    });
}

LoopObserver::~LoopObserver() {
    // The managers go with their scene object, which may have gone first.
    if (Managers::S != _registry) return;
    _registry->uIManager->menuChosen.RemoveListener(_chosen);
    _registry->playerManager->changed.RemoveListener(_changed);
    _registry->serviceManager->adsShown.RemoveListener(_shown);
    _registry->serviceManager->adsClosed.RemoveListener(_closed);
    _registry->systemManager->stepBegan.RemoveListener(_began);
    _registry->systemManager->stepEnded.RemoveListener(_ended);
}

LoopObserver::Mode LoopObserver::GetMode() const noexcept {
    // The order ranks what covers what. With a clip paused behind TAGMENU and an advert on top,
    // this gives Advert, then Menus once it closes, then Paused if NOMENU is chosen without
    // resuming.
    if (_advert) return Mode::Advert;
    if (_menu != "NOMENU") return Mode::Menus;
    if (_paused) return Mode::Paused;
    return _videoShown ? Mode::Playing : Mode::Noise;
}

void LoopObserver::Tell(Signal s) {
    // Every listener hears it; the first failure then goes on to the manager, which logs it.
    std::exception_ptr first;
    signal.Invoke(
        [&first](std::exception_ptr e) {
            if (!first) first = e;
        },
        s);
    if (first) std::rethrow_exception(first);
}

}  // namespace App
