#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/desktop/png.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace Engine {
class Engine;
}

namespace DesktopTest {

// Figures of a rectangle of a picture, in pixels of the picture.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

// An X server of the test's own (Xvfb, a 1280x720 screen of 24 bits by default) on a display
// number that it picks itself (-displayfd), stopped by the destructor.
class Xvfb {
public:
    explicit Xvfb(std::string screen = "1280x720x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool Running() const noexcept { return _server != nullptr && !_display.empty(); }
    const std::string& Display() const noexcept { return _display; }  // ":N"
    const std::string& Problem() const noexcept { return _problem; }

private:
    std::unique_ptr<PlokTest::ChildProcess> _server;
    std::string _display;
    std::string _problem;
};

// A window manager (openbox) on the X server `display`, for the tests of what a window does
// under one (its frame, its placement); stopped by the destructor.
class WindowManager {
public:
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool Running() const noexcept { return _running; }
    const std::string& Problem() const noexcept { return _problem; }

private:
    std::unique_ptr<PlokTest::ChildProcess> _manager;
    bool _running = false;
    std::string _problem;
};

// A top-level window as the X server `display` has it, found by its title (an ECMAScript regular
// expression, over the title's UTF-8): where its picture is, and around it the frame that a
// window manager gave it (0 without one).
struct XWindow {
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
    bool viewable = false;
};
std::optional<XWindow> FindXWindow(const std::string& display, const std::string& title);
// The usable area of the screen as the window manager has it (_NET_WORKAREA), else the screen.
Region WorkArea(const std::string& display);

using PlokTest::TempDir;

// Renders a small H.264 clip (a colourful test picture with motion, 20 frames a second) with
// ffmpeg; empty on failure.
std::filesystem::path MakeClip(const std::filesystem::path& folder, const std::string& name,
                               double seconds);
// An MPEG audio clip (a tone).
std::filesystem::path MakeAudio(const std::filesystem::path& folder, const std::string& name,
                                double seconds);

// Steps the engine until `holds` is true or `limit` has passed; true when it held.
bool RunUntil(Engine::Engine& engine, const std::function<bool()>& holds,
              std::chrono::seconds limit = std::chrono::seconds(20));
void RunFrames(Engine::Engine& engine, int frames);

struct RegionStats {
    double mean = 0;           // of the brightness, 0..255
    double variance = 0;       // of the brightness
    double neighbourDiff = 0;  // mean brightness difference between horizontal neighbours
    double saturation = 0;     // mean of max(r,g,b) - min(r,g,b)
};
RegionStats Stats(const Engine::Desktop::Image& image, Region region);
// The share of the region's pixels within `tolerance` of the colour.
double ShareOf(const Engine::Desktop::Image& image, Region region, int r, int g, int b,
               int tolerance = 12);

// Where screenshots of a test go: $PLOK_SCREENSHOT_DIR when set (to keep them), else `fallback`.
std::filesystem::path ScreenshotPath(const std::filesystem::path& fallback,
                                     const std::string& name);

}  // namespace DesktopTest
