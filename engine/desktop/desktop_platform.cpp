#include "engine/desktop/desktop_platform.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "engine/button.h"
#include "engine/curl_web_transport.h"
#include "engine/desktop/detail/basics.h"
#include "engine/desktop/detail/mpv_media.h"
#include "engine/desktop/detail/window.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/scene_object.h"
#include "engine/screen_settings.h"
#include "engine/toggle.h"

namespace Engine::Desktop {

using namespace detail;

namespace {

std::uint64_t Seed(std::uint64_t given) {
    if (given != 0) return given;
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

struct DesktopPlatform::Impl : IInput, IRenderer, IScreen {
    explicit Impl(DesktopOptions givenOptions)
        : options(std::move(givenOptions)),
          headless(options.headless),
          notices(headless),
          log(headless ? stdout : stderr),
          web([this](const TransferProgress& p) { OnProgress(p); }),
          audioClips(audioWeb),
          media(!headless, !headless && options.sound, notices, options.onVideoEvent),
          adverts(notices, headless, options.advertCountdown),
          shareSheet(notices, {}),
          permissions(options.storageRoot),
          urls(notices, !headless && options.launchUrls) {
        if (!headless) {
            window = std::make_unique<Window>(options, media, adverts, notices);
            shareSheet.SetClipboard(
                [this](const std::string& text) { return window->SetClipboard(text); });
        }
    }

    // Background threads of the web transport.
    void OnProgress(const TransferProgress& p) {
        if (p.finished) {
            notices.ClearLasting(p.id);
            notices.Post("Downloaded " + ByteCount(p.received));
            return;
        }
        if (p.received == 0) {
            notices.SetLasting(p.id, "Downloading " + p.url, false);
            return;
        }
        std::string text = "Downloading " + ByteCount(p.received);
        if (p.total > 0) {
            text = "Downloading " + std::to_string(p.received * 100 / p.total) + "% of " +
                   ByteCount(p.total);
        }
        notices.SetLasting(p.id, text, true);
    }

    void DeliverInput(Engine& engine) override {
        if (window) window->HandleEvents(engine, quit);
        if (quit.Due()) engine.RequestQuit();
        media.Pump();
        adverts.Tick();
        urls.Reap();
        scripted.DeliverOne(engine);
    }

    void Render(const World& world) override {
        media.Pump();
        if (!window) return;
        if (!options.screenshotOnQuit.empty() && world.GetEngine().QuitRequested()) {
            window->CaptureNextFrame(options.screenshotOnQuit);
        }
        window->Draw(world);
    }

    void ApplySleepTimeout(int value) override {
        if (window) window->AllowScreenSaver(value != SleepTimeout::NeverSleep);
    }
    void ApplyVSyncCount(int value) override {
        if (window) window->SetVSync(value > 0);
    }
    void ApplyTargetFrameRate(int) override {}  // the clock reads it every frame

    // The shown control of that name with a component of type T, or nothing (with a notice).
    template <class T>
    T* Shown(Engine& engine, const std::string& name) {
        SceneObject* object = engine.GetWorld().Find(name);
        T* control = object != nullptr ? object->GetComponent<T>() : nullptr;
        if (control == nullptr || !object->ActiveInHierarchy()) {
            notices.Post("no control " + name + " is shown; skipped");
            return nullptr;
        }
        return control;
    }

    DesktopOptions options;
    bool headless;
    Notices notices;
    StreamLog log;
    RealFrameClock clock;
    SystemLocalClock localClock;
    CurlWebTransport web;
    CurlWebTransport audioWeb;  // sound tracks the screen plays are no downloads: no notices
    FileAudioClipLoader audioClips;
    MpvMediaFactory media;
    DesktopAdverts adverts;
    DesktopShareSheet shareSheet;
    StoragePermissions permissions;
    DesktopUrlOpener urls;
    QuitState quit;
    ScriptedActions scripted;
    std::unique_ptr<Window> window;  // last: it draws what the others hold
};

DesktopPlatform::DesktopPlatform(DesktopOptions options)
    : _impl(std::make_unique<Impl>(std::move(options))) {}

DesktopPlatform::~DesktopPlatform() = default;

Platform DesktopPlatform::GetPlatform() {
    Impl& i = *_impl;
    Platform p;
    p.log = &i.log;
    p.clock = &i.clock;
    p.input = &i;
    p.renderer = &i;
    p.screen = &i;
    p.media = &i.media;
    p.audioClips = &i.audioClips;
    p.web = &i.web;
    p.adverts = &i.adverts;
    p.shareSheet = &i.shareSheet;
    p.permissions = &i.permissions;
    p.urls = &i.urls;
    p.localClock = &i.localClock;
    p.randomSeed = Seed(i.options.randomSeed);
    p.sharedStorageRoot = i.options.storageRoot;
    return p;
}

bool DesktopPlatform::Headless() const noexcept {
    return _impl->headless;
}

bool DesktopPlatform::DisplayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

void DesktopPlatform::QueueClick(std::string name) {
    Impl* impl = _impl.get();
    impl->scripted.Queue([impl, name](Engine& engine) {
        if (auto* button = impl->Shown<Button>(engine, name)) button->Click();
    });
}

void DesktopPlatform::QueueType(std::string name, std::string text) {
    Impl* impl = _impl.get();
    impl->scripted.Queue([impl, name, text](Engine& engine) {
        if (auto* field = impl->Shown<InputField>(engine, name)) {
            field->SetTextFromUser(text);
            field->EndEditFromUser();
        }
    });
}

void DesktopPlatform::QueueToggle(std::string name, bool on) {
    Impl* impl = _impl.get();
    impl->scripted.Queue([impl, name, on](Engine& engine) {
        if (auto* toggle = impl->Shown<Toggle>(engine, name)) toggle->SetIsOnFromUser(on);
    });
}

void DesktopPlatform::QuitAfter(std::chrono::duration<double> after) {
    _impl->quit.QuitAfter(std::chrono::duration_cast<std::chrono::steady_clock::duration>(after));
}

void DesktopPlatform::QuitOnSignals() {
    _impl->quit.InstallSignalHandlers();
}

void DesktopPlatform::CaptureNextFrame(std::filesystem::path png) {
    if (_impl->window) _impl->window->CaptureNextFrame(std::move(png));
}

std::optional<Image> DesktopPlatform::LastCapture() const {
    if (!_impl->window) return std::nullopt;
    return _impl->window->LastCapture();
}

}  // namespace Engine::Desktop
