#include "engine/desktop/detail/window.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "engine/desktop/detail/basics.h"
#include "engine/desktop/detail/mpv_media.h"
#include "engine/desktop/detail/sdl_keys.h"
#include "engine/engine.h"
#include "engine/scene_object.h"

namespace Engine::Desktop::detail {

namespace {

constexpr int SmallestWidth = 270;
constexpr int SmallestHeight = 480;
constexpr float SmallestText = 11;  // pixels at 96 dots an inch

// Xlib hands the window's title to the window manager in the character set of the locale: in
// the C locale (no LANG) a title beyond ASCII arrives garbled, or not at all. Only the character
// type is changed, to the user's own when it is UTF-8, else to C.UTF-8; numbers stay as they
// were (mpv needs them in C).
void UseUtf8Characters() {
    auto utf8 = [] {
        const char* set = nl_langinfo(CODESET);
        return set != nullptr && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "utf8") == 0);
    };
    if (utf8()) return;
    if (std::setlocale(LC_CTYPE, "") != nullptr && utf8()) return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The size the window opens at: as given, else as the last run left it, else 90% of the
// usable screen's height in the shape of a phone; never larger than the usable screen.
std::pair<int, int> OpeningSize(const DesktopOptions& options) {
    SDL_Rect usable{0, 0, 1280, 720};
    SDL_GetDisplayUsableBounds(0, &usable);
    int width = options.windowWidth, height = options.windowHeight;
    if ((width <= 0 || height <= 0) && !options.windowSettings.empty()) {
        std::ifstream in(options.windowSettings);
        int w = 0, h = 0;
        char x = 0;
        if (in >> w >> x >> h && x == 'x' && w >= SmallestWidth && h >= SmallestHeight) {
            width = w;
            height = h;
        }
    }
    if (width <= 0 || height <= 0) {
        height = static_cast<int>(usable.h * 0.9);
        width = height * 9 / 16;
    }
    if (height > usable.h) {
        width = width * usable.h / height;
        height = usable.h;
    }
    if (width > usable.w) {
        height = height * usable.w / width;
        width = usable.w;
    }
    return {std::max(width, SmallestWidth), std::max(height, SmallestHeight)};
}

}  // namespace

Window::Window(const DesktopOptions& options, MpvMediaFactory& media, DesktopAdverts& adverts,
               Notices& notices)
    : _options(options),
      _media(media),
      _adverts(adverts),
      _notices(notices),
      _input(options.shortcuts, options.overlayControls,
             [] {
                 std::string text;
                 if (char* pasted = SDL_GetClipboardText()) {
                     text = pasted;
                     SDL_free(pasted);
                 }
                 return text;
             }),
      _statusLines(options.statusLines.begin(), options.statusLines.end()) {
    for (const Shortcut& shortcut : options.shortcuts) {
        if (shortcut.key != "Return") continue;
        _defaultButtons.insert(shortcut.controls.begin(), shortcut.controls.end());
    }
    Open();
}

void Window::Open() {
    // Our own handlers end the loop cleanly; SDL's would turn a signal into a window close.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's own surface, sent to the display as it is: no GPU (or its software stand-in)
    // composes the frames.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const bool driverChosen = chosen != nullptr && *chosen != '\0';
    if (!driverChosen) {
        // Only the display that is named: probing the other prints complaints of its own.
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland == nullptr || *wayland == '\0') SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    UseUtf8Characters();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driverChosen && driver != nullptr &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        // SDL's last resort is a window nobody sees.
        Release();
        throw std::runtime_error("cannot open a window: no display can be reached");
    }
    const auto [width, height] = OpeningSize(_options);
    _windowedWidth = width;
    _windowedHeight = height;
    _title = _options.windowTitle;
    _window = SDL_CreateWindow(_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (_window == nullptr) {
        std::string error = SDL_GetError();
        Release();
        throw std::runtime_error("cannot open a window: " + error);
    }
    SDL_SetWindowMinimumSize(_window, SmallestWidth, SmallestHeight);
    _fitPending = !FitOnScreen();
    if (TTF_Init() != 0) {
        std::string error = SDL_GetError();
        Release();
        throw std::runtime_error("cannot draw text: " + error);
    }
    EnsureSurface();
    if (_renderer == nullptr) {
        std::string error = SDL_GetError();
        Release();
        throw std::runtime_error("cannot draw in the window: " + error);
    }
    SDL_StopTextInput();
    if (!_texts->Usable()) {
        Release();
        throw std::runtime_error("cannot open the DejaVu fonts in " PLOK_FONT_DIR
                                 " (Debian package fonts-dejavu-core)");
    }
}

Window::~Window() {
    if (!_options.windowSettings.empty() && _windowedWidth > 0 && _windowedHeight > 0) {
        std::error_code ignored;
        std::filesystem::create_directories(_options.windowSettings.parent_path(), ignored);
        std::ofstream out(_options.windowSettings, std::ios::trunc);
        out << _windowedWidth << "x" << _windowedHeight << "\n";
    }
    Release();
}

void Window::Release() {
    _pictures.Drop();
    _noise.Drop();
    _texts.reset();
    if (TTF_WasInit()) TTF_Quit();
    if (_renderer != nullptr) SDL_DestroyRenderer(_renderer);
    _renderer = nullptr;
    _surface = nullptr;
    if (_window != nullptr) SDL_DestroyWindow(_window);
    _window = nullptr;
    // SDL's video stays up for the rest of the process (a later window takes it up again):
    // shutting it down would unload the X libraries it loaded, and leak checkers would then
    // report their caches as lost; it gains nothing at exit.
}

void Window::EnsureSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(_window);
    if (surface == nullptr) return;
    if (surface == _surface && surface->w == _width && surface->h == _height && _renderer) return;
    // A new surface after every resize; what was drawn for the old one goes with it.
    if (_renderer != nullptr) SDL_DestroyRenderer(_renderer);
    _pictures.Drop();
    _noise.Drop();
    _surface = surface;
    _renderer = SDL_CreateSoftwareRenderer(surface);
    if (_renderer == nullptr) return;
    if (!_texts) {
        _texts = std::make_unique<TextCache>(_renderer);
    } else {
        _texts->SetRenderer(_renderer);
    }
    _width = surface->w;
    _height = surface->h;
    int windowWidth = 0, windowHeight = 0;
    SDL_GetWindowSize(_window, &windowWidth, &windowHeight);
    _scale = windowWidth > 0 ? static_cast<float>(_width) / static_cast<float>(windowWidth) : 1.0f;
    // 11 pixels at the usual 96 dots an inch, as many more as the display has (a display that
    // reports nonsense is taken at no more than three times that).
    float dpi = 96;
    if (SDL_GetDisplayDPI(std::max(0, SDL_GetWindowDisplayIndex(_window)), nullptr, &dpi,
                          nullptr) != 0 ||
        !(dpi > 0)) {
        dpi = 96;
    }
    const float density = std::clamp(std::max(_scale, dpi / 96.0f), 1.0f, 3.0f);
    _smallestText = static_cast<int>(std::lround(SmallestText * density));
    // The pixel format the surface takes without conversion, for mpv to render into.
    const bool bgr = surface->format->Rmask == 0x00FF0000 && surface->format->BytesPerPixel == 4;
    for (MpvVideoOutput* video : _media.Videos()) video->SetPixelFormat(bgr ? "bgr0" : "rgb0");
    _media.SetPixelFormat(bgr ? "bgr0" : "rgb0");
    _needFull = true;
}

bool Window::FitOnScreen() {
    int top = 0, left = 0, bottom = 0, right = 0;
    // Known once a window manager has framed the window (never without one: then it is bare).
    if (SDL_GetWindowBordersSize(_window, &top, &left, &bottom, &right) != 0 ||
        top + left + bottom + right == 0) {
        return false;
    }
    SDL_Rect usable{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(_window)), &usable) != 0 ||
        usable.w <= 0 || usable.h <= 0) {
        return true;
    }
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(_window, &x, &y);
    SDL_GetWindowSize(_window, &width, &height);
    const bool inside = x - left >= usable.x && y - top >= usable.y &&
                        x + width + right <= usable.x + usable.w &&
                        y + height + bottom <= usable.y + usable.h;
    if (inside) return true;
    // The frame too must fit: the picture keeps its shape, and the whole goes in the middle.
    const int roomW = usable.w - left - right, roomH = usable.h - top - bottom;
    if (height > roomH) {
        width = width * roomH / height;
        height = roomH;
    }
    if (width > roomW) {
        height = height * roomW / width;
        width = roomW;
    }
    width = std::max(width, SmallestWidth);
    height = std::max(height, SmallestHeight);
    SDL_SetWindowSize(_window, width, height);
    SDL_SetWindowPosition(_window, usable.x + left + std::max(0, roomW - width) / 2,
                          usable.y + top + std::max(0, roomH - height) / 2);
    _windowedWidth = width;
    _windowedHeight = height;
    return true;
}

void Window::AllowScreenSaver(bool allowed) {
    if (allowed) {
        SDL_EnableScreenSaver();
    } else {
        SDL_DisableScreenSaver();
    }
}

bool Window::SetClipboard(const std::string& text) {
    return SDL_SetClipboardText(text.c_str()) == 0;
}

void Window::SetFullscreen(bool on) {
    if (on == _fullscreen) return;
    _fullscreen = on;
    if (on) {
        SDL_SetWindowFullscreen(_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    SDL_SetWindowFullscreen(_window, 0);
    // Without a window manager nobody else gives the window its size back.
    SDL_SetWindowSize(_window, _windowedWidth, _windowedHeight);
    SDL_SetWindowPosition(_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    // Centred by its picture alone, a window as tall as the screen allows has its title bar off.
    FitOnScreen();
}

void Window::Raise() {
    if ((SDL_GetWindowFlags(_window) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(_window);
    SDL_RaiseWindow(_window);
}

void Window::SetNowPlaying(const std::string& title, std::optional<float> playTimeLeft) {
    if (playTimeLeft && !(*playTimeLeft >= 0)) playTimeLeft = 0.0f;  // NaN too
    _playTimeLeft = playTimeLeft ? std::optional(std::min(*playTimeLeft, 1.0f)) : std::nullopt;
    // The service's words, on one line and of a length that a title bar shows.
    constexpr std::size_t Longest = 120;
    std::string shown;
    std::size_t characters = 0;
    for (char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        if ((c & 0xC0) != 0x80 && ++characters > Longest) {
            shown += "…";
            break;
        }
        shown += ch;
    }
    const std::string bar =
        shown.empty() ? _options.windowTitle : shown + " — " + _options.windowTitle;
    if (bar == _title) return;
    _title = bar;
    SDL_SetWindowTitle(_window, _title.c_str());
}

void Window::Hide() {
    SDL_HideWindow(_window);
}

void Window::CaptureNextFrame(std::filesystem::path png) {
    _captureNext = true;
    _capturePath = std::move(png);
}

std::optional<ControlBox> Window::HitBox(const std::string& name) const {
    for (auto hit = _input.Hits().rbegin(); hit != _input.Hits().rend(); ++hit) {
        if (hit->object == nullptr) continue;
        const std::string hitName =
            hit->object->Name() + (hit->item >= 0 ? "#" + std::to_string(hit->item) : "");
        if (hitName != name) continue;
        return ControlBox{
            static_cast<int>(hit->box.x / _scale), static_cast<int>(hit->box.y / _scale),
            static_cast<int>(hit->box.w / _scale), static_cast<int>(hit->box.h / _scale)};
    }
    if (name == "AdvertClose" && !_advertClose.Empty()) {
        return ControlBox{
            static_cast<int>(_advertClose.x / _scale), static_cast<int>(_advertClose.y / _scale),
            static_cast<int>(_advertClose.w / _scale), static_cast<int>(_advertClose.h / _scale)};
    }
    return std::nullopt;
}

std::pair<int, int> Window::Size() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(_window, &w, &h);
    return {w, h};
}

// ---- input ----------------------------------------------------------------------------------

InputRouter::Situation Window::CurrentSituation() const {
    InputRouter::Situation s;
    s.fullscreen = _fullscreen;
    s.keysShown = _keysShown;
    s.advertShowing = _adverts.Showing();
    s.overlayHidden = _opacity < 0.05f;
    return s;
}

void Window::HandleEvents(Engine& engine, QuitState& quit) {
    _input.BeginFrame(engine.GetWorld());
    SyncTextInput();
    // Keys that the system translated while no field took the keys, its text dropped, although
    // a key before them (T: the tag menu) has given a field the keys in the meantime.
    std::deque<SDL_Event> textless;
    SDL_Event event;
    for (;;) {
        bool dropped = false;
        if (!textless.empty()) {
            event = textless.front();
            textless.pop_front();
            dropped = true;
        } else if (SDL_PollEvent(&event) == 0) {
            break;
        }
        const bool textFollows = !textless.empty() && textless.front().type == SDL_TEXTINPUT;
        Handle(event, dropped && !textFollows, quit);
        ApplyRequests();
        if (SyncTextInput()) {
            SDL_Event queued[32];
            for (int n; (n = SDL_PeepEvents(queued, 32, SDL_GETEVENT, SDL_FIRSTEVENT,
                                            SDL_LASTEVENT)) > 0;) {
                textless.insert(textless.end(), queued, queued + n);
            }
        }
    }
}

bool Window::SyncTextInput() {
    // The system's text input (and its composition of accented letters) only while a field has
    // the keys: elsewhere an input method would take the letters that are shortcuts.
    const bool typing = _input.Focus() != nullptr;
    if (typing == (SDL_IsTextInputActive() == SDL_TRUE)) return false;
    if (!typing) {
        SDL_StopTextInput();
        return false;
    }
    SDL_StartTextInput();
    return true;
}

void Window::Handle(const SDL_Event& event, bool textDropped, QuitState& quit) {
    const auto now = Clock::now();
    const InputRouter::Situation situation = CurrentSituation();
    switch (event.type) {
        case SDL_QUIT: quit.RequestFromUser(); break;
        case SDL_WINDOWEVENT:
            // A window manager frames the window a little after it has been shown.
            if (_fitPending && !_fullscreen) _fitPending = !FitOnScreen();
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && !_fullscreen &&
                (SDL_GetWindowFlags(_window) & SDL_WINDOW_FULLSCREEN) == 0) {
                _windowedWidth = event.window.data1;
                _windowedHeight = event.window.data2;
            }
            _needFull = true;
            break;
        case SDL_MOUSEMOTION:
            _input.MouseMove(static_cast<float>(event.motion.x) * _scale,
                             static_cast<float>(event.motion.y) * _scale, now);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT) break;
            _input.MouseButton(
                event.type == SDL_MOUSEBUTTONDOWN, static_cast<float>(event.button.x) * _scale,
                static_cast<float>(event.button.y) * _scale, event.button.clicks, situation, now);
            break;
        case SDL_MOUSEWHEEL: {
            const int steps =
                event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
            if (steps != 0) _input.Wheel(steps, situation, now);
            break;
        }
        case SDL_KEYDOWN:
            if (_input.Key(KeyPressOf(event.key.keysym), situation, now) && textDropped) {
                const std::string typed = KeyCharacter(event.key.keysym);
                if (!typed.empty()) _input.Text(typed, situation, now);
            }
            break;
        case SDL_TEXTINPUT: _input.Text(event.text.text, situation, now); break;
        default: break;
    }
}

void Window::ApplyRequests() {
    for (WindowRequest request : _input.TakeRequests()) {
        switch (request) {
            case WindowRequest::ToggleFullscreen: SetFullscreen(!_fullscreen); break;
            case WindowRequest::LeaveFullscreen: SetFullscreen(false); break;
            case WindowRequest::ToggleKeys: _keysShown = !_keysShown; break;
            case WindowRequest::CloseKeys: _keysShown = false; break;
            case WindowRequest::CloseAdvert: _adverts.Close(); break;
        }
    }
}

}  // namespace Engine::Desktop::detail
