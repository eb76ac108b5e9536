/*
 * Builds the engine's Platform for the desktop from one private Impl, which is itself the input,
 * renderer and screen and owns the other services. GetPlatform hands out pointers into it, so they
 * may be used only while it lives. DeliverInput takes window events, quit requests and scripted
 * actions; Render draws the world and writes the trace. Downloads and sound changes pass through
 * wrappers that post notices. Headless there is no window, and calls that need one do nothing or
 * return an empty value.
 */
#include "engine/desktop/desktop_platform.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include <atomic>

#include "engine/button.h"
#include "engine/desktop/detail/basics.h"
#include "engine/desktop/detail/mpv_media.h"
#include "engine/desktop/detail/trace.h"
#include "engine/desktop/detail/window.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/screen_settings.h"
#include "engine/toggle.h"
#include "engine/video_player.h"
#include "engine/world.h"

namespace Engine::Desktop {

using namespace detail;

namespace {

// 0 asks for a fresh seed, with one draw shifted into the upper 32 bits and a second in the lower;
// any other value is returned unchanged.
std::uint64_t Seed(std::uint64_t given) {
    if (given != 0) return given;
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

// Without a transport every fetch fails, saying why.
class NoWeb : public IWebTransport {
public:
    // Answers before it returns, on the caller's thread, so done must cope with running inside
    // Get.
    void Get(WebRequest, std::function<void(WebResult)> done) override {
        done(WebResult{{}, 0, "the platform was given no web transport", false});
    }
};

// Downloads say on screen how far they have come and how they ended: a failure is no success of
// a few bytes.
class ReportingWeb : public IWebTransport {
public:
    ReportingWeb(IWebTransport& inner, Notices& notices) : _inner(inner), _notices(notices) {}
    void Get(WebRequest request, std::function<void(WebResult)> done) override {
        const std::uint64_t id = ++_lastId;
        // The callbacks hold the Notices and the shared state, not this object; the Notices must
        // outlive the transfer.
        Notices* notices = &_notices;
        notices->SetLasting(id, "Downloading " + request.url, false);
        struct Shown {
            std::atomic<std::uint64_t> received{0};
            std::string text;  // the transport's thread only
        };
        auto shown = std::make_shared<Shown>();
        // The caller's onProgress is moved into the capture before the wrapper is assigned over
        // it, so inner is the original callback or empty.
        request.onProgress = [notices, id, shown,
                              inner = std::move(request.onProgress)](const WebProgress& progress) {
            shown->received = progress.received;
            std::string text = ProgressText(progress);
            if (text != shown->text) {
                shown->text = text;
                notices->SetLasting(id, text, true);
            }
            if (inner) inner(progress);
        };
        _inner.Get(
            std::move(request), [notices, id, shown, done = std::move(done)](WebResult result) {
                notices->ClearLasting(id);
                // The error is tested before the status: a transfer that completes with status 404
                // has no error and gets the HTTP notice, and only 200 to 299 counts as downloaded.
                if (!result.error.empty()) {
                    notices->Post("Download failed: " + result.error);
                } else if (result.status < 200 || result.status > 299) {
                    notices->Post("Download failed: HTTP status " + std::to_string(result.status));
                } else {
                    // When the result carries no bytes, the count last given to onProgress is
                    // used: no bytes but 2048 received is announced as 2048.
                    const std::uint64_t size =
                        result.bytes.empty() ? shown->received.load() : result.bytes.size();
                    notices->Post("Downloaded " + ByteCount(size));
                }
                done(std::move(result));
            });
    }

private:
    IWebTransport& _inner;
    Notices& _notices;
    std::atomic<std::uint64_t> _lastId{0};
};

// The program's sound level, with a word on screen for a moment.
class AnnouncedSoundLevel : public ISoundLevel {
public:
    AnnouncedSoundLevel(ISoundLevel& inner, Notices& notices) : _inner(inner), _notices(notices) {}
    void SetVolume(int percent) override {
        _inner.SetVolume(percent);
        _volume = percent;
        Announce();
    }
    void SetMuted(bool muted) override {
        _inner.SetMuted(muted);
        _muted = muted;
        Announce();
    }

private:
    // Both values are remembered because the text needs both: SetVolume(40) while muted says
    // "Muted (volume 40%)".
    void Announce() {
        _notices.Post(_muted ? "Muted (volume " + std::to_string(_volume) + "%)"
                             : "Volume " + std::to_string(_volume) + "%",
                      std::chrono::milliseconds(1500), "sound");
    }
    ISoundLevel& _inner;
    Notices& _notices;
    int _volume = 100;
    bool _muted = false;
};

// Held by a unique_ptr, so its address, on which GetPlatform's pointers and the queued actions
// rely, stays fixed.
struct DesktopPlatform::Impl : IInput, IRenderer, IScreen {
    // Headless passes false for sound and URL launching whatever the options say, and logs to
    // standard output instead of standard error.
    explicit Impl(DesktopOptions givenOptions)
        : options(std::move(givenOptions)),
          headless(options.headless),
          notices(headless, options.programName),
          log(headless ? stdout : stderr),
          web(options.web != nullptr ? *options.web : noWeb),
          downloads(web, notices),
          audioClips(web, options.programName),
          media(!headless, !headless && options.sound, notices, options.onVideoEvent, web,
                options.caFile),
          sound(media, notices),
          adverts(notices, headless, options.advertCountdown),
          shareSheet(notices, {}),
          permissions(options.storageRoot, notices),
          urls(notices, !headless && options.launchUrls) {
        if (!options.trace.empty() && !Trace::Get().Open(options.trace)) {
            SayOnStandardError(options.programName,
                               "cannot write the trace " + options.trace.string());
        }
        if (!headless) {
            window = std::make_unique<Window>(options, media, adverts, notices);
            // The share sheet was built before the window, with an empty clipboard function;
            // headless it keeps that one.
            shareSheet.SetClipboard(
                [this](const std::string& text) { return window->SetClipboard(text); });
        }
    }

    // Window events come first and are given quit, so a quit recorded there is seen by Due in the
    // same call. Scripted actions come after the media and adverts have had their turn.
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
        if (window) {
            if (!options.screenshotOnQuit.empty() && world.GetEngine().QuitRequested()) {
                // Asked for before Draw, so that it catches the frame drawn on quitting.
                window->CaptureNextFrame(options.screenshotOnQuit);
            }
            window->Draw(world);
            // The last frame has been drawn: the window goes now, and the players' teardown (mpv
            // takes a second or two to let go of a clip) follows unseen as the world goes.
            if (world.GetEngine().QuitRequested()) window->Hide();
        }
        if (Trace::Get().On()) TraceFrame(world);
    }

    // The screens that are shown and whether a picture is, as the trace has them.
    void TraceFrame(const World& world) {
        // Only objects active in the hierarchy count. With both kinds shown, video wins over
        // noise; picture is true when at least one shown video has a picture.
        bool video = false, noise = false, picture = false;
        for (SceneObject* object : world.Objects()) {
            if (!object->ActiveInHierarchy()) continue;
            noise = noise || object->GetComponent<NoiseScreen>() != nullptr;
            auto* screen = object->GetComponent<VideoScreen>();
            if (screen == nullptr) continue;
            video = true;
            if (screen->source == nullptr) continue;
            if (auto* output = dynamic_cast<MpvVideoOutput*>(&screen->source->Output())) {
                picture = picture || output->ShowsPicture();
            }
        }
        const auto now = std::chrono::steady_clock::now();
        const char* shown = video ? "video" : noise ? "noise" : "none";
        // Written only on a change, unlike the frame record below. tracedScreen starts empty, so
        // the first call writes a record even for "none".
        if (shown != tracedScreen) {
            tracedScreen = shown;
            Trace::Get().Write(now, "screen", shown);
        }
        Trace::Get().Write(now, "frame", picture ? "1" : "0");
        Trace::Get().Flush();
    }

    void ApplySleepTimeout(int value) override {
        if (window) window->AllowScreenSaver(value != SleepTimeout::NeverSleep);
    }
    // The window is drawn in software and sent when it changed: there is no swap to synchronise.
    void ApplyVSyncCount(int) override {}
    void ApplyTargetFrameRate(int) override {}  // the clock reads it every frame

    // The shown control of that name with a component of type T, or nothing (with a notice).
    template <class T>
    T* Shown(Engine& engine, const std::string& name) {
        SceneObject* object = engine.GetWorld().Find(name);
        T* control = object != nullptr ? object->GetComponent<T>() : nullptr;
        // A missing object also leaves control null, so object is dereferenced here only when it
        // exists.
        if (control == nullptr || !object->ActiveInHierarchy()) {
            notices.Post("no control " + name + " is shown; skipped");
            return nullptr;
        }
        return control;
    }

    // Members are initialised in the order declared here, not in that of the constructor's list:
    // options come first because others read them, and notices, web and media precede the members
    // that take them.
    DesktopOptions options;
    bool headless;
    Notices notices;
    StreamLog log;
    RealFrameClock clock;
    SystemLocalClock localClock;
    NoWeb noWeb;
    // Refers to noWeb when the options give no transport. Media and audio clips use it directly;
    // only downloads adds the notices.
    IWebTransport& web;
    ReportingWeb downloads;
    FileAudioClipLoader audioClips;  // sound tracks the screen plays are no downloads: no notices
    MpvMediaFactory media;
    AnnouncedSoundLevel sound;
    DesktopAdverts adverts;
    DesktopShareSheet shareSheet;
    StoragePermissions permissions;
    DesktopUrlOpener urls;
    QuitState quit;
    ScriptedActions scripted;
    std::unique_ptr<Window> window;  // last: it draws what the others hold
    std::string tracedScreen;
};

DesktopPlatform::DesktopPlatform(DesktopOptions options)
    : _impl(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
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
    p.web = &i.downloads;
    p.adverts = &i.adverts;
    p.shareSheet = &i.shareSheet;
    p.permissions = &i.permissions;
    p.urls = &i.urls;
    p.localClock = &i.localClock;
    p.soundLevel = &i.sound;
    // With randomSeed 0, each call of GetPlatform draws a new seed.
    p.randomSeed = Seed(i.options.randomSeed);
    p.sharedStorageRoot = i.options.storageRoot;
    return p;
}

bool DesktopPlatform::Headless() const noexcept {
    return _impl->headless;
}

// Checks only that one of the variables is set and not empty, without trying to connect:
// DISPLAY=":0" alone is enough, DISPLAY="" counts as unset.
bool DesktopPlatform::DisplayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The control is looked up when the action is delivered, not when it is queued, so it may be
// created in between. The raw pointer stays valid because the queue is part of Impl.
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
            // Typing the text the field already holds skips onValueChanged, but onEndEdit is still
            // called.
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
    // The cast cuts off what is finer than a clock tick; on a nanosecond clock 1.5 seconds becomes
    // 1,500,000,000 ticks.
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

namespace Engine::Desktop {

std::optional<ControlBox> DesktopPlatform::HitBox(const std::string& name) const {
    if (!_impl->window) return std::nullopt;
    return _impl->window->HitBox(name);
}

// {0, 0} stands for no window, so check before dividing by a side.
std::pair<int, int> DesktopPlatform::WindowSize() const {
    if (!_impl->window) return {0, 0};
    return _impl->window->Size();
}

void DesktopPlatform::SetFullscreen(bool on) {
    if (_impl->window) _impl->window->SetFullscreen(on);
}

bool DesktopPlatform::Fullscreen() const {
    return _impl->window && _impl->window->Fullscreen();
}

void DesktopPlatform::SetNowPlaying(const std::string& title, std::optional<float> playTimeLeft) {
    if (_impl->window) _impl->window->SetNowPlaying(title, playTimeLeft);
}

void DesktopPlatform::Raise() {
    if (_impl->window) _impl->window->Raise();
}

std::uint64_t DesktopPlatform::DrawnFrames() const {
    return _impl->window ? _impl->window->DrawnFrames() : 0;
}

int DesktopPlatform::SmallestTextDrawn() const {
    return _impl->window ? _impl->window->SmallestTextDrawn() : 0;
}

// Notices live outside the window, so this also works headless.
std::vector<std::string> DesktopPlatform::CurrentNotices() const {
    return _impl->notices.Current();
}

}  // namespace Engine::Desktop
