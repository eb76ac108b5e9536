#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/desktop/png.h"
#include "tests/support/process.h"

namespace Engine {
class Engine;
}

namespace DesktopTest {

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

// A folder of the test's own, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const noexcept { return _path; }

private:
    std::filesystem::path _path;
};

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

// Figures of a rectangle of a picture, in pixels of the picture.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};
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
