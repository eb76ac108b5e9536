#include "engine/engine.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "engine/web_file.h"

namespace Engine {

namespace {

const Platform& Checked(const Platform& p) {
    if (!p.log || !p.clock || !p.input || !p.renderer || !p.screen || !p.media || !p.audioClips ||
        !p.web || !p.adverts || !p.shareSheet || !p.permissions || !p.urls || !p.localClock) {
        throw std::invalid_argument("Engine: the platform lacks a service");
    }
    return p;
}

constexpr auto SettleTimeout = std::chrono::seconds(10);

}  // namespace

Engine::Engine(const Platform& platform)
    : _platform(Checked(platform)),
      _currentExecutor(&_executor),
      _random(platform.randomSeed),
      _screen(*platform.screen),
      _scheduler(_time, [this](std::exception_ptr failure) { LogFailure(failure); }),
      _world(*this) {
    _executor.SetUnobservedHandler([this](std::exception_ptr failure) { LogFailure(failure); });
}

Engine::~Engine() {
    // Let the components stop starting new background work (close their clients), then let the
    // work in flight finish its current segment while the world still exists, so that nothing
    // resumes into a destroyed component or posts into a destroyed executor. Bounded: a loop
    // that keeps starting new work must not hold the shutdown.
    _world.NotifyQuit();
    _end.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + SettleTimeout;
    while (_executor.Outstanding() != 0 || _executor.Queued() != 0) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        _executor.WaitUntilSettled(left);
        _executor.RunPending();
    }
}

void Engine::Step() {
    _world.StartPending();
    _time.Advance(_platform.clock->BeginFrame());
    _platform.input->DeliverInput(*this);
    _platform.clock->SettleBackgroundWork(_executor);
    _executor.RunPending();
    _scheduler.ResumeDue();
    _world.DestroyScheduled();
    _platform.renderer->Render(_world);
    _platform.clock->EndFrame(_screen.TargetFrameRate(), _screen.VSyncCount());
}

void Engine::Run() {
    while (!_quit) Step();
}

void Engine::Log(const std::string& line) {
    _platform.log->Write(line);
}

std::string Engine::FailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string("Exception: ") + e.what();
    } catch (...) {
        return "Exception: of unknown type";
    }
}

void Engine::LogFailure(std::exception_ptr failure) noexcept {
    try {
        Log(FailureText(failure));
    } catch (...) {
        // Nowhere left to report to.
    }
}

void Engine::LoadScene(const std::function<void(Engine&)>& build) {
    _world.UnloadScene();
    build(*this);
}

template <class Result, class Finish, class Start>
void Engine::StartAnnounced(Finish finish, Start start) {
    // Announced, so that a deterministic frame loop waits for it before draining.
    _executor.BeginWork();
    Async::ManualExecutor* executor = &_executor;
    // The completion hands `finish`, and with it the operation, on to the main thread: a
    // transport or loader may keep (and destroy) the callback on its own thread after calling
    // it, and must not keep the finished operation alive.
    std::function<void(Result)> done = [executor,
                                        finish = std::move(finish)](Result result) mutable {
        executor->PostEndingWork(
            [finish = std::move(finish), result = std::move(result)]() mutable {
                finish(std::move(result));
            });
    };
    try {
        start(std::move(done));
    } catch (...) {
        _executor.EndWork();
        throw;
    }
}

std::shared_ptr<WebDownload> Engine::Download(const std::string& url,
                                              const std::filesystem::path& file) {
    auto download = std::make_shared<WebDownload>(url, file);
    WebRequest request;
    request.url = url;
    request.stop = _end.get_token();
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    request.onProgress = [received](const WebProgress& progress) {
        received->store(progress.received, std::memory_order_relaxed);
    };
    // The count is read on the main thread: the last progress report came before `done`, and
    // posting to the executor orders it before the finish.
    auto finish = [download, received](WebResult result) {
        download->Complete(std::move(result), received->load(std::memory_order_relaxed));
    };
    StartAnnounced<WebResult>(std::move(finish), [&](std::function<void(WebResult)> done) {
        if (file.empty()) {
            _platform.web->Get(std::move(request), std::move(done));
        } else {
            GetToFile(*_platform.web, std::move(request), file, std::move(done));
        }
    });
    return download;
}

std::shared_ptr<AudioClipRequest> Engine::LoadAudioClip(const std::string& url) {
    auto request = std::make_shared<AudioClipRequest>(url);
    auto finish = [request](AudioClipResult result) { request->Complete(std::move(result)); };
    StartAnnounced<AudioClipResult>(
        std::move(finish), [&](std::function<void(AudioClipResult)> done) {
            _platform.audioClips->Load(url, _end.get_token(), std::move(done));
        });
    return request;
}

}  // namespace Engine
