#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Async {
class ManualExecutor;
}

// The seam between the engine and the machine it runs on. main() builds a real platform, a test
// builds the simulated one; both hand a `Platform` to the `Engine`. Unless an interface says
// otherwise, the engine calls it on the main thread only.
namespace Engine {

class Engine;
class World;

// Where log entries go: one plain-text line per entry, no levels. May be called from any thread.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void Write(const std::string& line) = 0;
};

// Paces the frame loop.
class IFrameClock {
public:
    virtual ~IFrameClock() = default;
    // Called first in every frame: the unscaled time that has passed since the previous frame.
    virtual std::chrono::nanoseconds BeginFrame() = 0;
    // Called right before the frame drains the main-thread executor. A deterministic platform
    // blocks here until the background work that the executor knows of has been posted.
    virtual void SettleBackgroundWork(Async::ManualExecutor& executor) { (void)executor; }
    // Called last in every frame; a real platform sleeps to the target rate (-1: none set).
    virtual void EndFrame(int targetFrameRate, int vSyncCount) = 0;
};

// Delivers the user's input of this frame to the controls (Button::Click and the like).
class IInput {
public:
    virtual ~IInput() = default;
    virtual void DeliverInput(Engine& engine) = 0;
};

class IRenderer {
public:
    virtual ~IRenderer() = default;
    virtual void Render(const World& world) = 0;
};

// Applies the display settings that `ScreenSettings` holds.
class IScreen {
public:
    virtual ~IScreen() = default;
    virtual void ApplySleepTimeout(int sleepTimeout) = 0;
    virtual void ApplyVSyncCount(int vSyncCount) = 0;
    virtual void ApplyTargetFrameRate(int framesPerSecond) = 0;
};

// The platform's decoded audio, handed from the clip loader to an audio output. Opaque here.
class AudioClip {
public:
    virtual ~AudioClip() = default;
};

// The playing side of a `VideoPlayer` component; one per component.
class IVideoOutput {
public:
    virtual ~IVideoOutput() = default;
    // Opens a URL from outside (a service's), played only from the web: http or https, through
    // the platform's web transport, every redirect kept to them; anything else fails to open.
    // Starts it only when `autoStart`; `loop` repeats the media by itself at its end.
    virtual void Open(const std::string& url, bool autoStart, bool loop) = 0;
    // The same for a file that the program itself has made (an absolute path).
    virtual void OpenFile(const std::string& path, bool autoStart, bool loop) = 0;
    // True once the media has been opened (it may not be playable yet).
    virtual bool IsOpened() const = 0;
    // Starts the media, or starts it as soon as it becomes playable.
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
};

// The playing side of an `AudioSource` component; one per component.
class IAudioOutput {
public:
    virtual ~IAudioOutput() = default;
    virtual void SetClip(std::shared_ptr<AudioClip> clip) = 0;  // nullptr removes it
    virtual void Play() = 0;
    virtual void Stop() = 0;
};

// The program's own sound level, over every audio and video output at once, now and later.
class ISoundLevel {
public:
    virtual ~ISoundLevel() = default;
    virtual void SetVolume(int percent) = 0;  // 0..100; 100 is the media's own level
    virtual void SetMuted(bool muted) = 0;
};

// Media that the program fetched itself ahead of time, which a video player opens instead of the
// URL it was asked for. Main thread.
class ILocalMedia {
public:
    virtual ~ILocalMedia() = default;
    // The file that holds the whole of `url`'s media, for a video player that opens it now;
    // nothing when there is none.
    virtual std::optional<std::filesystem::path> TakeFor(const std::string& url) = 0;
};

class IMediaFactory {
public:
    virtual ~IMediaFactory() = default;
    virtual std::unique_ptr<IVideoOutput> CreateVideoOutput() = 0;
    virtual std::unique_ptr<IAudioOutput> CreateAudioOutput() = 0;
};

// The head of the answer to a GET, before its body.
struct WebHead {
    long status = 0;
    // Where the body starts in the whole: an answer to a range request (206) says so; any other
    // answer starts at 0.
    std::uint64_t start = 0;
    // The body's length and the whole's size, where the answer says them; 0 where it does not.
    std::uint64_t length = 0;
    std::uint64_t total = 0;
};

// How far a GET's body has come: the bytes so far, and the whole where known (0: unknown).
struct WebProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};

// One GET. Without `onBody` the body gathers in WebResult::bytes; with it, the body goes there
// piece by piece as it arrives and `bytes` stays empty. The callbacks run on the transport's own
// threads, in order (the head first), must be quick, and may throw to fail the GET with their
// message.
struct WebRequest {
    std::string url;
    // From this byte of the body on (a range request); the head says where the answer starts.
    std::uint64_t from = 0;
    std::function<void(const WebHead&)> onHead;
    std::function<void(std::string_view piece)> onBody;
    std::function<void(const WebProgress&)> onProgress;
    // The largest body taken; a larger one fails the GET. 0: the transport's own limit.
    std::uint64_t maxBytes = 0;
    // A stop request ends the GET where it stands (WebResult::cancelled).
    std::stop_token stop;
};

// The outcome of one HTTP GET. `error` is empty unless the exchange itself failed (no
// connection, a limit passed, a receiver that threw, ...); an HTTP error status is not an error
// here.
struct WebResult {
    std::vector<std::uint8_t> bytes;
    long status = 0;
    std::string error;
    bool cancelled = false;  // the request's stop ended it (`error` says so too)
};

// GETs off the main thread, over http and https only: a URL of another scheme, or a redirect to
// one, fails before anything is sent. `done` is called exactly once, on any thread, also on
// failure; the engine posts it on to the main thread. Any thread may call Get.
class IWebTransport {
public:
    virtual ~IWebTransport() = default;
    virtual void Get(WebRequest request, std::function<void(WebResult)> done) = 0;
};

struct AudioClipResult {
    std::shared_ptr<AudioClip> clip;  // empty on a network failure
    std::string error;                // the network failure's text, else empty
};

// Fetches a URL and decodes it as an MPEG audio clip, off the main thread; `done` as for
// `IWebTransport::Get`. Only a network failure is an error; the status is not examined. A stop
// request ends the fetch (an error).
class IAudioClipLoader {
public:
    virtual ~IAudioClipLoader() = default;
    virtual void Load(const std::string& url, std::stop_token stop,
                      std::function<void(AudioClipResult)> done) = 0;
};

// Interstitial adverts of the mobile services runtime, with the default network and placement.
class IAdverts {
public:
    using CompletedHandler =
        std::function<void(const std::string& network, const std::string& placement)>;
    using Subscription = std::uint64_t;

    virtual ~IAdverts() = default;
    virtual bool IsInitialized() const = 0;
    virtual void Initialize() = 0;
    virtual void LoadInterstitial() = 0;
    virtual void ShowInterstitial() = 0;
    // Whether an interstitial covers the app now: from a ShowInterstitial that showed one (a
    // network with nothing loaded shows none) until it has been completed.
    virtual bool InterstitialShowing() const = 0;
    // The handler runs on the main thread each time an interstitial has been completed (closed),
    // until it is unsubscribed. Unsubscribing an unknown subscription does nothing.
    virtual Subscription SubscribeInterstitialCompleted(CompletedHandler handler) = 0;
    virtual void UnsubscribeInterstitialCompleted(Subscription subscription) = 0;
};

class IShareSheet {
public:
    virtual ~IShareSheet() = default;
    virtual void ShareUrl(const std::string& url, const std::string& subject) = 0;
};

enum class PermissionState : std::int32_t { Denied = 0, Granted = 1, ShouldAsk = 2 };

// "Denied", "Granted", "ShouldAsk".
const char* PermissionStateName(PermissionState state) noexcept;

// Asks for a named runtime permission and answers at once.
class IPermissions {
public:
    virtual ~IPermissions() = default;
    virtual PermissionState Request(const std::string& permission) = 0;
};

// Opens a URL or a file path with the system's handler (a browser, a video viewer).
class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    virtual void OpenUrl(const std::string& url) = 0;
};

struct LocalDateTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0;
    int second = 0;
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

class ILocalClock {
public:
    virtual ~ILocalClock() = default;
    virtual LocalDateTime Now() = 0;
};

// Everything the engine needs from the machine. The pointers are not owned: whoever builds the
// platform keeps every service alive until the engine is gone. None may be null but
// `soundLevel`, which a platform without sound may leave empty.
struct Platform {
    ILogSink* log = nullptr;
    IFrameClock* clock = nullptr;
    IInput* input = nullptr;
    IRenderer* renderer = nullptr;
    IScreen* screen = nullptr;
    IMediaFactory* media = nullptr;
    IAudioClipLoader* audioClips = nullptr;
    IWebTransport* web = nullptr;
    IAdverts* adverts = nullptr;
    IShareSheet* shareSheet = nullptr;
    IPermissions* permissions = nullptr;
    IUrlOpener* urls = nullptr;
    ILocalClock* localClock = nullptr;
    ISoundLevel* soundLevel = nullptr;
    std::uint64_t randomSeed = 0;
    // Where shared files such as downloaded videos go (the phone's is "/storage/emulated/0").
    std::filesystem::path sharedStorageRoot;
};

}  // namespace Engine
