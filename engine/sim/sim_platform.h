#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "async/thread_safety.h"
#include "engine/platform.h"

// A deterministic platform for tests: a virtual clock that advances one frame (1/25 s) per step,
// recording fakes of every service, and the log captured as lines.
namespace Engine::Sim {

// Every call that the fakes received, in order, as "service: Call arguments".
class CallRecord {
public:
    void Add(std::string entry);
    std::vector<std::string> All() const;
    // The entries of one service ("video", "adverts", ...), without the "service: " prefix.
    std::vector<std::string> Of(std::string_view service) const;
    void Clear();

private:
    mutable Async::Mutex _mutex;
    std::vector<std::string> _entries PLOK_GUARDED_BY(_mutex);
};

class SimLog : public ILogSink {
public:
    // Echoes every line to standard error when the environment variable ENGINE_SIM_LOG is set.
    SimLog();
    void Write(const std::string& line) override;
    std::vector<std::string> Lines() const;
    std::size_t Size() const;
    bool Contains(std::string_view line) const;
    void Clear();

private:
    mutable Async::Mutex _mutex;
    std::vector<std::string> _lines PLOK_GUARDED_BY(_mutex);
    bool _echo;
};

// Advances exactly one frame per step; unscaled real time advances by the same virtual amount.
// Before each drain of the executor it waits, without spinning, for announced background work.
class SimClock : public IFrameClock {
public:
    static constexpr std::chrono::nanoseconds FrameLength{40'000'000};  // 1/25 s
    std::chrono::steady_clock::duration settleTimeout = std::chrono::seconds(10);

    std::chrono::nanoseconds BeginFrame() override;
    void SettleBackgroundWork(Async::ManualExecutor& executor) override;
    void EndFrame(int targetFrameRate, int vSyncCount) override;

    std::uint64_t Frames() const noexcept { return _frames; }
    // Frames whose background work did not settle within `settleTimeout`.
    std::uint64_t SettleTimeouts() const noexcept { return _timeouts; }

private:
    std::uint64_t _frames = 0;
    std::uint64_t _timeouts = 0;
};

// Runs the input actions that the test queued, in the frame's input step.
class SimInput : public IInput {
public:
    void Queue(std::function<void(Engine&)> action) { _queue.push_back(std::move(action)); }
    void DeliverInput(Engine& engine) override;

private:
    std::deque<std::function<void(Engine&)>> _queue;
};

class SimRenderer : public IRenderer {
public:
    void Render(const World&) override { ++frames; }
    std::uint64_t frames = 0;
};

class SimScreen : public IScreen {
public:
    explicit SimScreen(CallRecord& calls) : _calls(calls) {}
    void ApplySleepTimeout(int value) override;
    void ApplyVSyncCount(int value) override;
    void ApplyTargetFrameRate(int value) override;

private:
    CallRecord& _calls;
};

// The state of one fake video output; kept by the factory after the output is gone.
struct SimVideoState {
    bool alive = true;  // false once the output is destroyed
    std::string url;
    bool opened = false;
    bool playing = false;
    bool looping = false;
    bool autoStart = false;
    std::uint64_t openFrame = 0;
};

struct SimAudioState {
    bool alive = true;  // false once the output is destroyed
    std::string clip;   // the clip's URL, empty when none
    bool playing = false;
};

// An audio clip as the sim loader makes it: its URL and the size of its bytes.
class SimAudioClip : public AudioClip {
public:
    // `live` counts the clips that exist; it is shared, so a clip may outlive its loader.
    SimAudioClip(std::string clipUrl, std::size_t clipSize,
                 std::shared_ptr<std::atomic<int>> live = {});
    ~SimAudioClip() override;
    SimAudioClip(const SimAudioClip&) = delete;
    SimAudioClip& operator=(const SimAudioClip&) = delete;
    std::string url;
    std::size_t size;

private:
    std::shared_ptr<std::atomic<int>> _live;
};

// What the fakes hold at one moment, for tests that check nothing piles up over a long run.
struct SimLiveCounts {
    int videoOutputs = 0;  // video outputs that exist
    int openVideos = 0;    // of those, the ones with media opened and not closed
    int audioOutputs = 0;  // audio outputs that exist
    int audioClips = 0;    // audio clips that the loader made and someone still holds
    int webRequests = 0;   // GETs that have not ended yet

    friend bool operator==(const SimLiveCounts&, const SimLiveCounts&) = default;
};
std::ostream& operator<<(std::ostream& out, const SimLiveCounts& counts);

class SimMedia : public IMediaFactory {
public:
    SimMedia(CallRecord& calls, const SimClock& clock) : _calls(calls), _clock(clock) {}

    // Knob: frames after Open until a video reports itself opened; 0 opens at once.
    int openDelayFrames = 0;

    std::unique_ptr<IVideoOutput> CreateVideoOutput() override;
    std::unique_ptr<IAudioOutput> CreateAudioOutput() override;

    // The outputs created so far, in order of creation.
    const std::vector<std::shared_ptr<SimVideoState>>& Videos() const { return _videos; }
    const std::vector<std::shared_ptr<SimAudioState>>& Audios() const { return _audios; }

    int LiveVideoOutputs() const;
    int OpenVideos() const;
    int LiveAudioOutputs() const;

private:
    CallRecord& _calls;
    const SimClock& _clock;
    std::vector<std::shared_ptr<SimVideoState>> _videos;
    std::vector<std::shared_ptr<SimAudioState>> _audios;
};

// GETs either from canned answers (the default), which come at once, or through a real
// transport that the test hands in, for tests against a loopback server.
class SimWeb : public IWebTransport {
public:
    explicit SimWeb(CallRecord& calls);
    ~SimWeb() override;

    // Knobs of the canned mode: an answer per URL, else `defaultResult`. A canned body goes to
    // a request's receiver as one piece, from the byte it asks for, within its limit.
    WebResult defaultResult{{}, 200, {}};
    std::map<std::string, WebResult> results;
    // Every later GET goes to `real` (not owned; it must outlive the GETs), or to the canned
    // answers again with nullptr.
    void UseTransport(IWebTransport* real) { _real = real; }
    // Canned GETs of these URLs stay in flight until Release answers them, or their stop ends
    // them ("web: Stopped URL").
    std::set<std::string> held;
    void Release(const std::string& url);

    void Get(WebRequest request, std::function<void(WebResult)> done) override;
    // GETs that have not ended yet (their completion not called).
    int InFlight() const { return _inFlight->load(); }

private:
    struct Held;
    void Answer(WebRequest request, const std::function<void(WebResult)>& done);
    void Stopped(Held* held);

    Async::Mutex _heldMutex;
    std::vector<std::shared_ptr<Held>> _held PLOK_GUARDED_BY(_heldMutex);
    // Stopped ones, freed on the next call.
    std::vector<std::shared_ptr<Held>> _ended PLOK_GUARDED_BY(_heldMutex);
    CallRecord& _calls;
    IWebTransport* _real = nullptr;
    // Shared with the completions, which may run on a transfer thread after this is gone.
    std::shared_ptr<std::atomic<int>> _inFlight = std::make_shared<std::atomic<int>>(0);
};

// Builds a SimAudioClip from a GET through the sim web transport.
class SimAudioClipLoader : public IAudioClipLoader {
public:
    SimAudioClipLoader(CallRecord& calls, SimWeb& web) : _calls(calls), _web(web) {}
    void Load(const std::string& url, std::stop_token stop,
              std::function<void(AudioClipResult)> done) override;
    // The clips this loader made that still exist.
    int LiveClips() const { return _liveClips->load(); }

private:
    CallRecord& _calls;
    SimWeb& _web;
    std::shared_ptr<std::atomic<int>> _liveClips = std::make_shared<std::atomic<int>>(0);
};

class SimAdverts : public IAdverts {
public:
    explicit SimAdverts(CallRecord& calls) : _calls(calls) {}

    bool initialized = false;  // knob and state: Initialize sets it
    // Knob: whether ShowInterstitial shows one (as a network that has one loaded).
    bool showsInterstitial = true;

    bool IsInitialized() const override { return initialized; }
    void Initialize() override;
    void LoadInterstitial() override;
    void ShowInterstitial() override;
    bool InterstitialShowing() const override { return _showing; }
    Subscription SubscribeInterstitialCompleted(CompletedHandler handler) override;
    void UnsubscribeInterstitialCompleted(Subscription subscription) override;

    // The user closes an interstitial (the one showing, if any): calls every subscribed
    // handler, in order.
    void CompleteInterstitial(const std::string& network, const std::string& placement);
    std::size_t SubscriberCount() const { return _handlers.size(); }

private:
    CallRecord& _calls;
    std::vector<std::pair<Subscription, CompletedHandler>> _handlers;
    Subscription _last = 0;
    bool _showing = false;
};

class SimShareSheet : public IShareSheet {
public:
    explicit SimShareSheet(CallRecord& calls) : _calls(calls) {}
    void ShareUrl(const std::string& url, const std::string& subject) override;

private:
    CallRecord& _calls;
};

class SimPermissions : public IPermissions {
public:
    explicit SimPermissions(CallRecord& calls) : _calls(calls) {}
    PermissionState state = PermissionState::Granted;  // knob: what every request answers
    PermissionState Request(const std::string& permission) override;

private:
    CallRecord& _calls;
};

class SimUrlOpener : public IUrlOpener {
public:
    explicit SimUrlOpener(CallRecord& calls) : _calls(calls) {}
    void OpenUrl(const std::string& url) override;

private:
    CallRecord& _calls;
};

// The local date and time: `start` plus the virtual time that has passed.
class SimLocalClock : public ILocalClock {
public:
    explicit SimLocalClock(const SimClock& clock) : _clock(clock) {}
    LocalDateTime start{2024, 5, 17, 9, 30, 0};  // knob
    LocalDateTime Now() override;

private:
    const SimClock& _clock;
};

// All fakes together. Keep it alive until the engine built on it is gone.
class SimPlatform {
public:
    SimPlatform();
    ~SimPlatform();
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    // The services for an Engine; seed and storage root as set at this call.
    Platform GetPlatform();
    SimLiveCounts LiveCounts() const;

    std::uint64_t randomSeed = 20240517;
    std::filesystem::path sharedStorageRoot = "/storage/emulated/0";

    CallRecord calls;
    SimLog log;
    SimClock clock;
    SimInput input;
    SimRenderer renderer;
    SimScreen screen{calls};
    SimMedia media{calls, clock};
    SimWeb web{calls};
    SimAudioClipLoader audioClips{calls, web};
    SimAdverts adverts{calls};
    SimShareSheet shareSheet{calls};
    SimPermissions permissions{calls};
    SimUrlOpener urls{calls};
    SimLocalClock localClock{clock};
};

}  // namespace Engine::Sim
