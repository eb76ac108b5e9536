#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "async/thread_safety.h"
#include "engine/platform.h"

namespace Engine::Desktop::detail {

// One line per entry on a stream, flushed at once so that a reader of a pipe sees each line
// when it is written.
class StreamLog : public ILogSink {
public:
    explicit StreamLog(std::FILE* stream) : _stream(stream) {}
    void Write(const std::string& line) override;

private:
    Async::Mutex _mutex;
    std::FILE* const _stream PLOK_GUARDED_BY(_mutex);
};

// The machine's steady clock; EndFrame sleeps to the target rate (60 when none is set). What
// background threads post to the main-thread executor meanwhile runs in the next frame's step,
// as on a phone: a chain of answers and new requests (a start-over) moves one link a frame.
class RealFrameClock : public IFrameClock {
public:
    std::chrono::nanoseconds BeginFrame() override;
    void EndFrame(int targetFrameRate, int vSyncCount) override;

private:
    std::chrono::steady_clock::time_point _frameStart{};
    bool _started = false;
};

class SystemLocalClock : public ILocalClock {
public:
    LocalDateTime Now() override;
};

// A line for the user on standard error: "NAME: text", or the text alone without a name.
void SayOnStandardError(const std::string& programName, const std::string& text);

// Short messages for the user: on screen in a window, on standard error without one (after the
// program's name). Any thread.
class Notices {
public:
    using Clock = std::chrono::steady_clock;

    explicit Notices(bool toStandardError, std::string programName = {})
        : _toStandardError(toStandardError), _programName(std::move(programName)) {}

    // A message shown for `shownFor`; one posted under the same non-empty `key` replaces it.
    void Post(const std::string& text, Clock::duration shownFor = std::chrono::seconds(4),
              const std::string& key = {});
    // A message that stays until it is replaced or cleared under the same key (progress).
    // `quiet` keeps it off standard error (progress steps would flood it).
    void SetLasting(std::uint64_t key, const std::string& text, bool quiet);
    void ClearLasting(std::uint64_t key);
    // What to show now, lasting ones first, newest last.
    std::vector<std::string> Current();

private:
    Async::Mutex _mutex;
    const bool _toStandardError;
    const std::string _programName;
    std::map<std::uint64_t, std::string> _lasting PLOK_GUARDED_BY(_mutex);
    struct Timed {
        Clock::time_point expiry;
        std::string text;
        std::string key;
    };
    std::deque<Timed> _timed PLOK_GUARDED_BY(_mutex);
};

// The user's actions queued from the command line, each delivered in its own frame.
class ScriptedActions {
public:
    using Action = std::function<void(Engine&)>;
    void Queue(Action action) { _queue.push_back(std::move(action)); }
    void DeliverOne(Engine& engine);

private:
    std::deque<Action> _queue;
};

// Reasons to end the frame loop that arrive from outside it.
class QuitState {
public:
    void QuitAfter(std::chrono::steady_clock::duration after);
    void InstallSignalHandlers();
    void RequestFromUser() { _user = true; }
    bool Due() const;

private:
    std::chrono::steady_clock::time_point _deadline = std::chrono::steady_clock::time_point::max();
    bool _user = false;
};

// Granted when the storage root is writable, or can be made by a writable parent; denied with
// a notice that names the folder.
class StoragePermissions : public IPermissions {
public:
    StoragePermissions(std::filesystem::path root, Notices& notices)
        : _root(std::move(root)), _notices(notices) {}
    PermissionState Request(const std::string& permission) override;

private:
    std::filesystem::path _root;
    Notices& _notices;
};

// Whether `url` is an http, https or file URL or an absolute path, with no control characters,
// that cannot be taken for an option. What the service hands out must pass it before a URL
// handler or the media library gets it.
bool IsWebAddressOrFile(const std::string& url);
// Whether `url` is an http or https URL with no control characters: what a service's media URL
// must be to be played.
bool IsWebAddress(const std::string& url);
// Whether `path` is an absolute path with no control characters (and no URL).
bool IsAbsolutePath(const std::string& path);

// Opens URLs and files with the desktop's handler (xdg-open), started with an argument vector,
// never through a shell. Only http(s) and file URLs and absolute paths are handed over.
class DesktopUrlOpener : public IUrlOpener {
public:
    DesktopUrlOpener(Notices& notices, bool launch) : _notices(notices), _launch(launch) {}
    ~DesktopUrlOpener() override;
    void OpenUrl(const std::string& url) override;
    // Collects the handlers that have ended.
    void Reap();

    static bool Acceptable(const std::string& url) { return IsWebAddressOrFile(url); }

private:
    Notices& _notices;
    bool _launch;
    std::vector<int> _children;
};

}  // namespace Engine::Desktop::detail

namespace Engine::Desktop::detail {

// Interstitial adverts as a card over the whole window. One is "loaded" at a time; showing
// takes it. The card can be closed once its countdown is over; headless, it closes by itself
// then. Main thread only.
class DesktopAdverts : public IAdverts {
public:
    using Clock = std::chrono::steady_clock;

    DesktopAdverts(Notices& notices, bool closesByItself, double countdownSeconds)
        : _notices(notices), _closesByItself(closesByItself), _countdown(countdownSeconds) {}

    bool IsInitialized() const override { return _initialized; }
    void Initialize() override { _initialized = true; }
    void LoadInterstitial() override { _loaded = _initialized; }
    void ShowInterstitial() override;
    bool InterstitialShowing() const override { return _showing; }
    Subscription SubscribeInterstitialCompleted(CompletedHandler handler) override;
    void UnsubscribeInterstitialCompleted(Subscription subscription) override;

    bool Showing() const noexcept { return _showing; }
    // Whole seconds until the card can be closed; 0 once it can.
    int SecondsLeft() const;
    // Closes the card when it can be closed, and tells the subscribers. True when it closed.
    bool Close();
    // Once per frame: the headless card closes by itself.
    void Tick();

private:
    Notices& _notices;
    bool _closesByItself;
    double _countdown;
    bool _initialized = false;
    bool _loaded = false;
    bool _showing = false;
    Clock::time_point _shownAt{};
    std::vector<std::pair<Subscription, CompletedHandler>> _handlers;
    Subscription _last = 0;
};

// The share sheet of a desktop: the link goes to the clipboard, and a notice says so.
class DesktopShareSheet : public IShareSheet {
public:
    // `toClipboard` is empty headless; it answers whether the clipboard took the text.
    DesktopShareSheet(Notices& notices, std::function<bool(const std::string&)> toClipboard)
        : _notices(notices), _toClipboard(std::move(toClipboard)) {}
    void ShareUrl(const std::string& url, const std::string& subject) override;
    void SetClipboard(std::function<bool(const std::string&)> toClipboard) {
        _toClipboard = std::move(toClipboard);
    }

private:
    Notices& _notices;
    std::function<bool(const std::string&)> _toClipboard;
};

// "1.3 MB", "420 KB", "12 bytes".
std::string ByteCount(std::uint64_t bytes);
// "Downloading 1.2 of 3.4 MB" (both in the unit of the whole), or "Downloading 1.2 MB" while
// the whole is unknown.
std::string ProgressText(const WebProgress& progress);

}  // namespace Engine::Desktop::detail
