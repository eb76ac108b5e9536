#include "app/channel_control.h"

#include <algorithm>
#include <mutex>

#include "api_client/errors.h"
#include "api_client/model/channel.h"
#include "api_client/model/plok.h"
#include "api_client/model/timeline.h"
#include "api_client/plok_service.h"
#include "app/feed.h"
#include "app/managers.h"
#include "app/player.h"
#include "app/services.h"
#include "app/ui.h"
#include "engine/button.h"
#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/text.h"

namespace App {

struct ChannelControl::Answers {
    std::mutex mutex;
    std::uint64_t pages = 0;    // success answers
    std::uint64_t refused = 0;  // answers with another status
    int status = 0;             // of the last refusal
    std::string reason;
};

namespace {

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

std::string FeedName(const PloksManager& ploks) {
    switch (ploks.category) {
        case Category::tag: return "tag “" + ploks.teg() + "”";
        case Category::fresh: return "the fresh clips";
        case Category::ploksoftheday: return "the clips of the day";
        case Category::random:
        default: return "the random feed";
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

std::string Seconds(double s) {
    return std::to_string(static_cast<long long>(s + 0.5)) + " s";
}

}  // namespace

void HandleUnobservedFailures(Engine::Engine& engine,
                              std::function<void(std::exception_ptr)> also) {
    Engine::Engine* e = &engine;
    engine.MainExecutor().SetUnobservedHandler(
        [e, also = std::move(also)](std::exception_ptr failure) {
            if (e->QuitRequested() && CancelledByShutdown(failure)) return;
            e->LogFailure(failure);
            if (also) also(failure);
        });
}

ChannelControl& ChannelControl::Attach(Engine::Engine& engine) {
    Engine::World& world = engine.GetWorld();
    ChannelControl* control = nullptr;
    world.Spawn("ChannelControl", [&](Engine::SceneObject& root) {
        control = &root.AddComponent<ChannelControl>();
        Engine::SceneObject& status = world.CreateObject("StatusText", &root);
        status.rect = {0.04f, 0.09f, 0.92f, 0.05f};
        control->_statusText = &status.AddComponent<Engine::Text>();
        Engine::SceneObject& heading = world.CreateObject("FeedHeading", &root);
        heading.rect = {0.1f, 0.27f, 0.8f, 0.06f};
        heading.SetActive(false);
        control->_heading = &heading.AddComponent<Engine::Text>();
    });
    return *control;
}

void ChannelControl::Start() {
    HandleUnobservedFailures(GetEngine(), [this](std::exception_ptr f) { OnStepFailure(f); });
    _answers = std::make_shared<Answers>();
    if (auto* service =
            dynamic_cast<PlokApi::PlokService*>(Managers::Live().ploksManager->plokService.get());
        service != nullptr && service->Client()) {
        service->Client()->ObserveAnswers([answers = _answers](const PlokApi::HttpResponse& r) {
            std::lock_guard lock(answers->mutex);
            if (r.status >= 200 && r.status <= 299) {
                ++answers->pages;
            } else {
                ++answers->refused;
                answers->status = r.status;
                answers->reason = PlokApi::PrintableText(r.reasonPhrase);  // shown and printed
            }
        });
    }
    StartCoroutine(Watch());
}

void ChannelControl::OnApplicationQuit() {
    _quitting = true;
    GetEngine().RequestQuit();
}

void ChannelControl::OnDestroy() {
    HandleUnobservedFailures(GetEngine());
    if (Managers::S == nullptr || Managers::S->ploksManager == nullptr) return;
    if (auto* service =
            dynamic_cast<PlokApi::PlokService*>(Managers::S->ploksManager->plokService.get());
        service != nullptr && service->Client()) {
        service->Client()->ObserveAnswers({});
    }
}

Engine::Coroutine ChannelControl::Watch() {
    for (;;) {
        Update();
        co_await Engine::WaitOneFrame{};
    }
}

double ChannelControl::Now() const {
    return std::chrono::duration<double>(GetEngine().Time().RealSinceStart()).count();
}

bool ChannelControl::Shown(const char* name) const {
    const Engine::SceneObject* object = GetEngine().GetWorld().Find(name);
    return object != nullptr && object->ActiveInHierarchy();
}

bool ChannelControl::Click(const char* name) {
    Engine::SceneObject* object = GetEngine().GetWorld().Find(name);
    Engine::Button* button = object != nullptr ? object->GetComponent<Engine::Button>() : nullptr;
    if (button == nullptr || !object->ActiveInHierarchy() || !button->interactable) return false;
    button->Click();
    return true;
}

ChannelControl::Position ChannelControl::CurrentPosition() const {
    const PloksManager& p = *Managers::Live().ploksManager;
    return {static_cast<int>(p.category), p.pageNum, p.plokNum, p.teg(), p.isRandom()};
}

bool ChannelControl::InChannel() const {
    return _state.mode != Mode::Menus;
}

void ChannelControl::PlayPause() {
    if (!Click("ResumeButton")) Click("PauseButton");
    Update();
}

void ChannelControl::Pause() {
    if (_state.mode == Mode::Playing || _state.mode == Mode::Noise) Click("PauseButton");
    Update();
}

void ChannelControl::Play() {
    if (_state.mode == Mode::Paused) Click("ResumeButton");
    Update();
}

void ChannelControl::Next() {
    if (!InChannel()) return;
    Click("ResumeButton");
    _retryAt.reset();
    Managers::Live().uIManager->StartLoop();
    Update();
}

void ChannelControl::Stop() {
    if (_state.mode == Mode::Playing || _state.mode == Mode::Noise) Click("PauseButton");
    Click("PauseMenuButton");
    Update();
}

void ChannelControl::Quit() {
    GetEngine().RequestQuit();
}

void ChannelControl::SetVolume(int percent) {
    _volume = std::clamp(percent, 0, 100);
    if (auto* sound = GetEngine().GetPlatform().soundLevel) sound->SetVolume(_volume);
    Update();
}

void ChannelControl::SetMuted(bool muted) {
    _muted = muted;
    if (auto* sound = GetEngine().GetPlatform().soundLevel) sound->SetMuted(muted);
    Update();
}

void ChannelControl::RetryNow() {
    if (!_retryAt) return;
    _retryAt.reset();
    Managers::Live().uIManager->StartLoop();
    Update();
}

void ChannelControl::OnStepFailure(std::exception_ptr failure) {
    if (_quitting || Managers::S == nullptr) return;
    _failedAt = CurrentPosition();
    try {
        std::rethrow_exception(failure);
    } catch (const PlokApi::TransportException& e) {
        ++_attempt;
        const auto longest = std::chrono::duration<double>(LongestRetry).count();
        double delay = std::chrono::duration<double>(FirstRetry).count();
        for (int i = 1; i < _attempt && delay < longest; ++i) delay *= 2;
        delay = std::min(delay, longest);
        _retryAt = Now() + delay;
        SetStatus(Status::Unreachable, std::string("Can't reach the service: ") + e.what() +
                                           ", retrying in " + Seconds(delay));
    } catch (const std::exception& e) {
        _retryAt.reset();
        SetStatus(Status::Stopped, std::string("Stopped: ") + e.what());
    } catch (...) {
        _retryAt.reset();
        SetStatus(Status::Stopped, "Stopped by a failure of unknown type");
    }
    Update();
}

void ChannelControl::SetStatus(Status kind, std::string text) {
    _status = kind;
    _statusLine = std::move(text);
    if (_statusText != nullptr) _statusText->text = _statusLine;
}

void ChannelControl::ResetEmptyFeed() {
    _pagesAtReset = _pagesSeen;
    _passStart.reset();
    _lastPosition.reset();
    _wrapped = false;
    _lastPage = nullptr;
}

void ChannelControl::UpdateEmptyFeed() {
    const PloksManager& ploks = *Managers::Live().ploksManager;
    if (_status == Status::Empty || ploks.plokNow) return;
    const std::uint64_t nothing = _pagesSeen - _pagesAtReset;
    if (nothing == 0) return;
    bool empty = false;
    const auto& page = ploks.searchResult;
    if (page && page.get() != _lastPage) {
        _lastPage = page.get();
        empty = page->TotalPages <= 0;
    }
    if (ploks.isRandom()) {
        empty = empty || nothing >= static_cast<std::uint64_t>(EmptyRandomSteps);
    } else {
        // One whole pass in order: the position has come round past where it was first seen.
        const std::pair<int, int> position{ploks.pageNum, ploks.plokNum};
        if (!_passStart) _passStart = position;
        if (_lastPosition && position < *_lastPosition) _wrapped = true;
        _lastPosition = position;
        empty = empty || (_wrapped && position >= *_passStart);
        // A feed so small that a pass goes by between two looks: no pass is longer than this.
        const auto bound = static_cast<std::uint64_t>(std::max(ploks.totalPages, 1) + 1) *
                           static_cast<std::uint64_t>(ploks.perPage + 1);
        empty = empty || nothing >= bound;
    }
    if (empty) SetStatus(Status::Empty, "No clips for " + FeedName(ploks) + ", still looking");
}

void ChannelControl::Update() {
    if (Managers::S == nullptr || Managers::S->ploksManager == nullptr) return;
    Managers& registry = *Managers::S;
    const PloksManager& ploks = *registry.ploksManager;

    const std::string feed = std::to_string(static_cast<int>(ploks.category)) + "/" + ploks.teg() +
                             (ploks.isRandom() ? "/random" : "/order");
    if (feed != _feed) {
        _feed = feed;
        ResetEmptyFeed();
        if (_status == Status::Empty) SetStatus(Status::None, "");
    }

    std::uint64_t refused = 0, pages = 0;
    int status = 0;
    std::string reason;
    if (_answers) {
        std::lock_guard lock(_answers->mutex);
        refused = _answers->refused;
        pages = _answers->pages;
        status = _answers->status;
        reason = _answers->reason;
    }
    if (pages != _pagesSeen || refused != _refusedSeen) _attempt = 0;  // it answers again
    if (pages != _pagesSeen) {
        _pagesSeen = pages;
        if (_status == Status::Unreachable || _status == Status::Refused)
            SetStatus(Status::None, "");
    }
    if (refused != _refusedSeen) {
        _refusedSeen = refused;
        SetStatus(Status::Refused, "The service refused the request (" + std::to_string(status) +
                                       (reason.empty() ? "" : " " + reason) + "), still trying");
    }

    if (ploks.plokNow) {
        ResetEmptyFeed();
        _attempt = 0;
        _retryAt.reset();
        _failedAt.reset();
        if (_status != Status::None) SetStatus(Status::None, "");
    } else {
        UpdateEmptyFeed();
    }

    // A step that the user (or anyone) started meanwhile answers for itself.
    if (_failedAt && CurrentPosition() != *_failedAt) {
        _failedAt.reset();
        _retryAt.reset();
        if (_status == Status::Stopped) SetStatus(Status::None, "");
    }
    if (_retryAt && Now() >= *_retryAt && Shown("PauseButton") && !Shown("PausePanel")) {
        _retryAt.reset();
        _failedAt.reset();
        registry.uIManager->StartLoop();
    }

    if (_heading != nullptr) {
        const bool feedMenu = registry.uIManager->playButton != nullptr &&
                              registry.uIManager->playButton->ActiveInHierarchy();
        _heading->GetSceneObject().SetActive(feedMenu);
        _heading->text = Heading(ploks.category);
    }

    State now = Compute();
    if (now == _state) return;
    _state = std::move(now);
    onChange.Invoke([this](std::exception_ptr e) { ReportFailure(e); }, _state);
}

ChannelControl::State ChannelControl::Compute() const {
    Managers& registry = *Managers::S;
    const UIManager& ui = *registry.uIManager;
    State s;
    s.volume = _volume;
    s.muted = _muted;
    s.status = _statusLine;
    s.retryPending = _retryAt.has_value();
    auto shown = [](const Engine::SceneObject* o) {
        return o != nullptr && o->ActiveInHierarchy();
    };
    if (shown(ui.pausePanel)) {
        s.mode = Mode::Paused;
    } else if (shown(ui.categoryButtons) || shown(ui.playButton) || !shown(ui.pauseButton)) {
        s.mode = Mode::Menus;
    } else if (shown(ui.videoMonitor)) {
        s.mode = Mode::Playing;
    } else {
        s.mode = Mode::Noise;
    }
    if (const auto& plok = registry.ploksManager->plokNow) {
        Clip clip;
        clip.id = plok->Id;
        clip.title = plok->Title.value_or("");
        if (plok->Channel) clip.channelTitle = plok->Channel->Title;
        clip.pageLink = registry.serviceManager->PageLink(plok->Permalink.value_or(""));
        clip.picture = plok->Picture;
        clip.duration = plok->Duration;
        s.clip = std::move(clip);
    }
    return s;
}

}  // namespace App
