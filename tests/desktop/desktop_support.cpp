/*
 * Gives desktop tests an X display, sample media, engine stepping and picture measurements. The
 * display name that the Xvfb constructor obtains is what the window manager and the window queries
 * work on, so the server has to be up first and outlive them. A server or manager that cannot be
 * started leaves a message in `_problem` rather than an exception, so a test checks Running()
 * before going on. Window facts are read from the text that the X command-line tools print,
 * through the small parsers here. The media makers report failure with an empty path.
 */
#include "tests/desktop/desktop_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/engine.h"
#include "tests/support/process.h"

namespace DesktopTest {

Xvfb::Xvfb(std::string screen) {
    PlokTest::ProcessOptions options;
    options.searchPath = true;
    // The server writes the display number it found free to descriptor 3.
    options.readyDescriptor = true;
    try {
        _server = std::make_unique<PlokTest::ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten",
                                     "tcp", "-noreset"},
            options);
    } catch (const std::exception& e) {
        _problem = std::string(e.what()) + " (Debian package xvfb)";
        return;
    }
    // "-displayfd" makes the server write its number once it accepts clients, so a line here also
    // means that it is ready. A line of "99" becomes the display ":99".
    if (auto number = _server->ReadyLine(std::chrono::seconds(20))) {
        _display = ":" + *number;
    } else {
        _problem = "Xvfb did not report a display";
        // Dropping the child here leaves no half-started server behind and keeps Running() false.
        _server.reset();
    }
}

Xvfb::~Xvfb() = default;

namespace {

PlokTest::ProcessResult X(const std::string& display, std::vector<std::string> argv) {
    PlokTest::ProcessOptions options;
    options.environment = {"DISPLAY=" + display};
    options.timeout = std::chrono::seconds(10);
    return PlokTest::RunProcess(argv, options);
}

// The numbers of "NAME(CARDINAL) = 1, 2, 3" as xprop prints a property; none when it is unset.
std::vector<int> Cardinals(const std::string& xprop) {
    std::vector<int> numbers;
    const auto equals = xprop.find(" = ");
    if (equals == std::string::npos) return numbers;
    // Skips the three characters of " = ", so that parsing starts at the first digit.
    const char* p = xprop.c_str() + equals + 3;
    while (*p != '\0') {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        // strtol leaves `end` at `p` when no number starts there. This ends the loop on a line
        // break followed by other text, or on a value that is not a number, keeping what was read
        // so far.
        if (end == p) break;
        numbers.push_back(static_cast<int>(value));
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    return numbers;
}

// The number after the first occurrence of `label`, or -1 without one. atoi skips the blanks
// between: "Width: 364" gives 364. The search minds case, so "Width:" does not match "Border
// width:".
int Field(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
    PlokTest::ProcessOptions options;
    options.searchPath = true;
    options.environment = {"DISPLAY=" + display};
    try {
        _manager = std::make_unique<PlokTest::ChildProcess>(
            std::vector<std::string>{"openbox", "--sm-disable"}, options);
    } catch (const std::exception& e) {
        _problem = std::string(e.what()) + " (Debian package openbox)";
        return;
    }
    // Up once it frames a window: one shown while it still starts is never shown at all (it is
    // neither mapped nor managed), and SDL waits for it to be, for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round opens a new probe window, because one that came too early would stay unshown
    // however long it was watched. The deadline is checked between probes, so the wait can run
    // somewhat past 30 seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        PlokTest::ChildProcess probe({"/usr/bin/xev", "-display", display, "-name",
                                      "window-manager-probe", "-geometry", "40x40+0+0"},
                                     {});
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < patience) {
            const auto window = FindXWindow(display, "^window-manager-probe$");
            // Being viewable is not enough, since a window can be that with no manager at all. A
            // top frame edge above 0 shows that the manager has taken it over.
            if (window && window->viewable && window->top > 0) {
                _running = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    _problem = "openbox did not come up";
}

WindowManager::~WindowManager() = default;

std::optional<XWindow> FindXWindow(const std::string& display, const std::string& title) {
    // xwininfo reads the titles in UTF-8 whatever the locale (xdotool matches none beyond ASCII):
    // lines of `0x400002 "TITLE": ("class" "Class")  364x648+1+20  +1+20`.
    const auto tree = X(display, {"/usr/bin/xwininfo", "-root", "-tree"});
    // The pattern is searched for anywhere in the title, so a caller who wants the whole title
    // anchors it with ^ and $. A malformed pattern throws std::regex_error.
    const std::regex wanted(title);
    std::string id;
    std::istringstream lines(tree.out);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find(" \"");
        const auto close = line.find("\": (");
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // Cuts out the text between the quotes. In `0x400002 "cat": (` `open` is 8 and `close` is
        // 13, so three characters from position 10 are taken: cat. The first window listed that
        // matches wins.
        if (!std::regex_search(line.substr(open + 2, close - open - 2), wanted)) continue;
        std::istringstream(line) >> id;
        break;
    }
    if (id.empty()) return std::nullopt;
    const auto info = X(display, {"/usr/bin/xwininfo", "-id", id});
    // The window may have closed since the tree was listed; it then counts as not found.
    if (info.exitCode != 0) return std::nullopt;
    XWindow window;
    window.x = Field(info.out, "Absolute upper-left X:");
    window.y = Field(info.out, "Absolute upper-left Y:");
    window.width = Field(info.out, "Width:");
    window.height = Field(info.out, "Height:");
    window.viewable = info.out.find("Map State: IsViewable") != std::string::npos;
    const auto extents =
        Cardinals(X(display, {"/usr/bin/xprop", "-id", id, "_NET_FRAME_EXTENTS"}).out);
    // The property lists left, right, top, bottom, in that order. Without a frame it is unset, and
    // the zeros of XWindow stay.
    if (extents.size() == 4) {
        window.left = extents[0];
        window.right = extents[1];
        window.top = extents[2];
        window.bottom = extents[3];
    }
    return window;
}

Region WorkArea(const std::string& display) {
    const auto area = Cardinals(X(display, {"/usr/bin/xprop", "-root", "_NET_WORKAREA"}).out);
    // The property holds four numbers for each virtual desktop; the first four, those of the first
    // desktop, are used.
    if (area.size() >= 4) return {area[0], area[1], area[2], area[3]};
    const auto info = X(display, {"/usr/bin/xwininfo", "-root"});
    return {0, 0, Field(info.out, "Width:"), Field(info.out, "Height:")};
}

namespace {

// Runs ffmpeg with `args` between the common options and the output path, which must come last.
// "-y" lets a repeated name overwrite its file. Success needs both exit code 0 and the file
// itself.
std::filesystem::path Ffmpeg(const std::filesystem::path& out, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner",
                                     "-loglevel",       "error",    "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    const PlokTest::ProcessResult result = PlokTest::RunProcess(argv);
    if (result.exitCode != 0 || !std::filesystem::exists(out)) return {};
    return out;
}

}  // namespace

std::filesystem::path MakeClip(const std::filesystem::path& folder, const std::string& name,
                               double seconds) {
    const std::string d = std::to_string(seconds);
    // The duration completes the filter string, so 2 seconds at 20 frames a second give 40 frames.
    // "-g 20" puts a key frame at least once a second, and yuv420p needs the even width and height
    // used here.
    return Ffmpeg(folder / (name + ".mp4"), {"-f", "lavfi", "-i", "testsrc2=s=240x426:r=20:d=" + d,
                                             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                             "yuv420p", "-g", "20", "-movflags", "+faststart"});
}

std::filesystem::path MakeAudio(const std::filesystem::path& folder, const std::string& name,
                                double seconds) {
    return Ffmpeg(folder / (name + ".mp3"),
                  {"-f", "lavfi", "-i", "sine=f=440:d=" + std::to_string(seconds), "-c:a",
                   "libmp3lame", "-b:a", "64k"});
}

bool RunUntil(Engine::Engine& engine, const std::function<bool()>& holds,
              std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns true without a
    // step, and one that the last step fulfilled counts even if that step overran the limit.
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        engine.Step();
    }
    return true;
}

void RunFrames(Engine::Engine& engine, int frames) {
    for (int i = 0; i < frames; ++i) engine.Step();
}

// Parts of the region beyond the right or bottom edge are left out of the figures. The left and
// top are not clipped, so `x` and `y` must not be negative.
RegionStats Stats(const Engine::Desktop::Image& image, Region region) {
    RegionStats s;
    double sum = 0, sumSquares = 0, diff = 0, saturation = 0;
    std::size_t count = 0, pairs = 0;
    for (int y = region.y; y < region.y + region.height && y < image.height; ++y) {
        // Brightness is at least 0, so -1 marks that the row has no earlier pixel yet. Resetting
        // it per row keeps the end of one row from being compared with the start of the next.
        double previous = -1;
        for (int x = region.x; x < region.x + region.width && x < image.width; ++x) {
            const std::uint8_t* p = image.At(x, y);
            const double v = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            sum += v;
            sumSquares += v * v;
            // The spread of the channels: 0 for any grey, 150 for (200, 50, 100).
            saturation += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            if (previous >= 0) {
                diff += std::abs(v - previous);
                ++pairs;
            }
            previous = v;
            ++count;
        }
    }
    // A region that covers no pixel returns zeros instead of dividing by zero.
    if (count == 0) return s;
    const double n = static_cast<double>(count);
    s.mean = sum / n;
    // Mean of the squares less the square of the mean. Two pixels of brightness 100 and 200 give
    // 25000 - 22500 = 2500.
    s.variance = sumSquares / n - s.mean * s.mean;
    s.neighbourDiff = pairs > 0 ? diff / static_cast<double>(pairs) : 0;
    s.saturation = saturation / n;
    return s;
}

// Each channel must be within the tolerance by itself: with 12, a wanted 100 accepts 88 to 112.
// The region is clipped as in Stats, and one without pixels has a share of 0.
double ShareOf(const Engine::Desktop::Image& image, Region region, int r, int g, int b,
               int tolerance) {
    std::size_t count = 0, near = 0;
    for (int y = region.y; y < region.y + region.height && y < image.height; ++y) {
        for (int x = region.x; x < region.x + region.width && x < image.width; ++x) {
            const std::uint8_t* p = image.At(x, y);
            ++count;
            if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
                std::abs(p[2] - b) <= tolerance) {
                ++near;
            }
        }
    }
    return count == 0 ? 0 : static_cast<double>(near) / static_cast<double>(count);
}

std::filesystem::path ScreenshotPath(const std::filesystem::path& fallback,
                                     const std::string& name) {
    const char* keep = std::getenv("PLOK_SCREENSHOT_DIR");
    std::filesystem::path folder =
        keep != nullptr && *keep != '\0' ? std::filesystem::path(keep) : fallback;
    std::error_code ignored;
    // The error_code overload keeps a failure to create the folder from throwing; the path is
    // returned either way, and nothing is written to it here.
    std::filesystem::create_directories(folder, ignored);
    return folder / (name + ".png");
}

}  // namespace DesktopTest
