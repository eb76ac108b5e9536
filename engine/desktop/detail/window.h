#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/desktop/desktop_platform.h"
#include "engine/desktop/detail/geometry.h"
#include "engine/desktop/detail/input_router.h"
#include "engine/desktop/detail/noise.h"
#include "engine/desktop/detail/signature.h"
#include "engine/desktop/detail/text_cache.h"
#include "engine/desktop/detail/theme.h"
#include "engine/desktop/detail/widgets.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Surface;
union SDL_Event;

namespace Engine {
class Engine;
class World;
}  // namespace Engine

namespace Engine::Desktop::detail {

class DesktopAdverts;
class MpvMediaFactory;
class Notices;
class QuitState;

// The SDL window. Each frame, HandleEvents hands the user's input to the input router, and Draw
// redraws only what changed since the last drawn frame (nothing at all while nothing changes),
// into the window's own surface in software, and sends only the changed pixels to the display.
// Main thread only. (The window's life, size and input are in window.cpp, the drawing of a frame
// in window_draw.cpp.)
class Window {
public:
    using Clock = std::chrono::steady_clock;

    Window(const DesktopOptions& options, MpvMediaFactory& media, DesktopAdverts& adverts,
           Notices& notices);
    // Remembers the window's size for the next run.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void HandleEvents(Engine& engine, QuitState& quit);
    void Draw(const World& world);

    void AllowScreenSaver(bool allowed);
    bool SetClipboard(const std::string& text);
    void SetFullscreen(bool on);
    bool Fullscreen() const noexcept { return _fullscreen; }
    void Raise();
    // Takes the window off the screen for good (the program is ending); it is destroyed later.
    void Hide();

    // What plays: the title in the title bar ("TITLE — " and the window's title; empty: the
    // window's title alone), and the share of its play time left along the bottom (none: no bar).
    void SetNowPlaying(const std::string& title, std::optional<float> playTimeLeft);

    void CaptureNextFrame(std::filesystem::path png);
    const std::optional<Image>& LastCapture() const noexcept { return _capture; }
    // Where the named control was last drawn, in window coordinates.
    std::optional<ControlBox> HitBox(const std::string& name) const;
    std::pair<int, int> Size() const;
    std::uint64_t DrawnFrames() const noexcept { return _drawn; }
    int SmallestTextDrawn() const noexcept { return _texts ? _texts->SmallestRendered() : 0; }

private:
    void Open();
    void EnsureSurface();
    // Makes the window, its frame included, fit the usable screen when it does not; false while
    // the frame is not known yet.
    bool FitOnScreen();
    void Release();
    void ApplyRequests();
    void Handle(const SDL_Event& event, bool textDropped, QuitState& quit);
    // Starts or stops the system's text input as a field takes or leaves the keys; true when it
    // has just started.
    bool SyncTextInput();
    InputRouter::Situation CurrentSituation() const;

    struct Frame;  // what a frame shows
    Frame Gather(const World& world, const Stage& stage, DrawContext& context,
                 Clock::time_point now);
    float OverlayOpacity(bool fades, Clock::time_point now);
    // Whether anything but the moving pictures differs from the last frame drawn.
    bool Changed(const Frame& frame, const DrawContext& context);
    // Where only the moving pictures (and the bar of play time left) changed.
    Box PicturesChanged(const Frame& frame, Layout& layout);
    void Paint(const Frame& frame, const Box& area, DrawContext& context);
    void Present(const Box& area);
    void Capture();

    DesktopOptions _options;
    MpvMediaFactory& _media;
    DesktopAdverts& _adverts;
    Notices& _notices;
    Theme _theme;
    SDL_Window* _window = nullptr;
    SDL_Surface* _surface = nullptr;
    SDL_Renderer* _renderer = nullptr;
    std::unique_ptr<TextCache> _texts;
    InputRouter _input;
    VideoPictures _pictures;
    NoiseTexture _noise;
    std::set<std::string> _defaultButtons;
    std::set<std::string> _statusLines;  // drawn as such, not where they are in the scene

    int _width = 0;  // of the drawing surface, in pixels
    int _height = 0;
    float _scale = 1;        // drawing pixels per window coordinate
    int _smallestText = 11;  // pixels: no text is drawn smaller
    Signature _signature;    // of the last frame drawn
    bool _needFull = true;
    std::uint64_t _drawn = 0;
    Clock::time_point _fadeSince{};
    bool _fading = false;
    float _opacity = 1;
    bool _keysShown = false;
    Box _advertClose;
    std::optional<float> _playTimeLeft;  // the share of the clip's play time left
    Box _progressDrawn;
    bool _fullscreen = false;
    int _windowedWidth = 0;
    int _windowedHeight = 0;
    bool _fitPending = false;

    std::string _title;

    bool _captureNext = false;
    std::filesystem::path _capturePath;
    std::optional<Image> _capture;
};

}  // namespace Engine::Desktop::detail
