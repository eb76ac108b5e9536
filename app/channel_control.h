#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/feed_memory.h"
#include "app/loop_observer.h"
#include "app/service_health.h"
#include "engine/component.h"
#include "engine/event.h"

namespace Engine {
class Engine;
class Text;
}  // namespace Engine

namespace PlokApi::Model {
struct Plok;
}

namespace App {

struct ChannelControlOptions {
    // Where the feed played last is kept between runs; empty: nowhere.
    std::filesystem::path feedMemory;
    // Start from the kept feed: its kind, tag and order set as a user would set them.
    bool restoreFeed = true;
};

// The layer around the clip loop: what a user can do to the channel besides the menus (keys,
// a media-control service), the channel's state for them, and its status line. It sits above
// the managers and changes none of them: it learns what they do from their signals (through a
// LoopObserver), calls the entry points a user would (the scene's buttons' actions, StartLoop),
// and leaves the service's health to a ServiceHealth.
//
// - Stop holds the channel where it is (video paused, countdown held, no next step) and shows
//   the main menu; Play resumes it. Nothing played yet, Play starts the feed played last.
// - An advert holds the channel under it, as a phone's interstitial stops the app, until it is
//   closed.
// - Previous plays the clip shown before again, from the last HistorySize clips; the loop then
//   goes on from where it was.
// - With a memory file, the feed played last is kept across runs.
//
// Attach it after the main scene is built and before its first frame; main thread only.
class ChannelControl : public Engine::Component {
public:
    using Mode = LoopObserver::Mode;
    // The clip on screen.
    struct Clip {
        std::int64_t id = 0;
        std::string title;
        std::optional<std::string> channelTitle;
        std::string pageLink;  // as Share hands it on
        std::optional<std::string> picture;
        std::optional<std::string> duration;
        friend bool operator==(const Clip&, const Clip&) = default;
    };
    struct State {
        Mode mode = Mode::Menus;
        std::optional<Clip> clip;
        int volume = 100;
        bool muted = false;
        std::string status;  // the status line; empty while all is well
        bool retryPending = false;
        std::string menu = "MAINMENU";  // the menu up, or "NOMENU"
        bool held = false;              // Stop holds the channel behind the menus: Play resumes
        bool canGoPrevious = false;
        // Of the clip's play time (seconds), from when its countdown begins until it is gone;
        // empty while no clip plays. Looked at once a frame, which may be before the
        // countdown's pass of the same frame.
        std::optional<float> playTimeLeft;
        std::optional<float> playTimeTotal;
        friend bool operator==(const State&, const State&) = default;
    };
    using Options = ChannelControlOptions;

    static constexpr int VolumeStep = 5;
    static constexpr std::size_t HistorySize = 50;

    // Builds the control on a scene object of its own ("ChannelControl", with the text elements
    // "StatusText", "FeedHeading" and "LastFeedText" under it) beside the main scene, which
    // must exist.
    static ChannelControl& Attach(Engine::Engine& engine, Options options = {});

    // Space: pauses what plays, resumes what is paused or held; in the menus, as Play. While
    // the channel waits to try the service again, it tries at once.
    void PlayPause();
    // Only while the channel plays (a clip or the noise between clips).
    void Pause();
    // Resumes what is paused or held. In the main menu with nothing held, starts the feed
    // played last (or the tag feed); in a feed menu, that feed.
    void Play();
    // One loop step now, as StartLoop (resuming first); also from behind the menus when held.
    void Next();
    // The clip shown before, again (see Snapshot().canGoPrevious).
    void Previous();
    // Holds what plays and shows the main menu.
    void Stop();
    void Quit();
    // 0..100.
    void SetVolume(int percent);
    void ChangeVolume(int delta) { SetVolume(_volume + delta); }
    void SetMuted(bool muted);
    void ToggleMute() { SetMuted(!_muted); }
    // The pending retry at once (not while held).
    void RetryNow();

    bool InChannel() const;  // playing, noise or paused: Next and Stop do something
    const State& Snapshot() const noexcept { return _state; }
    // Called on the main thread with the new state after every change.
    Engine::Event<State> onChange;
    // One-off lines for a log that keeps them (the service answers again, a memory that cannot
    // be written).
    Engine::Event<std::string> onNotice;

protected:
    void Awake() override;
    void Start() override;
    void OnApplicationQuit() override;
    void OnDestroy() override;

private:
    struct Answers;
    using Plok = std::shared_ptr<PlokApi::Model::Plok>;

    Engine::Coroutine Watch();
    void OnSignal(const LoopObserver::Signal& signal);
    void Hold();
    void Resume();
    void StartFeed(const FeedChoice& feed);
    void Remember(const FeedChoice& feed);
    std::optional<std::size_t> PreviousTarget() const;
    bool CanGoPrevious() const;
    void Refresh();
    State Compute() const;
    std::string LastFeedLine() const;
    double Now() const;
    void Notice(const std::string& line);

    Options _options;
    Engine::Text* _statusText = nullptr;
    Engine::Text* _heading = nullptr;
    Engine::Text* _lastFeedText = nullptr;
    std::unique_ptr<LoopObserver> _observer;
    std::unique_ptr<ServiceHealth> _health;
    std::shared_ptr<Answers> _answers;
    State _state;  // as last told
    int _volume = 100;
    bool _muted = false;

    bool _held = false;         // Stop held the channel: the menus are up over it
    bool _advertHolds = false;  // an advert holds the channel, which it resumes when closed

    std::deque<Plok> _history;  // the clips the loop showed, oldest first
    std::size_t _cursor = 0;    // the one on screen (or last seen) among them

    std::optional<FeedChoice> _lastFeed;  // played last, this run or before
    bool _memoryFailed = false;           // told once
};

// Makes the engine's handler for failures that escape fire-and-forget operations write each to
// the log as before, but say nothing of work that the shutdown itself cancelled (a request of
// a client that was disposed as the program quit).
void HandleUnobservedFailures(Engine::Engine& engine);

}  // namespace App
