#include "engine/desktop/detail/window.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
    _window = SDL_CreateWindow(_options.windowTitle.c_str(), SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (_window == nullptr) {
        std::string error = SDL_GetError();
        Release();
        throw std::runtime_error("cannot open a window: " + error);
    }
    SDL_SetWindowMinimumSize(_window, SmallestWidth, SmallestHeight);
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
    // The pixel format the surface takes without conversion, for mpv to render into.
    const bool bgr = surface->format->Rmask == 0x00FF0000 && surface->format->BytesPerPixel == 4;
    for (MpvVideoOutput* video : _media.Videos()) video->SetPixelFormat(bgr ? "bgr0" : "rgb0");
    _media.SetPixelFormat(bgr ? "bgr0" : "rgb0");
    _needFull = true;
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
}

void Window::Raise() {
    if ((SDL_GetWindowFlags(_window) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(_window);
    SDL_RaiseWindow(_window);
}

void Window::CaptureNextFrame(std::filesystem::path png) {
    _captureNext = true;
    _capturePath = std::move(png);
}

std::optional<ControlBox> Window::HitBox(const std::string& name) const {
    for (auto hit = _input.Hits().rbegin(); hit != _input.Hits().rend(); ++hit) {
        if (hit->object == nullptr || hit->object->Name() != name) continue;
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
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        const auto now = Clock::now();
        const InputRouter::Situation situation = CurrentSituation();
        switch (event.type) {
            case SDL_QUIT: quit.RequestFromUser(); break;
            case SDL_WINDOWEVENT:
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
                _input.MouseButton(event.type == SDL_MOUSEBUTTONDOWN,
                                   static_cast<float>(event.button.x) * _scale,
                                   static_cast<float>(event.button.y) * _scale, event.button.clicks,
                                   situation, now);
                break;
            case SDL_KEYDOWN: _input.Key(Translate(event.key.keysym), situation, now); break;
            case SDL_TEXTINPUT: _input.Text(event.text.text, situation, now); break;
            default: break;
        }
        ApplyRequests();
    }
    // The system's text input (and its composition of accented letters) while a field has focus.
    const bool typing = _input.Focus() != nullptr;
    if (typing != (SDL_IsTextInputActive() == SDL_TRUE)) {
        if (typing) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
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
        context.caretOn =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() /
                500 % 2 ==
            0;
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
    const std::string help = _input.HelpLine();
    const int secondsLeft = advert ? _adverts.SecondsLeft() : 0;

    // Everything a drawing shows but the moving pictures: when it is as it was, only those are
    // drawn again, and only where they are.
    std::string signature = std::to_string(_width) + "x" + std::to_string(_height) +
                            (_fullscreen ? "F" : "w") + (_keysShown ? "K" : "-") +
                            std::to_string(std::lround(_opacity * 20)) + "|" + help + "|";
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
    paint.SetOpacity(_opacity);
    Overlays::Header(paint, stage, help);
    paint.SetOpacity(1);
    const float below = Overlays::StatusLines(paint, stage, statusLines);
    Overlays::Notices(paint, stage, below, notices);
    if (_keysShown) Overlays::Keys(paint, stage, _input.KeyList());
    _advertClose = {};
    if (advert) {
        _advertClose =
            Overlays::Advert(paint, stage, secondsLeft, _input.MouseX(), _input.MouseY());
        context.hits.push_back({nullptr, _advertClose});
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
