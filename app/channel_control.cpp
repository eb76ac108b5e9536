/*
 * Turns key presses and remote commands into the calls a user's button presses would make, and
 * keeps a comparable state for those who display it. Signals from the observer arrive in OnSignal,
 * which updates the hold flags, the history and the remembered feed. A coroutine runs once a frame
 * beside it for due retries. Both paths end in Refresh, which writes the texts, computes a new
 * state and tells listeners only if it differs from the last. Awake must have made the observer
 * and the health tracker before a command is given, since most commands use them unchecked.
 */
#include "app/channel_control.h"

#include <algorithm>

#include "api_client/errors.h"
#include "api_client/model/channel.h"
#include "api_client/model/plok.h"
#include "api_client/plok_service.h"
#include "app/feed.h"
#include "app/main_scene.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/services.h"
#include "app/system.h"
#include "app/ui.h"
#include "async/thread_safety.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/toggle.h"

namespace App {

// The last answer of the app's client with a status other than success, kept on the client's
// threads for the line that tells of a refusal.
struct ChannelControl::Answers {
    // The client's threads write under this lock and the main thread reads under it when a step
    // ends.
    Async::Mutex mutex;
    ServiceHealth::Refusal last PLOK_GUARDED_BY(mutex);
};

namespace {

// Rethrowing is the way to learn the type of a stored exception. The pointer must not be null, as
// rethrowing a null one is undefined.
bool CancelledByShutdown(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PlokApi::DisposedClientException&) {
        return true;
    } catch (const PlokApi::CancelledException&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string Heading(Category category) {
    switch (category) {
        case Category::tag: return "Tag feed";
        case Category::fresh: return "Fresh clips";
        case Category::ploksoftheday: return "Clips of the day";
        case Category::random:
        default: return "Random clips";
    }
}

// Tells the menus where Play starts the feed on display from those, such as MAINMENU, where it
// falls back on the feed played last.
bool FeedMenu(const std::string& menu) {
    return menu == "TAGMENU" || menu == "FRESHMENU" || menu == "PLOKOFTHEDAYMENU";
}

// The address Previous gives the player. Empty if the clip has no file versions or no share
// version among them.
std::optional<std::string> ShareUrl(const PlokApi::Model::Plok& clip) {
    if (!clip.FileVersions || !clip.FileVersions->share) return std::nullopt;
    return clip.FileVersions->share->Url;
}

// Null without a service; both callers test the result before they register or remove the
// observer.
std::shared_ptr<PlokApi::HttpClient> ClientOf(const PloksManager& ploks) {
    return ploks.plokService ? PlokApi::ClientOf(*ploks.plokService) : nullptr;
}

}  // namespace

void HandleUnobservedFailures(Engine::Engine& engine) {
    Engine::Engine* e = &engine;
    engine.MainExecutor().SetUnobservedHandler([e](std::exception_ptr failure) {
        // Both conditions are needed: a cancellation while the program is still running is logged
        // like other failures.
        if (e->QuitRequested() && CancelledByShutdown(failure)) return;
        e->LogFailure(failure);
    });
}

ChannelControl& ChannelControl::Attach(Engine::Engine& engine, Options options) {
    Engine::World& world = engine.GetWorld();
    ChannelControl* control = nullptr;
    world.Spawn("ChannelControl", [&](Engine::SceneObject& root) {
        // The callback has to fill in the component before Awake runs, because Awake reads
        // _options to find the memory file.
        control = &root.AddComponent<ChannelControl>();
        control->_options = std::move(options);
        Engine::SceneObject& status = world.CreateObject("StatusText", &root);
        status.rect = {0.04f, 0.09f, 0.92f, 0.05f};
        control->_statusText = &status.AddComponent<Engine::Text>();
        Engine::SceneObject& heading = world.CreateObject("FeedHeading", &root);
        heading.rect = {0.1f, 0.27f, 0.8f, 0.06f};
        // Hidden until Refresh finds a feed menu up with no advert over it.
        heading.SetActive(false);
        control->_heading = &heading.AddComponent<Engine::Text>();
        // Over the main menu's buttons: what Space plays there.
        Engine::SceneObject& last = world.CreateObject("LastFeedText", &root);
        last.rect = {0.1f, 0.2f, 0.8f, 0.045f};
        last.SetActive(false);
        control->_lastFeedText = &last.AddComponent<Engine::Text>();
    });
    return *control;
}

// Before the managers' scene start, so that the observer hears the first menu.
void ChannelControl::Awake() {
    Managers& registry = Managers::Live();
    _observer = std::make_unique<LoopObserver>(registry, GetEngine().Adverts());
    _observer->signal.AddListener([this](const LoopObserver::Signal& s) { OnSignal(s); });
    _health = std::make_unique<ServiceHealth>(registry.serviceManager->serviceHost);
    _health->onNotice = [this](const std::string& line) { Notice(line); };
    // Read this early so that Start can restore the feed and the first status texts can name it.
    if (!_options.feedMemory.empty()) _lastFeed = ReadFeedChoice(_options.feedMemory);
}

void ChannelControl::Start() {
    HandleUnobservedFailures(GetEngine());
    Managers& registry = Managers::Live();
    _answers = std::make_shared<Answers>();
    if (auto client = ClientOf(*registry.ploksManager)) {
        // The lambda holds its own share of the answers and not this, so an answer that comes in
        // on a client thread while the component goes away still writes to live memory.
        client->ObserveAnswers([answers = _answers](const PlokApi::HttpResponse& r) {
            // A success doesn't clear the kept refusal: after a 404 and then a 200, the 404 is
            // still the last one. StepEnded is handed the step's outcome along with it.
            if (r.status >= 200 && r.status <= 299) return;
            Async::MutexLock lock(answers->mutex);
            answers->last = {r.status,
                             PlokApi::PrintableText(r.reasonPhrase)};  // shown and printed
        });
    }
    // The kept feed, set as the user set it: kind, tag typed into the field, order switched.
    if (_lastFeed && _options.restoreFeed) {
        UIManager& ui = *registry.uIManager;
        PloksManager& ploks = *registry.ploksManager;
        ui.ChooseCategory(LoopKindOf(_lastFeed->category));
        ploks.teg(_lastFeed->tag);
        ploks.isRandom(_lastFeed->random);
        // The managers already have the tag and order by now; the widgets are set as well so that
        // the screen agrees with them. A missing widget skips only its own part.
        if (ui.tagField != nullptr) {
            if (auto* field = ui.tagField->GetComponent<Engine::InputField>()) {
                field->text = _lastFeed->tag;
            }
        }
        if (ui.randomToggle != nullptr) {
            if (auto* toggle = ui.randomToggle->GetComponent<Engine::Toggle>()) {
                toggle->isOn = _lastFeed->random;
            }
        }
    }
    // Started last, so that the first pass already sees the restored feed.
    StartCoroutine(Watch());
}

void ChannelControl::OnApplicationQuit() {
    // Null if Awake never ran.
    if (_health) _health->Quitting();
    GetEngine().RequestQuit();
}

void ChannelControl::OnDestroy() {
    HandleUnobservedFailures(GetEngine());
    // From here on InChannel, CanGoPrevious and Refresh return early, because each checks the
    // observer first.
    _observer.reset();
    if (Managers::S == nullptr || Managers::S->ploksManager == nullptr) return;
    if (auto client = ClientOf(*Managers::S->ploksManager)) {
        // An empty function takes the place of the one set in Start. The managers may be gone
        // before this component, hence the check above.
        client->ObserveAnswers({});
    }
}

Engine::Coroutine ChannelControl::Watch() {
    for (;;) {
        // The retry waits while the channel is held (the menus, the pause panel, an advert).
        const Mode mode = _observer->GetMode();
        if (_health->RetryDue(Now()) && (mode == Mode::Noise || mode == Mode::Playing) &&
            Managers::S != nullptr) {
            // The retry is marked as started before the loop step begins, in the same order as in
            // RetryNow.
            _health->RetryStarting();
            Managers::S->uIManager->StartLoop();
        }
        // Needed each frame, not just on signals: the play time left runs down without one.
        Refresh();
        co_await Engine::WaitOneFrame{};
    }
}

// Seconds on the engine's real clock. RetryDue and StepEnded both get their time from here, so the
// two can be compared.
double ChannelControl::Now() const {
    return std::chrono::duration<double>(GetEngine().Time().RealSinceStart()).count();
}

void ChannelControl::Notice(const std::string& line) {
    // An exception from a listener goes to ReportFailure instead of to the code that gave the
    // notice.
    onNotice.Invoke([this](std::exception_ptr e) { ReportFailure(e); }, line);
}

void ChannelControl::OnSignal(const LoopObserver::Signal& s) {
    if (Managers::S == nullptr) return;
    Managers& registry = *Managers::S;
    PlayerManager& player = *registry.playerManager;
    using Kind = LoopObserver::Signal::Kind;
    switch (s.kind) {
        case Kind::Menu:
            // The menus come up over what was paused: it is held until Play, or until the menus
            // close for another feed.
            if (s.menu == "NOMENU") {
                // Going from one menu to another, say MAINMENU to TAGMENU, meets neither branch,
                // so a held channel stays held while the user looks around.
                _held = false;
            } else if (s.previous == "NOMENU" && _observer->PlayerPaused()) {
                _held = true;
            }
            _health->FeedMayHaveChanged(*registry.ploksManager);
            break;
        case Kind::Player:
            // A step tears the held clip down and fetches the next: that one waits too.
            if (s.player == PlayerChange::Stopped && (_held || _advertHolds)) player.Pause(true);
            break;
        case Kind::AdvertShown:
            // A channel the user had paused before the advert is left unmarked, so closing the
            // advert doesn't start it again.
            if (!_observer->PlayerPaused()) {
                _advertHolds = true;
                player.Pause(true);
            }
            break;
        case Kind::AdvertClosed:
            // The exchange stands first so that the mark is cleared whatever the other conditions
            // say. If Stop was used under the advert, the menu signal has set _held and the
            // channel stays paused until Play.
            if (std::exchange(_advertHolds, false) && !_held && _observer->Menu() == "NOMENU" &&
                _observer->PlayerPaused()) {
                player.Pause(false);
            }
            break;
        case Kind::StepBegan: {
            const PloksManager& ploks = *registry.ploksManager;
            _health->StepBegan(ploks);
            // Taken from the managers as the step begins, so a feed started from its menu is
            // remembered just like one started here.
            Remember({ploks.category, ploks._teg, ploks.isRandom()});
            break;
        }
        case Kind::StepEnded: {
            ServiceHealth::Refusal refusal;
            // Start makes the answers; without them the refusal stays at its default. It is copied
            // out so that the lock is released before the health tracker is called.
            if (_answers) {
                Async::MutexLock lock(_answers->mutex);
                refusal = _answers->last;
            }
            _health->StepEnded(s.outcome, *registry.ploksManager, Now(), refusal);
            // Clips replayed by Previous run without a step, so they never come here and are not
            // entered twice.
            if (s.outcome.kind == StepOutcome::Kind::ClipShown && registry.ploksManager->plokNow) {
                _history.push_back(registry.ploksManager->plokNow);
                // With 50 clips kept, the next makes 51, the oldest is dropped and the cursor
                // becomes 49.
                if (_history.size() > HistorySize) _history.pop_front();
                // A new clip moves the cursor to the end even after going back: at index 3 of 10,
                // the next clip lands at index 10, and Previous then plays index 9, not 2.
                _cursor = _history.size() - 1;
            }
            break;
        }
    }
    Refresh();
}

void ChannelControl::Remember(const FeedChoice& feed) {
    // Each step calls this, so the comparison keeps the file from being rewritten for every clip
    // of one feed.
    if (_lastFeed == feed) return;
    // Set before the write, so that the feed is still known for this run if the write fails. The
    // same feed is then not written again until another has been played.
    _lastFeed = feed;
    if (_options.feedMemory.empty()) return;
    try {
        WriteFeedChoice(_options.feedMemory, feed);
    } catch (const std::exception& e) {
        // The flag is never cleared, so later failures stay silent too.
        if (!std::exchange(_memoryFailed, true)) {
            Notice(std::string("Can't remember the feed: ") + e.what());
        }
    }
}

bool ChannelControl::InChannel() const {
    // Without an observer, before Awake or after OnDestroy, the answer is no.
    if (!_observer) return false;
    const Mode mode = _observer->GetMode();
    return mode == Mode::Playing || mode == Mode::Noise || mode == Mode::Paused;
}

// Not while a step is on its way: its clip would replace the one played again.
bool ChannelControl::CanGoPrevious() const {
    return _observer && PreviousTarget().has_value() && (InChannel() || _held) &&
           _observer->StepsInFlight() == 0;
}

// Holds what plays behind the main menu.
void ChannelControl::Hold() {
    const Mode mode = _observer->GetMode();
    // The pause has to come before the menu: OnSignal sets _held only if the player is already
    // paused when the menu comes up.
    if (mode == Mode::Playing || mode == Mode::Noise) SceneActions::Pause();
    SceneActions::MainMenu();
}

// Back from behind the menus to where the channel was held.
void ChannelControl::Resume() {
    // Closing the menus also clears _held, through the signal.
    Managers::Live().uIManager->ChooseMenu("NOMENU");
    // If an advert still holds the channel, it stays paused here and AdvertClosed lets it go.
    if (_observer->PlayerPaused() && !_advertHolds) Managers::Live().playerManager->Pause(false);
}

// As the user would: the kind chosen, the tag typed into the field, the order switched, Play.
void ChannelControl::StartFeed(const FeedChoice& feed) {
    Managers& registry = Managers::Live();
    UIManager& ui = *registry.uIManager;
    PloksManager& ploks = *registry.ploksManager;
    ui.ChooseCategory(LoopKindOf(feed.category));
    ploks.teg(feed.tag);
    ploks.isRandom(feed.random);
    if (ui.tagField != nullptr) {
        if (auto* field = ui.tagField->GetComponent<Engine::InputField>()) field->text = feed.tag;
    }
    if (ui.randomToggle != nullptr) {
        if (auto* toggle = ui.randomToggle->GetComponent<Engine::Toggle>()) {
            toggle->isOn = feed.random;
        }
    }
    // Last, since the feed has to be fully set before it is played.
    SceneActions::PlayFeed();
}

void ChannelControl::PlayPause() {
    switch (_observer->GetMode()) {
        case Mode::Menus:
        case Mode::Paused: Play(); return;
        case Mode::Advert: return;
        case Mode::Playing:
        case Mode::Noise:
            // A pending retry comes before pausing, so this key can't pause the channel while it
            // waits; Pause itself still can.
            if (_health->RetryPending()) {
                RetryNow();
            } else {
                Pause();
            }
            return;
    }
}

void ChannelControl::Pause() {
    const Mode mode = _observer->GetMode();
    if (mode == Mode::Playing || mode == Mode::Noise) SceneActions::Pause();
    Refresh();
}

void ChannelControl::Play() {
    switch (_observer->GetMode()) {
        case Mode::Paused: SceneActions::Resume(); break;
        case Mode::Menus:
            // Checked before the menu's own feed: after Stop, Play in TAGMENU resumes the held
            // clip and doesn't start the tag feed.
            if (_held) {
                Resume();
            } else if (FeedMenu(_observer->Menu())) {
                SceneActions::PlayFeed();
            } else {
                // With nothing remembered, a default FeedChoice is played.
                StartFeed(_lastFeed.value_or(FeedChoice{}));
            }
            break;
        case Mode::Playing:
        case Mode::Noise:
        case Mode::Advert: break;
    }
    Refresh();
}

void ChannelControl::Next() {
    // An advert refuses this even if the channel is held beneath it.
    if (_observer->GetMode() == Mode::Advert || !(InChannel() || _held)) return;
    // The menus close before the step starts. Otherwise _held would still be set when the old clip
    // stops, and OnSignal would pause the player again.
    if (_observer->Menu() != "NOMENU") Managers::Live().uIManager->ChooseMenu("NOMENU");
    if (_observer->PlayerPaused()) SceneActions::Resume();
    Managers::Live().uIManager->StartLoop();
    Refresh();
}

// The clip before the one on screen; between clips, the one last seen.
std::optional<std::size_t> ChannelControl::PreviousTarget() const {
    if (_history.empty() || Managers::S == nullptr) return std::nullopt;
    const Plok& now = Managers::S->ploksManager->plokNow;
    // Compares the pointers, not the clips' contents. With three clips and the cursor at 2, the
    // result is 1 while that clip is on screen, and 2 when nothing or something else is. On the
    // first clip there is none before it.
    if (now && now == _history[_cursor]) {
        if (_cursor == 0) return std::nullopt;
        return _cursor - 1;
    }
    return _cursor;
}

// Played as the loop plays a clip, without a step: the feed position stays where it was, so
// that the loop goes on from there once the clip's play time has run out.
void ChannelControl::Previous() {
    // Worked out before anything is changed, since the steps below replace the current clip it
    // depends on.
    const std::optional<std::size_t> target = PreviousTarget();
    if (!target || !CanGoPrevious()) return;
    Managers& registry = Managers::Live();
    if (_observer->Menu() != "NOMENU") registry.uIManager->ChooseMenu("NOMENU");
    if (_observer->PlayerPaused()) SceneActions::Resume();
    PlayerManager& player = *registry.playerManager;
    // The player's coroutines end first, so that none started for the old clip carries on into the
    // new one. By now _held is cleared, so the stop doesn't pause the player.
    player.StopAllCoroutines();
    player.Stop();
    _cursor = *target;
    // The very object from the history is put back, so PreviousTarget recognises it and a second
    // Previous goes one further back.
    registry.ploksManager->plokNow = _history[_cursor];
    player.videoUrl = ShareUrl(*_history[_cursor]);
    registry.systemManager->SetPlokInfo();
    player.Play();
    _health->ClipPlaying();
    Refresh();
}

void ChannelControl::Stop() {
    const Mode mode = _observer->GetMode();
    // Nothing plays in the menus, and a channel already held stays as it is.
    if (mode == Mode::Menus) return;
    if (mode == Mode::Advert) {
        SceneActions::MainMenu();  // held under the advert, and still held once it is closed
    } else {
        Hold();
    }
    Refresh();
}

void ChannelControl::Quit() {
    GetEngine().RequestQuit();
}

void ChannelControl::SetVolume(int percent) {
    // Clamped here so that ChangeVolume can add its step blindly: 98 plus 5 gives 100. The level
    // is kept even when the platform has no sound control.
    _volume = std::clamp(percent, 0, 100);
    if (auto* sound = GetEngine().GetPlatform().soundLevel) sound->SetVolume(_volume);
    Refresh();
}

void ChannelControl::SetMuted(bool muted) {
    // The volume is left alone, so unmuting returns to the same level.
    _muted = muted;
    if (auto* sound = GetEngine().GetPlatform().soundLevel) sound->SetMuted(muted);
    Refresh();
}

void ChannelControl::RetryNow() {
    const Mode mode = _observer->GetMode();
    // The same modes as in Watch, but without waiting for the due time.
    if (!_health->RetryPending() || (mode != Mode::Noise && mode != Mode::Playing)) return;
    _health->RetryStarting();
    Managers::Live().uIManager->StartLoop();
    Refresh();
}

std::string ChannelControl::LastFeedLine() const {
    if (_held) {
        // Relies on Refresh having checked that the managers exist.
        const auto& clip = Managers::S->ploksManager->plokNow;
        if (clip && clip->Title && !clip->Title->empty()) {
            return "Space resumes “" + *clip->Title + "”";
        }
        return "Space resumes the channel";
    }
    if (_lastFeed) return "Last watched: " + FeedText(*_lastFeed) + ". Space plays it.";
    return "Space plays " + FeedText(FeedChoice{}) + ".";
}

void ChannelControl::Refresh() {
    if (Managers::S == nullptr || !_observer) return;
    const std::string& menu = _observer->Menu();
    // The texts are written on every call, even when the state turns out unchanged.
    if (_statusText != nullptr) _statusText->text = _health->Line();
    if (_heading != nullptr) {
        _heading->GetSceneObject().SetActive(FeedMenu(menu) && !_observer->AdvertShowing());
        _heading->text = Heading(Managers::S->ploksManager->category);
    }
    if (_lastFeedText != nullptr) {
        _lastFeedText->GetSceneObject().SetActive(menu == "MAINMENU" &&
                                                  !_observer->AdvertShowing());
        _lastFeedText->text = LastFeedLine();
    }
    State now = Compute();
    // The play time left is part of the comparison, so while a clip counts down listeners may be
    // told every frame.
    if (now == _state) return;
    // Stored before the listeners are called, so that Snapshot gives them the new state, and a
    // Refresh they cause compares against it.
    _state = std::move(now);
    onChange.Invoke([this](std::exception_ptr e) { ReportFailure(e); }, _state);
}

ChannelControl::State ChannelControl::Compute() const {
    // Needs the managers and the observer; Refresh checks both before calling.
    Managers& registry = *Managers::S;
    const PloksManager& ploks = *registry.ploksManager;
    State s;
    s.mode = _observer->GetMode();
    s.menu = _observer->Menu();
    s.volume = _volume;
    s.muted = _muted;
    s.status = _health->Line();
    s.retryPending = _health->RetryPending();
    s.held = _held;
    if (const auto& plok = ploks.plokNow) {
        Clip clip;
        clip.id = plok->Id;
        clip.title = plok->Title.value_or("");
        if (plok->Channel) clip.channelTitle = plok->Channel->Title;
        clip.pageLink = registry.serviceManager->PageLink(plok->Permalink.value_or(""));
        clip.picture = plok->Picture;
        clip.duration = plok->Duration;
        s.clip = std::move(clip);
        if (_observer->VideoShown()) {
            const float total = PlayerManager::PlayTime(plok->Duration);
            // A total of zero leaves both times empty, so whoever divides by the total never gets
            // zero.
            if (total > 0.0f) {
                s.playTimeTotal = total;
                // The countdown can lie outside the range: with a total of 10, a value of -0.02 is
                // told as 0 and 10.5 as 10.
                s.playTimeLeft = std::clamp(registry.playerManager->durration, 0.0f, total);
            }
        }
    }
    s.canGoPrevious = CanGoPrevious();
    return s;
}

}  // namespace App
