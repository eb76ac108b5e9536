#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "async/executor.h"
#include "engine/coroutine_scheduler.h"
#include "engine/frame_time.h"
#include "engine/platform.h"
#include "engine/random_generator.h"
#include "engine/screen_settings.h"
#include "engine/web_download.h"
#include "engine/world.h"

namespace Engine {

// The engine: the world, the frame loop, the main-thread executor and the platform's services.
// Build it on the thread that will be the main thread; while it lives, its executor is that
// thread's current executor, so every await made there resumes through the frame loop. Destroy it
// on the same thread, in reverse order of any other executor scope there.
class Engine {
public:
    // Throws std::invalid_argument when a service of `platform` is missing.
    explicit Engine(const Platform& platform);
    // Waits (bounded) for background work in flight, then destroys the world.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // One frame, in this order: start the components not started yet; advance time; deliver
    // input to the controls; run the continuations posted to the main-thread executor; resume
    // the timed tasks whose waits are over, in start order; destroy the scene objects scheduled
    // for destruction; render; let the platform sleep to the target frame rate.
    void Step();
    // Frames until RequestQuit.
    void Run();
    void RequestQuit() noexcept { _quit = true; }
    bool QuitRequested() const noexcept { return _quit; }

    World& GetWorld() noexcept { return _world; }
    const World& GetWorld() const noexcept { return _world; }
    FrameTime& Time() noexcept { return _time; }
    RandomGenerator& Random() noexcept { return _random; }
    ScreenSettings& Screen() noexcept { return _screen; }
    Async::ManualExecutor& MainExecutor() noexcept { return _executor; }
    detail::CoroutineScheduler& Scheduler() noexcept { return _scheduler; }
    const Platform& GetPlatform() const noexcept { return _platform; }

    // Writes one line to the log.
    void Log(const std::string& line);
    // Writes a failure to the log as one line, "Exception: " and its message. Any thread.
    void LogFailure(std::exception_ptr failure) noexcept;
    static std::string FailureText(std::exception_ptr failure);

    // Destroys, at the end of this frame, every root not kept across loads, then runs `build`.
    void LoadScene(const std::function<void(Engine&)>& build);

    IAdverts& Adverts() noexcept { return *_platform.adverts; }
    IShareSheet& ShareSheet() noexcept { return *_platform.shareSheet; }
    IPermissions& Permissions() noexcept { return *_platform.permissions; }
    IMediaFactory& Media() noexcept { return *_platform.media; }
    // Where video players look first for what they are asked to open; null: nowhere. Not owned:
    // whoever sets it removes it before it goes.
    void SetLocalMedia(ILocalMedia* media) noexcept { _localMedia = media; }
    ILocalMedia* LocalMedia() const noexcept { return _localMedia; }
    void OpenUrl(const std::string& url) { _platform.urls->OpenUrl(url); }
    LocalDateTime LocalNow() { return _platform.localClock->Now(); }
    const std::filesystem::path& SharedStorageRoot() const noexcept {
        return _platform.sharedStorageRoot;
    }

    // Starts a GET of `url`, into `file` as it arrives when one is given (see GetToFile); the
    // result is done in a later frame (see WebDownload). The engine's end cuts it short.
    std::shared_ptr<WebDownload> Download(const std::string& url,
                                          const std::filesystem::path& file = {});
    // Starts fetching `url` as an MPEG audio clip (see AudioClipRequest).
    std::shared_ptr<AudioClipRequest> LoadAudioClip(const std::string& url);
    // Requested when the engine ends: background work of its own (a download, something loaded
    // ahead) stops, rather than holding the end up.
    std::stop_token EndToken() const noexcept { return _end.get_token(); }

private:
    // Announces background work to the main-thread executor and runs `start` with the callback
    // that ends it: the callback (any thread, once) posts `finish(result)` to the main thread.
    // When `start` throws, the work is ended at once and the failure goes on to the caller.
    template <class Result, class Finish, class Start>
    void StartAnnounced(Finish finish, Start start);

    Platform _platform;
    Async::ManualExecutor _executor;
    Async::ScopedCurrentExecutor _currentExecutor;
    FrameTime _time;
    RandomGenerator _random;
    ScreenSettings _screen;
    detail::CoroutineScheduler _scheduler;
    std::stop_source _end;
    ILocalMedia* _localMedia = nullptr;
    World _world;  // last: its components use everything above while they are destroyed
    bool _quit = false;
};

}  // namespace Engine
