#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/desktop/png.h"
#include "engine/platform.h"
#include "engine/shortcut.h"

// The real platform on Linux: an SDL2 window with our own widgets for the engine's UI elements,
// libmpv for video and audio, the web transport it is given for downloads and media, the
// desktop's clipboard and URL handler.
// Headless, the same services run without a window: mpv decodes and drops the pictures, and the
// log goes to standard output.
namespace Engine::Desktop {

using Shortcut = ::Engine::Shortcut;

// Where a control was last drawn, in window coordinates.
struct ControlBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// What a video output went through, for programs that measure it.
struct VideoEvent {
    enum class Kind {
        Opened,      // the media is loaded (it may not play yet)
        FirstFrame,  // the first picture of the media has been decoded
        Ended,       // played to its end (not when looping, not when stopped)
        Failed,      // could not be opened or played
    };
    Kind kind = Kind::Opened;
    std::string url;
    std::chrono::steady_clock::time_point at;  // when mpv reported it
    std::string error;                         // for Failed
};

struct DesktopOptions {
    bool headless = false;
    // Every fetch from the web: downloads (with their progress on screen), the media that video
    // players open and the sound tracks the screen plays. Not owned: it must outlive the
    // platform. Without one, each fails saying so.
    IWebTransport* web = nullptr;
    // The PEM bundle that TLS trusts besides the system's, as the transport has it.
    std::string caFile;
    // Where downloads go; the permission is granted when it is (or can be made) writable.
    std::filesystem::path storageRoot;
    // The program's name, in the title bar and at the top of the window; empty: none.
    std::string windowTitle;
    // The program's own words that the window draws (nothing where one is empty): the mark on
    // the video player's set while neither of its screens shows, the advert card's name and the
    // line under it.
    struct Words {
        std::string setMark;
        std::string advertTitle;
        std::string advertLine;
    };
    Words words;
    // What the lines on standard error start with ("NAME: text"); empty: the text alone. A plain
    // name (no "/"): the private temporary folders are named after it too ("NAME-audio-XXXXXX").
    std::string programName;
    // Where the record of what the window and the video outputs did is written afresh, for
    // programs that measure them (the format is in detail/trace.h); empty: nowhere. It is written
    // to until the process ends, or a later platform names another.
    std::filesystem::path trace;
    // 0: as the last run left it (`windowSettings`), else 90% of the usable screen's height in
    // a phone's shape. Never larger than the usable screen; the user may resize it.
    int windowWidth = 0;
    int windowHeight = 0;
    // Where the window's size is kept between runs; empty: nowhere.
    std::filesystem::path windowSettings;
    bool sound = true;  // in a window; headless never plays sound
    std::vector<Shortcut> shortcuts;
    // The name of a text element drawn as a caption band at its place while a video screen
    // shows a picture (the clip's title); empty for none.
    std::string videoCaption;
    // The controls that, with the caption and the header, fade out 3 s after the last input
    // while a video plays and nothing else is up (the pause button); they come back with the
    // pointer or a key.
    std::set<std::string> overlayControls;
    // Text elements drawn as status lines under the header, above everything but an advert.
    std::vector<std::string> statusLines;
    // Seconds an advert shows before it can be closed. Headless, it closes by itself then.
    double advertCountdown = 5;
    std::uint64_t randomSeed = 0;  // 0: drawn from the machine
    // Called on the main thread, in the frame's input step, for each event of a video output.
    std::function<void(const VideoEvent&)> onVideoEvent;
    // In a window: hand URLs and downloaded files to the desktop's handler (xdg-open); when
    // false, or headless, only a notice says what would have been opened.
    bool launchUrls = true;
    // In a window: a screenshot of the last frame is written there when the loop quits.
    std::filesystem::path screenshotOnQuit;
};

class DesktopPlatform {
public:
    // Opens the window (unless headless) and sets up the services. Throws std::runtime_error
    // when the window, the font or the media library cannot be set up. Main thread.
    explicit DesktopPlatform(DesktopOptions options);
    ~DesktopPlatform();
    DesktopPlatform(const DesktopPlatform&) = delete;
    DesktopPlatform& operator=(const DesktopPlatform&) = delete;

    // The services for an Engine; they live as long as this object.
    Platform GetPlatform();
    bool Headless() const noexcept;

    // Whether a window can be opened here (DISPLAY or WAYLAND_DISPLAY is set).
    static bool DisplayAvailable();

    // The user's actions, as the input of later frames, one per frame, in order: press the
    // shown button of that name, type the whole text into the shown text field and leave it,
    // set the shown switch. An action whose control is not shown is skipped with a notice.
    void QueueClick(std::string name);
    void QueueType(std::string name, std::string text);
    void QueueToggle(std::string name, bool on);

    // Ends the frame loop (Engine::RequestQuit in the input step) this long from now.
    void QuitAfter(std::chrono::duration<double> after);
    // SIGINT and SIGTERM end the frame loop cleanly instead of killing the process.
    void QuitOnSignals();

    // In a window: the next rendered frame is captured (and written as a PNG to `png` unless
    // empty). For tests and documentation.
    void CaptureNextFrame(std::filesystem::path png = {});
    // The last captured frame, if any.
    std::optional<Image> LastCapture() const;

    // In a window, for tests and programs that drive it: where a control was last drawn (the
    // advert's close button is "AdvertClose"; the rows of suggestions under a text field are
    // "NAME#0", "NAME#1", ...), the window's size, the full screen, how many frames were drawn
    // at all, and the notices shown now.
    std::optional<ControlBox> HitBox(const std::string& name) const;
    std::pair<int, int> WindowSize() const;
    void SetFullscreen(bool on);
    bool Fullscreen() const;
    // In a window: brings it to the front (restored, if it was minimised). Main thread.
    void Raise();
    // In a window, from the program: what plays now, for the title bar ("TITLE — " and the
    // window's title; empty: the window's title alone), and the share (0..1) of its play time
    // that is left, drawn as a thin bar along the bottom while the overlay shows (none: no bar).
    // Main thread.
    void SetNowPlaying(const std::string& title, std::optional<float> playTimeLeft);
    std::uint64_t DrawnFrames() const;
    std::vector<std::string> CurrentNotices() const;
    // In a window: the smallest size, in pixels, that any text has been drawn at (0: none yet).
    int SmallestTextDrawn() const;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace Engine::Desktop
