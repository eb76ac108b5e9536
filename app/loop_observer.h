#pragma once

#include <string>

#include "app/player.h"
#include "app/system.h"
#include "engine/event.h"

namespace Engine {
class IAdverts;
}

namespace App {

class Managers;

// What the clip loop is doing, as the managers tell it: which menu is up, what playback and the
// adverts did, when each step began and how it ended. It only listens; the managers do and log
// exactly what they would without it. Build it once the main scene's managers exist (before
// their scene start, so that it hears the first menu); main thread only.
class LoopObserver {
public:
    enum class Mode {
        Menus,    // a menu is up (a clip may be held behind it)
        Playing,  // a clip is on screen
        Noise,    // the noise between clips (or nothing yet)
        Paused,   // paused with no menu up (the pause panel)
        Advert,   // an advert covers the app
    };

    // One thing that happened, told after the observer took it in.
    struct Signal {
        enum class Kind { Menu, Player, AdvertShown, AdvertClosed, StepBegan, StepEnded };
        Kind kind = Kind::Menu;
        std::string menu;  // Menu: the menu now up; `previous` the one before
        std::string previous;
        PlayerChange player{};  // Player
        StepOutcome outcome;    // StepEnded
    };

    // `adverts` says whether an advert that was asked for covers the app.
    LoopObserver(Managers& registry, const Engine::IAdverts& adverts);
    // Stops listening, unless the managers have gone already.
    ~LoopObserver();
    LoopObserver(const LoopObserver&) = delete;
    LoopObserver& operator=(const LoopObserver&) = delete;

    Mode GetMode() const noexcept;
    // "MAINMENU", "TAGMENU", ... or "NOMENU", as last chosen; "MAINMENU" before any.
    const std::string& Menu() const noexcept { return _menu; }
    bool VideoShown() const noexcept { return _videoShown; }
    bool PlayerPaused() const noexcept { return _paused; }
    bool AdvertShowing() const noexcept { return _advert; }
    // Steps that began and have not ended yet (a page on its way, mostly).
    int StepsInFlight() const noexcept { return _inFlight; }

    Engine::Event<Signal> signal;

private:
    void Tell(Signal s);

    Managers* _registry;
    const Engine::IAdverts& _adverts;
    std::string _menu = "MAINMENU";
    bool _videoShown = false;
    bool _paused = false;
    bool _advert = false;
    int _inFlight = 0;
    Engine::Event<>::Token _began = 0, _closed = 0, _shown = 0;
    Engine::Event<StepOutcome>::Token _ended = 0;
    Engine::Event<std::string>::Token _chosen = 0;
    Engine::Event<PlayerChange>::Token _changed = 0;
};

}  // namespace App
