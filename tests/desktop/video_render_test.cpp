// The window's frame loop never waits for mpv: it renders without blocking until a picture's
// display time, only when mpv said that there is something new, and it makes no synchronous
// call into mpv's core (which may itself be waiting for the picture to be taken) while a clip
// plays. libmpv's functions are wrapped here, in the test program, which the platform's calls
// reach before the library's own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mpv/client.h>
#include <mpv/render.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/desktop/desktop_platform.h"
#include "engine/engine.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/screen_settings.h"
#include "engine/video_player.h"
#include "tests/desktop/desktop_support.h"

namespace {

// Counters shared by the wrappers and the test. They are atomic because mpv may run its update
// callback on a thread of its own. Renders and synchronous calls are counted only while counting
// is set; updates are counted regardless.
struct Calls {
    std::atomic<bool> counting{false};
    // Not atomic, so it has to be written before counting is set to true: NoteSynchronous reads it
    // only after seeing that flag.
    std::thread::id mainThread;
    std::atomic<int> renders{0};
    std::atomic<int> blockingRenders{0};  // without BLOCK_FOR_TARGET_TIME = 0
    std::atomic<int> updates{0};          // mpv's update callbacks
    std::atomic<int> synchronous{0};      // calls on the main thread that wait for mpv's core
    // Clears the four counters but leaves counting and mainThread alone, so a new phase can begin
    // in the middle of a run.
    void Reset() { renders = blockingRenders = updates = synchronous = 0; }
};

Calls& Seen() {
    static Calls calls;
    return calls;
}

// Finds the library's own function behind a wrapper of the same name. RTLD_NEXT starts the search
// after the program itself; an ordinary lookup could return the wrapper, which would then call
// itself without end. Each wrapper keeps the result in a static, so the lookup happens once per
// function.
template <class F>
F Real(const char* name) {
    void* real = dlsym(RTLD_NEXT, name);
    if (real == nullptr) std::abort();
    return reinterpret_cast<F>(real);
}

// Calls from other threads are ignored, since waiting there does not hold up the frame loop.
void NoteSynchronous() {
    Calls& calls = Seen();
    if (calls.counting && std::this_thread::get_id() == calls.mainThread) ++calls.synchronous;
}

struct Update {
    mpv_render_update_fn callback;
    void* context;
};

// Counts before passing the call on, so a render prompted by this update finds it already counted.
// The test's comparisons of renders with updates rely on that order.
void CountedUpdate(void* data) {
    ++Seen().updates;
    const auto* update = static_cast<Update*>(data);
    update->callback(update->context);
}

}  // namespace

extern "C" {

int mpv_render_context_render(mpv_render_context* ctx, mpv_render_param* params) {
    static const auto real =
        Real<int (*)(mpv_render_context*, mpv_render_param*)>("mpv_render_context_render");
    // Blocking is mpv's default when the parameter is absent, so a caller that leaves it out
    // counts as blocking.
    bool blocks = true;
    for (const mpv_render_param* p = params; p->type != MPV_RENDER_PARAM_INVALID; ++p) {
        if (p->type == MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME) {
            blocks = *static_cast<const int*>(p->data) != 0;
        }
    }
    Calls& calls = Seen();
    if (calls.counting) {
        ++calls.renders;
        calls.blockingRenders += blocks;
    }
    return real(ctx, params);
}

void mpv_render_context_set_update_callback(mpv_render_context* ctx, mpv_render_update_fn callback,
                                            void* context) {
    static const auto real = Real<void (*)(mpv_render_context*, mpv_render_update_fn, void*)>(
        "mpv_render_context_set_update_callback");
    // One wrapper per context, kept for the program's life: mpv may call it until the context goes.
    static std::mutex mutex;
    // Entries are never erased. A later context at the same address reuses the existing Update,
    // and the pointer given to mpv stays valid as the map grows.
    static std::map<mpv_render_context*, std::unique_ptr<Update>> updates;
    std::lock_guard lock(mutex);
    if (callback == nullptr) {
        real(ctx, nullptr, nullptr);
        return;
    }
    auto& update = updates[ctx];
    if (!update) update = std::make_unique<Update>();
    // The callback is unhooked before the pair is rewritten, so that CountedUpdate cannot run with
    // a new callback and an old context.
    real(ctx, nullptr, nullptr);
    *update = {callback, context};
    real(ctx, &CountedUpdate, update.get());
}

// This wrapper and the ones below note the call and forward it unchanged, return value included.
// Their names and C linkage must match libmpv's exactly, or the platform's calls would go past
// them uncounted. mpv's asynchronous calls have no wrapper here and so do not count.
int mpv_get_property(mpv_handle* ctx, const char* name, mpv_format format, void* data) {
    static const auto real =
        Real<int (*)(mpv_handle*, const char*, mpv_format, void*)>("mpv_get_property");
    NoteSynchronous();
    return real(ctx, name, format, data);
}

char* mpv_get_property_string(mpv_handle* ctx, const char* name) {
    static const auto real = Real<char* (*)(mpv_handle*, const char*)>("mpv_get_property_string");
    NoteSynchronous();
    return real(ctx, name);
}

int mpv_set_property(mpv_handle* ctx, const char* name, mpv_format format, void* data) {
    static const auto real =
        Real<int (*)(mpv_handle*, const char*, mpv_format, void*)>("mpv_set_property");
    NoteSynchronous();
    return real(ctx, name, format, data);
}

int mpv_set_property_string(mpv_handle* ctx, const char* name, const char* data) {
    static const auto real =
        Real<int (*)(mpv_handle*, const char*, const char*)>("mpv_set_property_string");
    NoteSynchronous();
    return real(ctx, name, data);
}

int mpv_command(mpv_handle* ctx, const char** args) {
    static const auto real = Real<int (*)(mpv_handle*, const char**)>("mpv_command");
    NoteSynchronous();
    return real(ctx, args);
}

int mpv_command_ret(mpv_handle* ctx, const char** args, mpv_node* result) {
    static const auto real = Real<int (*)(mpv_handle*, const char**, mpv_node*)>("mpv_command_ret");
    NoteSynchronous();
    return real(ctx, args, result);
}

int mpv_command_node(mpv_handle* ctx, mpv_node* args, mpv_node* result) {
    static const auto real = Real<int (*)(mpv_handle*, mpv_node*, mpv_node*)>("mpv_command_node");
    NoteSynchronous();
    return real(ctx, args, result);
}

int mpv_command_string(mpv_handle* ctx, const char* args) {
    static const auto real = Real<int (*)(mpv_handle*, const char*)>("mpv_command_string");
    NoteSynchronous();
    return real(ctx, args);
}

}  // extern "C"

namespace {

using Engine::Desktop::VideoEvent;

// Runs the real platform in a window on a virtual display and checks the counters over three
// phases: opening and playing, paused, then play, stop and close.
TEST(VideoInAWindow, TheFrameLoopNeverWaitsForMpv) {
    // Declared first so that it is destroyed last: the display has to outlive the platform's
    // window.
    DesktopTest::Xvfb xvfb;
    ASSERT_TRUE(xvfb.Running()) << xvfb.Problem();
    DesktopTest::TempDir dir;
    const auto clip = DesktopTest::MakeClip(dir.Path(), "clip", 2);
    ASSERT_FALSE(clip.empty());
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    // Declared before the platform, whose event callback holds a reference to it.
    std::vector<VideoEvent> events;
    Engine::Desktop::DesktopOptions options;
    options.sound = false;
    options.launchUrls = false;
    options.storageRoot = dir.Path() / "storage";
    options.onVideoEvent = [&events](const VideoEvent& e) { events.push_back(e); };
    Engine::Desktop::DesktopPlatform platform(std::move(options));
    Engine::Engine engine(platform.GetPlatform());
    engine.Screen().SetTargetFrameRate(25);
    Engine::World& world = engine.GetWorld();
    Engine::SceneObject& root = world.CreateObject("Root");
    auto& player = world.CreateObject("Player", &root).AddComponent<Engine::VideoPlayer>();
    // Looping keeps new pictures coming for all the frames run below, whatever the clip's length.
    player.isLooping = true;
    world.CreateObject("Monitor", &root).AddComponent<Engine::VideoScreen>().source = &player;
    // One step before counting starts, so that work done in the first frame stays out of the
    // figures.
    engine.Step();

    Calls& calls = Seen();
    calls.mainThread = std::this_thread::get_id();
    calls.Reset();
    calls.counting = true;
    player.OpenFile(clip.string(), /*autoStart=*/true);
    // The frames before the first picture are counted too, so opening the file is also held to the
    // rule of no synchronous calls.
    ASSERT_TRUE(DesktopTest::RunUntil(engine, [&] {
        for (const auto& e : events) {
            if (e.kind == VideoEvent::Kind::FirstFrame) return true;
        }
        return false;
    }));
    // At 25 frames a second 40 frames take 1.6 s, in which a 20 fps clip has about 32 pictures;
    // asking for 20 leaves room for a slow machine.
    DesktopTest::RunFrames(engine, 40);  // the clip plays, and loops
    player.Pause();
    DesktopTest::RunFrames(engine, 5);
    // Copied before the reset below clears the counters.
    const int playingRenders = calls.renders, playingUpdates = calls.updates;
    EXPECT_GE(playingRenders, 20) << "a 20 fps clip played for 1.6 s";
    EXPECT_EQ(calls.blockingRenders, 0) << "renders that wait for the picture's display time";
    EXPECT_EQ(calls.synchronous, 0) << "calls that wait for mpv's core, from the frame loop";
    // Each update asks for one render at most; a picture after a new fit size is the only other.
    EXPECT_LE(playingRenders, playingUpdates + 1);

    // Paused: nothing new to show, nothing rendered.
    calls.Reset();
    // About one second at the target rate. A loop that rendered on every frame would reach 25
    // here, far over the limit of 2.
    DesktopTest::RunFrames(engine, 25);
    EXPECT_LE(calls.renders, calls.updates) << "rendered without an update from mpv";
    EXPECT_LE(calls.renders, 2);

    player.Play();
    player.Stop();
    player.Close();
    DesktopTest::RunFrames(engine, 3);
    // The last reset was at the start of the pause, so this covers the paused frames as well as
    // the three calls.
    EXPECT_EQ(calls.synchronous, 0) << "play, stop and close waited for mpv's core";
    // Switched off before the engine and platform are destroyed, as their shutdown is not part of
    // what is measured.
    calls.counting = false;
}

}  // namespace
