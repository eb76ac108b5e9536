#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "engine/component.h"
#include "engine/event.h"

namespace Engine {
class Engine;
class Text;
}  // namespace Engine

namespace App {

// The layer around the clip loop: what a user can do to the channel besides the menus (keys,
// a media-control service), the channel's state for them, and its status line. It sits above
// the managers and changes none of them: it presses the scene's buttons and calls StartLoop as
// a user would, and it watches what they report (the step's failures, the service's answers,
// the feed position, which screens show).
//
// - A step that cannot reach the service leaves the loop idle; this starts it again by itself,
//   after 1 s, then 2, 4, ... up to 30 s between tries, and says so on the status line. Only
//   that failure is retried: any other is shown and the channel waits for the user.
// - A refused request and a feed with nothing to play start over at once by themselves; the
//   status line says so while it lasts. Every status clears when a clip plays.
// - Work cut short by the shutdown ends without a word in the log.
//
// Attach it after the main scene is built; everything runs on the main thread.
class ChannelControl : public Engine::Component {
public:
    enum class Mode {
        Menus,    // a menu is up (a clip may play on behind it)
        Playing,  // a clip is on screen
        Noise,    // the noise between clips (or nothing yet)
        Paused,   // the pause panel is up
    };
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
        friend bool operator==(const State&, const State&) = default;
    };

    static constexpr int VolumeStep = 5;
    // Steps in a row in random order that found nothing playable before the feed counts as empty.
    static constexpr int EmptyRandomSteps = 25;
    static constexpr std::chrono::seconds FirstRetry{1};
    static constexpr std::chrono::seconds LongestRetry{30};

    // Builds the control on a scene object of its own ("ChannelControl", with the text elements
    // "StatusText" and "FeedHeading" under it) beside the main scene, which must exist.
    static ChannelControl& Attach(Engine::Engine& engine);

    // Space: pauses what plays, resumes what is paused.
    void PlayPause();
    // Only while the channel plays (a clip or the noise between clips).
    void Pause();
    // Only while paused.
    void Play();
    // One loop step now, as StartLoop (resuming first when paused); nothing in the menus.
    void Next();
    // Pause, then the pause panel's Main menu.
    void Stop();
    void Quit();
    // 0..100.
    void SetVolume(int percent);
    void ChangeVolume(int delta) { SetVolume(_volume + delta); }
    void SetMuted(bool muted);
    void ToggleMute() { SetMuted(!_muted); }
    // The pending retry at once.
    void RetryNow();

    bool InChannel() const;  // playing, noise or paused: Next and Stop do something
    const State& Snapshot() const noexcept { return _state; }
    // Called on the main thread with the new state after every change.
    Engine::Event<State> onChange;

protected:
    void Start() override;
    void OnApplicationQuit() override;
    void OnDestroy() override;

private:
    enum class Status { None, Unreachable, Refused, Empty, Stopped };
    // What the service answered the app's client, counted on the client's threads.
    struct Answers;
    using Position = std::tuple<int, int, int, std::string, bool>;

    Engine::Coroutine Watch();
    void Update();
    void OnStepFailure(std::exception_ptr failure);
    void SetStatus(Status kind, std::string text);
    void ResetEmptyFeed();
    void UpdateEmptyFeed();
    State Compute() const;
    Position CurrentPosition() const;
    bool Click(const char* button);
    bool Shown(const char* name) const;
    double Now() const;

    Engine::Text* _statusText = nullptr;
    Engine::Text* _heading = nullptr;
    std::shared_ptr<Answers> _answers;
    State _state;  // as last told
    int _volume = 100;
    bool _muted = false;
    std::string _statusLine;
    bool _quitting = false;

    Status _status = Status::None;
    int _attempt = 0;  // transport failures in a row
    std::optional<double> _retryAt;
    std::optional<Position> _failedAt;  // where the loop stood when a step failed

    std::uint64_t _refusedSeen = 0;
    std::uint64_t _pagesSeen = 0;
    std::uint64_t _pagesAtReset = 0;  // answered pages when a clip last played
    std::string _feed;                // the feed kind, tag and order the counts are for
    const void* _lastPage = nullptr;
    std::optional<std::pair<int, int>> _passStart, _lastPosition;
    bool _wrapped = false;
};

// Makes the engine's handler for failures that escape fire-and-forget operations write each to
// the log as before, but say nothing of work that the shutdown itself cancelled (a request of
// a client that was disposed as the program quit); each failure that was logged then goes to
// `also`, if given.
void HandleUnobservedFailures(Engine::Engine& engine,
                              std::function<void(std::exception_ptr)> also = {});

}  // namespace App
