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

#include "engine/button.h"
#include "engine/desktop/detail/basics.h"
#include "engine/desktop/detail/mpv_media.h"
#include "engine/desktop/detail/overlays.h"
#include "engine/desktop/detail/painter.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/toggle.h"
#include "engine/video_player.h"
#include "engine/world.h"

namespace Engine::Desktop::detail {

namespace {

constexpr auto OverlayShownFor = std::chrono::seconds(3);
constexpr auto OverlayFadesIn = std::chrono::milliseconds(500);
constexpr int SmallestWidth = 270;
constexpr int SmallestHeight = 480;
constexpr float SmallestText = 11;  // pixels at 96 dots an inch

bool Shown(const SceneObject* object) {
    return object != nullptr && object->ActiveInHierarchy();
}

bool IsControl(const SceneObject& object) {
    return object.GetComponent<Button>() != nullptr || object.GetComponent<Toggle>() != nullptr ||
           object.GetComponent<InputField>() != nullptr;
}

bool InPanel(const SceneObject* object) {
    for (; object != nullptr; object = object->Parent()) {
        if (object->GetComponent<Panel>() != nullptr) return true;
    }
    return false;
}

// The key's name as the shortcuts write it; "?" whichever way the keyboard makes it.
KeyPress Translate(const SDL_Keysym& key) {
    KeyPress press;
    press.ctrl = (key.mod & KMOD_CTRL) != 0;
    const bool shift = (key.mod & KMOD_SHIFT) != 0;
    press.shift = shift;
    SDL_Keycode sym = key.sym;
    if (sym == SDLK_KP_ENTER) sym = SDLK_RETURN;
    if (sym == SDLK_QUESTION || (sym == SDLK_SLASH && shift)) {
        press.name = "?";
    } else if (sym == SDLK_AUDIOPLAY) {
        press.name = "AudioPlay";  // play/pause: keyboards have one key for both
    } else if (sym == SDLK_AUDIONEXT) {
        press.name = "AudioNext";
    } else if (sym == SDLK_AUDIOSTOP) {
        press.name = "AudioStop";
    } else {
        press.name = SDL_GetKeyName(sym);
    }
    return press;
}

// The character that the key types on its own, for a key whose text the system dropped: the
// letter (in the case Shift and Caps Lock make), the digit or the sign. Nothing for keys with
// modifiers, and for a shifted key other than a letter, whose character depends on the keyboard.
std::string KeyCharacter(const SDL_Keysym& key) {
    if ((key.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0) return {};
    std::int32_t c = key.sym;
    if ((c & SDLK_SCANCODE_MASK) != 0 || c < 0x20 || c == 0x7F || c > 0x10FFFF) return {};
    const bool shift = (key.mod & KMOD_SHIFT) != 0, caps = (key.mod & KMOD_CAPS) != 0;
    if (c >= 'a' && c <= 'z') {
        if (shift != caps) c -= 'a' - 'A';
    } else if (shift) {
        return {};
    }
    std::string utf8;
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        utf8 += static_cast<char>(u);
    } else if (u < 0x800) {
        utf8 += static_cast<char>(0xC0 | (u >> 6));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        utf8 += static_cast<char>(0xE0 | (u >> 12));
        utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | (u >> 18));
        utf8 += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
    return utf8;
}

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

// A screen's pixels as the painter fills them, and those that a clip to `area` lets through.
struct Pixels {
    long x0, y0, x1, y1;
    bool Within(const Pixels& o) const {
        return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1;
    }
};
Pixels Rounded(const Box& b) {
    return {std::lround(b.x), std::lround(b.y), std::lround(b.x + b.w), std::lround(b.y + b.h)};
}
Pixels ClippedTo(const Box& area) {
    return {static_cast<long>(std::floor(area.x)), static_cast<long>(std::floor(area.y)),
            static_cast<long>(std::ceil(area.x + area.w)),
            static_cast<long>(std::ceil(area.y + area.h))};
}

// Video and noise screens cover their whole box. The screens, in drawing order, less those that
// one drawn later covers (the set under the video, drawn with each new picture otherwise); and
// whether one covers the whole `area`, so that the background under it need not be drawn.
std::pair<std::vector<SceneObject*>, bool> UncoveredScreens(
    const std::vector<SceneObject*>& screens, Layout& layout, const Box& area) {
    auto opaque = [](const SceneObject& object) {
        return object.GetComponent<VideoScreen>() != nullptr ||
               object.GetComponent<NoiseScreen>() != nullptr;
    };
    std::vector<SceneObject*> shown;
    bool areaCovered = false;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const Pixels box = Rounded(layout.Of(*screens[i]));
        bool covered = false;
        for (std::size_t j = i + 1; j < screens.size() && !covered; ++j) {
            covered = opaque(*screens[j]) && box.Within(Rounded(layout.Of(*screens[j])));
        }
        if (!covered) shown.push_back(screens[i]);
        areaCovered = areaCovered || (opaque(*screens[i]) && ClippedTo(area).Within(box));
    }
    return {shown, areaCovered};
}

}  // namespace

Window::Window(const DesktopOptions& options, MpvMediaFactory& media, DesktopAdverts& adverts,
               Notices& notices)
    : _options(options),
      _media(media),
      _adverts(adverts),
      _notices(notices),
      _input(options.shortcuts, options.overlayControls, [] {
          std::string text;
          if (char* pasted = SDL_GetClipboardText()) {
              text = pasted;
              SDL_free(pasted);
          }
          return text;
      }) {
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
            if (_input.Key(Translate(event.key.keysym), situation, now) && textDropped) {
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

// ---- drawing ----------------------------------------------------------------------------------

float Window::OverlayOpacity(bool fades, Clock::time_point now) {
    if (!fades) {
        _fading = false;
        return 1;
    }
    if (!_fading) {
        _fading = true;
        _fadeSince = now;
    }
    const auto quiet = now - std::max(_fadeSince, _input.LastInput());
    if (quiet < OverlayShownFor) return 1;
    const double gone = std::chrono::duration<double>(quiet - OverlayShownFor) /
                        std::chrono::duration<double>(OverlayFadesIn);
    return static_cast<float>(std::clamp(1.0 - gone, 0.0, 1.0));
}

void Window::Draw(const World& world) {
    EnsureSurface();
    if (_renderer == nullptr) return;
    const auto now = Clock::now();
    const Stage stage = Stage::For(_width, _height);
    Layout layout(stage);
    Painter paint(_renderer, *_texts, _theme);
    paint.SetSmallestText(_smallestText);
    DrawContext context{paint,
                        layout,
                        _input,
                        _pictures,
                        _noise,
                        _defaultButtons,
                        _options.videoCaption,
                        {_options.statusLines.begin(), _options.statusLines.end()},
                        1,
                        false,
                        false,
                        {}};

    // What is shown, in drawing order: the screens, then the rest, then the panels above it.
    std::vector<SceneObject*> screens, rest, panels;
    bool menus = false, noise = false;
    for (SceneObject* object : world.Objects()) {
        if (!object->ActiveInHierarchy()) continue;
        if (IsScreen(*object)) {
            screens.push_back(object);
        } else if (InPanel(object)) {
            panels.push_back(object);
        } else {
            rest.push_back(object);
        }
        if (IsControl(*object) && !_input.IsOverlayControl(*object)) menus = true;
        if (auto* screen = object->GetComponent<VideoScreen>(); screen && screen->source) {
            if (auto* output = dynamic_cast<MpvVideoOutput*>(&screen->source->Output())) {
                context.videoShown = context.videoShown || output->Frame().pixels != nullptr;
            }
        }
        noise = noise || object->GetComponent<NoiseScreen>() != nullptr;
    }
    const bool advert = _adverts.Showing();
    _opacity = OverlayOpacity(context.videoShown && !menus && !_keysShown && !advert, now);
    context.overlayOpacity = _opacity;
    if (_input.Focus() != nullptr) {
        // Steady while keys come, blinking after.
        const auto still = std::chrono::duration_cast<std::chrono::milliseconds>(
            now - std::max(_input.LastInput(), now - std::chrono::hours(1)));
        context.caretOn = still.count() / 500 % 2 == 0;
    }
    std::vector<std::string> statusLines;
    for (const std::string& name : _options.statusLines) {
        const SceneObject* object = world.Find(name);
        const Text* text = object != nullptr ? object->GetComponent<Text>() : nullptr;
        if (Shown(object) && text != nullptr && !text->text.empty()) {
            statusLines.push_back(text->text);
        }
    }
    const std::vector<std::string> notices = _notices.Current();
    const InputRouter::Situation situation = CurrentSituation();
    const std::vector<std::string> hints = _input.HintEntries(situation);
    const int secondsLeft = advert ? _adverts.SecondsLeft() : 0;
    // The play time left, drawn with the overlay, to the pixel.
    const Box progress = _playTimeLeft && _opacity > 0.05f && context.videoShown
                             ? Overlays::ProgressBox(stage, *_playTimeLeft)
                             : Box{};

    // Everything a drawing shows but the moving pictures: when it is as it was, only those are
    // drawn again, and only where they are.
    std::string signature = std::to_string(_width) + "x" + std::to_string(_height) +
                            (_fullscreen ? "F" : "w") + (_keysShown ? "K" : "-") +
                            std::to_string(std::lround(_opacity * 20)) + "|";
    for (const auto& hint : hints) signature += hint + "|";
    signature += progress.Empty() ? "-" : "p";
    // The pointer over a row of the suggestions.
    if (_input.SuggestionsShown()) signature += std::to_string(std::lround(_input.MouseY()));
    for (const auto& line : statusLines) signature += line + "|";
    for (const auto& notice : notices) signature += notice + "|";
    if (advert) {
        signature += "advert" + std::to_string(secondsLeft) +
                     (_advertClose.Contains(_input.MouseX(), _input.MouseY()) ? "h" : "-");
    }
    for (auto* list : {&screens, &rest, &panels}) {
        for (SceneObject* object : *list) DescribeObject(*object, context, signature);
    }

    Box dirty;
    const bool noiseDue = noise && _noise.Advance(now);
    const bool full = _needFull || signature != _lastSignature;
    if (!full && !advert && !_keysShown) {
        for (SceneObject* object : screens) {
            const Box box = layout.Of(*object);
            if (object->GetComponent<NoiseScreen>() != nullptr && noiseDue) {
                dirty = dirty.United(box);
            }
            auto* screen = object->GetComponent<VideoScreen>();
            if (screen == nullptr || screen->source == nullptr) continue;
            auto* output = dynamic_cast<MpvVideoOutput*>(&screen->source->Output());
            if (output == nullptr || !_pictures.Changed(*output)) continue;
            const VideoFrame frame = output->Frame();
            dirty = dirty.United(_pictures.PlaceOf(*output))
                        .United(LetterBox(box, frame.width, frame.height));
        }
        if (progress.w != _progressDrawn.w) {
            dirty = dirty.United({0, progress.y, stage.window.w, progress.h});
        }
    }
    if (!full && dirty.Empty()) {
        if (_captureNext) Capture();
        return;
    }
    const Box area = full ? stage.window : dirty;
    paint.Clip(area);
    const auto [shownScreens, areaCovered] = UncoveredScreens(screens, layout, area);
    if (!areaCovered) paint.Fill(stage.window, _theme.background);
    for (SceneObject* object : shownScreens) DrawObject(*object, context);
    // The menus over a picture: dimmed behind them, so that they can be read.
    if (menus && !screens.empty()) paint.Fill(stage.window, _theme.scrim);
    for (SceneObject* object : rest) DrawObject(*object, context);
    for (SceneObject* object : panels) DrawObject(*object, context);
    DrawSuggestions(context);
    paint.SetOpacity(_opacity);
    const float header = Overlays::Header(paint, stage, hints);
    if (!progress.Empty()) Overlays::Progress(paint, stage, *_playTimeLeft);
    paint.SetOpacity(1);
    _progressDrawn = progress;
    const float below = Overlays::StatusLines(paint, stage, header, statusLines);
    Overlays::Notices(paint, stage, below, notices);
    _advertClose = {};
    if (advert) {
        _advertClose =
            Overlays::Advert(paint, stage, secondsLeft, _input.MouseX(), _input.MouseY());
        context.hits.push_back({nullptr, _advertClose});
    }
    // Over the advert too: the keys that work there.
    if (_keysShown) {
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& line : _input.KeyList(situation)) keys.emplace_back(line.keys, line.what);
        Overlays::Keys(paint, stage, keys);
    }
    paint.Clip({});
    _input.SetHits(std::move(context.hits));
    _texts->EndFrame();
    _pictures.Keep(_media.Videos());

    const SDL_Rect rect{static_cast<int>(std::floor(area.x)), static_cast<int>(std::floor(area.y)),
                        static_cast<int>(std::ceil(area.x + area.w) - std::floor(area.x)),
                        static_cast<int>(std::ceil(area.y + area.h) - std::floor(area.y))};
    SDL_UpdateWindowSurfaceRects(_window, &rect, 1);
    ++_drawn;
    _needFull = false;
    _lastSignature = std::move(signature);
    if (_captureNext) Capture();
}

void Window::Capture() {
    _captureNext = false;
    Image image;
    image.width = _width;
    image.height = _height;
    image.rgb.resize(static_cast<std::size_t>(_width) * _height * 3);
    if (SDL_RenderReadPixels(_renderer, nullptr, SDL_PIXELFORMAT_RGB24, image.rgb.data(),
                             _width * 3) != 0) {
        _notices.Post(std::string("screenshot failed: ") + SDL_GetError());
        return;
    }
    if (!_capturePath.empty()) {
        try {
            WritePng(_capturePath, image);
        } catch (const std::exception& e) {
            _notices.Post(e.what());
        }
    }
    _capture = std::move(image);
}

}  // namespace Engine::Desktop::detail
