#include "engine/desktop/detail/window.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "engine/button.h"
#include "engine/desktop/detail/basics.h"
#include "engine/desktop/detail/mpv_media.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/toggle.h"
#include "engine/video_player.h"
#include "engine/world.h"

#ifndef PLOK_FONT_DIR
#define PLOK_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace Engine::Desktop::detail {

namespace {

// mpv's "rgb0": R, G, B and a spare byte in memory order.
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
constexpr Uint32 RgbxFormat = SDL_PIXELFORMAT_XBGR8888;
#else
constexpr Uint32 RgbxFormat = SDL_PIXELFORMAT_RGBX8888;
#endif

constexpr std::uint64_t TextCacheFrames = 240;

SDL_FRect ToRect(const Window::Box& b) {
    return {b.x, b.y, b.w, b.h};
}

Window::Box Inset(const Window::Box& b, float by) {
    return {b.x + by, b.y + by, std::max(0.0f, b.w - 2 * by), std::max(0.0f, b.h - 2 * by)};
}

// The text without its last UTF-8 character.
std::string DropLastCharacter(std::string text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
        text.pop_back();
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// The text without control characters (line ends of pasted text, ...).
std::string Printable(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) out.push_back(*p);
    }
    return out;
}

// The offsets at which the UTF-8 characters of `text` begin, and its length at the end.
std::vector<std::size_t> CharacterStarts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
}

bool Shown(const SceneObject* object) {
    return object != nullptr && object->ActiveInHierarchy();
}

}  // namespace

Window::Window(const DesktopOptions& options, MpvMediaFactory& media, DesktopAdverts& adverts,
               Notices& notices)
    : _options(options), _media(media), _adverts(adverts), _notices(notices) {
    // Our own handlers end the loop cleanly; SDL's would turn a signal into a window close.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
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
    _window = SDL_CreateWindow(options.windowTitle.c_str(), SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, options.windowWidth, options.windowHeight,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (_window == nullptr) {
        std::string error = SDL_GetError();
        Release();
        throw std::runtime_error("cannot open a window: " + error);
    }
    SDL_SetWindowMinimumSize(_window, 270, 480);
    _renderer = SDL_CreateRenderer(_window, -1, SDL_RENDERER_ACCELERATED);
    if (_renderer == nullptr) _renderer = SDL_CreateRenderer(_window, -1, SDL_RENDERER_SOFTWARE);
    if (_renderer == nullptr || TTF_Init() != 0) {
        std::string error = SDL_GetError();
        Release();
        throw std::runtime_error("cannot draw in the window: " + error);
    }
    SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_BLEND);
    SDL_StopTextInput();
    if (Font(16, false) == nullptr || Font(16, true) == nullptr) {
        Release();
        throw std::runtime_error("cannot open the DejaVu fonts in " PLOK_FONT_DIR
                                 " (Debian package fonts-dejavu-core)");
    }
    for (const Shortcut& shortcut : options.shortcuts) {
        std::string name = shortcut.key;
        const bool ctrl = name.rfind("Ctrl+", 0) == 0;
        if (ctrl) name = name.substr(5);
        const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
        if (key == SDLK_UNKNOWN) continue;
        _bindings.push_back({key, ctrl, shortcut});
    }
}

Window::~Window() {
    Release();
}

void Window::Release() {
    for (auto& [key, text] : _texts) SDL_DestroyTexture(text.texture);
    _texts.clear();
    for (auto& [output, video] : _videos) SDL_DestroyTexture(video.texture);
    _videos.clear();
    if (_noise != nullptr) SDL_DestroyTexture(_noise);
    _noise = nullptr;
    for (auto& [key, font] : _fonts) TTF_CloseFont(font);
    _fonts.clear();
    if (TTF_WasInit()) TTF_Quit();
    if (_renderer != nullptr) SDL_DestroyRenderer(_renderer);
    _renderer = nullptr;
    if (_window != nullptr) SDL_DestroyWindow(_window);
    _window = nullptr;
    // SDL's video stays up for the rest of the process (a later window takes it up again):
    // shutting it down would unload the X libraries it loaded, and leak checkers would then
    // report their caches as lost; it gains nothing at exit.
}

void Window::AllowScreenSaver(bool allowed) {
    if (allowed) {
        SDL_EnableScreenSaver();
    } else {
        SDL_DisableScreenSaver();
    }
}

void Window::SetVSync(bool on) {
    SDL_RenderSetVSync(_renderer, on ? 1 : 0);
}

bool Window::SetClipboard(const std::string& text) {
    return SDL_SetClipboardText(text.c_str()) == 0;
}

void Window::CaptureNextFrame(std::filesystem::path png) {
    _captureNext = true;
    _capturePath = std::move(png);
}

// ---- input ----------------------------------------------------------------------------------

void Window::HandleEvents(Engine& engine, QuitState& quit) {
    const World& world = engine.GetWorld();
    _alive.clear();
    for (SceneObject* object : world.Objects()) _alive.insert(object);
    if (_focus != nullptr && !Alive(_focus)) _focus = nullptr;
    FollowVisibility(world);

    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
            case SDL_QUIT: quit.RequestFromUser(); break;
            case SDL_MOUSEMOTION:
                _mouseX = event.motion.x * _scale;
                _mouseY = event.motion.y * _scale;
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                if (event.button.button != SDL_BUTTON_LEFT) break;
                _mouseX = event.button.x * _scale;
                _mouseY = event.button.y * _scale;
                SceneObject* under = nullptr;
                bool advert = false;
                for (auto hit = _hits.rbegin(); hit != _hits.rend(); ++hit) {
                    if (!hit->box.Contains(_mouseX, _mouseY)) continue;
                    if (hit->object == nullptr) {
                        advert = true;
                        break;
                    }
                    if (!_adverts.Showing() && Alive(hit->object) && Shown(hit->object)) {
                        under = hit->object;
                        break;
                    }
                }
                if (event.type == SDL_MOUSEBUTTONDOWN) {
                    _pressed = under;
                    _pressedAdvert = advert;
                    // A press beside the focused field leaves it, as on a phone.
                    if (under != _focus && _focus != nullptr) Unfocus();
                } else {
                    if (advert && _pressedAdvert) _adverts.Close();
                    if (under != nullptr && under == _pressed) Activate(under);
                    _pressed = nullptr;
                    _pressedAdvert = false;
                }
                break;
            }
            case SDL_KEYDOWN: OnKey(engine, event.key.keysym.sym, event.key.keysym.mod); break;
            case SDL_TEXTINPUT:
                if (!_adverts.Showing()) OnText(event.text.text);
                break;
            default: break;
        }
    }
}

void Window::FollowVisibility(const World& world) {
    if (_focus != nullptr && !Shown(_focus)) Unfocus();
    std::set<const SceneObject*> shownNow;
    SceneObject* appeared = nullptr;
    for (SceneObject* object : world.Objects()) {
        if (object->GetComponent<InputField>() == nullptr || !Shown(object)) continue;
        shownNow.insert(object);
        if (_shownFields.count(object) == 0 && appeared == nullptr) appeared = object;
    }
    _shownFields = std::move(shownNow);
    // A text field that appears takes the keys: the tag can be typed at once.
    if (appeared != nullptr && _focus == nullptr) Focus(appeared);
}

void Window::Activate(SceneObject* object) {
    if (auto* button = object->GetComponent<Button>()) {
        button->Click();
    } else if (auto* toggle = object->GetComponent<Toggle>()) {
        toggle->SetIsOnFromUser(!toggle->isOn);
    } else if (object->GetComponent<InputField>() != nullptr) {
        Focus(object);
    }
}

void Window::Focus(SceneObject* field) {
    if (_focus == field) return;
    Unfocus();
    _focus = field;
    SDL_StartTextInput();
}

void Window::Unfocus() {
    SceneObject* field = std::exchange(_focus, nullptr);
    SDL_StopTextInput();
    if (field == nullptr || !Alive(field)) return;
    if (auto* input = field->GetComponent<InputField>()) input->EndEditFromUser();
}

void Window::OnText(const char* text) {
    if (_focus == nullptr || !Alive(_focus)) return;
    auto* field = _focus->GetComponent<InputField>();
    const std::string added = Printable(text);
    if (field != nullptr && !added.empty()) field->SetTextFromUser(field->text + added);
}

void Window::OnKey(Engine& engine, std::int32_t key, std::uint16_t modifiers) {
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    if (key == SDLK_KP_ENTER) key = SDLK_RETURN;
    if (_adverts.Showing()) {
        if (key == SDLK_ESCAPE || key == SDLK_RETURN || key == SDLK_SPACE) _adverts.Close();
        return;
    }
    const World& world = engine.GetWorld();
    if (_focus != nullptr && Alive(_focus)) {
        auto* field = _focus->GetComponent<InputField>();
        if (key == SDLK_BACKSPACE) {
            if (field != nullptr) field->SetTextFromUser(DropLastCharacter(field->text));
            return;
        }
        if (ctrl && key == SDLK_v) {
            if (char* pasted = SDL_GetClipboardText()) {
                OnText(pasted);
                SDL_free(pasted);
            }
            return;
        }
        if (ctrl && key == SDLK_u) {
            if (field != nullptr) field->SetTextFromUser("");
            return;
        }
        if (key == SDLK_TAB) {
            Unfocus();
            return;
        }
        if (key == SDLK_RETURN || key == SDLK_ESCAPE) {
            Unfocus();  // and then the key's shortcut
        } else if (!ctrl) {
            return;  // the character arrives as text
        }
    } else if (key == SDLK_TAB) {
        for (SceneObject* object : world.Objects()) {
            if (object->GetComponent<InputField>() != nullptr && Shown(object)) {
                Focus(object);
                break;
            }
        }
        return;
    }
    RunShortcut(world, key, ctrl);
}

bool Window::RunShortcut(const World& world, std::int32_t key, bool ctrl) {
    for (const Binding& binding : _bindings) {
        if (binding.key != key || binding.ctrl != ctrl) continue;
        for (const std::string& name : binding.shortcut.controls) {
            SceneObject* object = world.Find(name);
            if (!Shown(object)) continue;
            if (auto* button = object->GetComponent<Button>()) {
                if (!button->interactable) continue;
                button->Click();
                return true;
            }
            if (auto* toggle = object->GetComponent<Toggle>()) {
                toggle->SetIsOnFromUser(!toggle->isOn);
                return true;
            }
        }
    }
    return false;
}

std::string Window::HelpLine(const World& world) const {
    const bool typing = _focus != nullptr;
    std::vector<std::string> parts;
    for (const Binding& binding : _bindings) {
        const std::string& help = binding.shortcut.help;
        if (help.empty()) continue;
        const bool special = binding.key == SDLK_RETURN || binding.key == SDLK_ESCAPE;
        if (typing && !binding.ctrl && !special) continue;
        bool shown = false;
        for (const std::string& name : binding.shortcut.controls)
            shown = shown || Shown(world.Find(name));
        if (shown && std::find(parts.begin(), parts.end(), help) == parts.end())
            parts.push_back(help);
    }
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : "   ") + part;
    return line;
}

// ---- drawing ----------------------------------------------------------------------------------

void Window::Draw(const World& world) {
    ++_frame;
    SDL_GetRendererOutputSize(_renderer, &_width, &_height);
    int windowWidth = 0, windowHeight = 0;
    SDL_GetWindowSize(_window, &windowWidth, &windowHeight);
    _scale = windowWidth > 0 ? static_cast<float>(_width) / windowWidth : 1.0f;

    _alive.clear();
    for (SceneObject* object : world.Objects()) _alive.insert(object);
    _hits.clear();

    SDL_SetRenderDrawColor(_renderer, 16, 18, 24, 255);
    SDL_RenderClear(_renderer);
    std::map<const SceneObject*, Box> boxes;
    // Panels float above the rest: a panel and everything in it are drawn last.
    auto inPanel = [](const SceneObject* object) {
        for (; object != nullptr; object = object->Parent()) {
            if (object->GetComponent<Panel>() != nullptr) return true;
        }
        return false;
    };
    for (bool panels : {false, true}) {
        for (SceneObject* object : world.Objects()) {
            if (!object->ActiveInHierarchy() || inPanel(object) != panels) continue;
            DrawObject(*object, Layout(*object, boxes), world);
        }
    }
    DrawHeader(world);
    DrawNotices();
    if (_adverts.Showing()) DrawAdvert();

    std::erase_if(_texts, [this](auto& entry) {
        if (_frame - entry.second.usedInFrame < TextCacheFrames) return false;
        SDL_DestroyTexture(entry.second.texture);
        return true;
    });
    std::erase_if(_videos, [this](auto& entry) {
        const auto& live = _media.Videos();
        if (std::find(live.begin(), live.end(), entry.first) != live.end()) return false;
        SDL_DestroyTexture(entry.second.texture);
        return true;
    });
    if (_captureNext) Capture();
    SDL_RenderPresent(_renderer);
}

Window::Box Window::Layout(const SceneObject& object,
                           std::map<const SceneObject*, Box>& boxes) const {
    if (auto found = boxes.find(&object); found != boxes.end()) return found->second;
    const Box parent = object.Parent() != nullptr
                           ? Layout(*object.Parent(), boxes)
                           : Box{0, 0, static_cast<float>(_width), static_cast<float>(_height)};
    const Rect& r = object.rect;
    const Box box{parent.x + r.x * parent.w, parent.y + r.y * parent.h, r.width * parent.w,
                  r.height * parent.h};
    boxes[&object] = box;
    return box;
}

void Window::DrawObject(const SceneObject& object, const Box& box, const World& world) {
    auto* self = const_cast<SceneObject*>(&object);
    for (const auto& component : object.Components()) {
        Component* c = component.get();
        if (dynamic_cast<Panel*>(c) != nullptr) {
            const float pad = std::min(box.w, box.h) * 0.05f + 6;
            const Box backdrop{box.x - pad, box.y - pad, box.w + 2 * pad, box.h + 2 * pad};
            FillRounded(backdrop, 16, {30, 34, 44, 245});
            // Takes the presses that land beside its controls, so none reaches what it covers.
            _hits.push_back({self, backdrop});
        } else if (dynamic_cast<VideoPlayer*>(c) != nullptr) {
            // The set itself, seen while neither of its screens is shown.
            Fill(box, {24, 27, 36});
            DrawText("plok", box, static_cast<int>(box.h * 0.16f), true, {44, 49, 62},
                     Align::Centre);
        } else if (dynamic_cast<NoiseScreen*>(c) != nullptr) {
            DrawNoise(box);
        } else if (auto* screen = dynamic_cast<VideoScreen*>(c)) {
            MpvVideoOutput* output = nullptr;
            if (screen->source != nullptr) {
                output = dynamic_cast<MpvVideoOutput*>(&screen->source->Output());
            }
            DrawVideo(output, box, world);
        } else if (auto* text = dynamic_cast<Text*>(c)) {
            if (object.Name() == _options.videoCaption) continue;
            DrawText(text->text, box, static_cast<int>(box.h * 0.5f), false, {235, 236, 242},
                     Align::Centre);
        } else if (auto* button = dynamic_cast<Button*>(c)) {
            bool isDefault = false;
            for (const Binding& b : _bindings) {
                if (b.key != SDLK_RETURN) continue;
                for (const auto& name : b.shortcut.controls) isDefault |= name == object.Name();
            }
            DrawButton(object, button->label, button->interactable, box, isDefault);
            _hits.push_back({self, box});
        } else if (auto* toggle = dynamic_cast<Toggle*>(c)) {
            DrawToggle(object, toggle->label, toggle->isOn, box);
            _hits.push_back({self, box});
        } else if (auto* field = dynamic_cast<InputField*>(c)) {
            DrawField(object, field->text, field->placeholder, box);
            _hits.push_back({self, box});
        }
    }
}

void Window::DrawButton(const SceneObject& object, const std::string& label, bool enabled,
                        const Box& box, bool accent) {
    const bool hover = box.Contains(_mouseX, _mouseY);
    const bool pressed = hover && _pressed == &object;
    Colour fill = accent ? Colour{222, 62, 72} : Colour{54, 62, 80};
    if (hover) fill = accent ? Colour{240, 88, 96} : Colour{72, 82, 106};
    if (pressed) fill = accent ? Colour{186, 46, 56} : Colour{42, 48, 62};
    if (!enabled) fill = {44, 46, 52};
    FillRounded(box, box.h * 0.22f, fill);
    const int size = std::clamp(static_cast<int>(box.h * 0.38f), 11, 34);
    DrawText(label, Inset(box, box.h * 0.12f), size, true,
             enabled ? Colour{248, 248, 252} : Colour{130, 132, 140}, Align::Centre);
}

void Window::DrawToggle(const SceneObject&, const std::string& label, bool on, const Box& box) {
    const bool hover = box.Contains(_mouseX, _mouseY);
    FillRounded(box, box.h * 0.22f, hover ? Colour{44, 50, 64} : Colour{34, 39, 50});
    const float trackH = box.h * 0.56f;
    const float trackW = trackH * 1.8f;
    const Box track{box.x + box.w - trackW - box.h * 0.3f, box.y + (box.h - trackH) / 2, trackW,
                    trackH};
    FillRounded(track, trackH / 2, on ? Colour{222, 62, 72} : Colour{92, 98, 112});
    const float knob = trackH * 0.8f;
    const float knobX = on ? track.x + track.w - knob - trackH * 0.1f : track.x + trackH * 0.1f;
    FillRounded({knobX, track.y + trackH * 0.1f, knob, knob}, knob / 2, {250, 250, 252});
    const int size = std::clamp(static_cast<int>(box.h * 0.4f), 11, 30);
    DrawText(label, {box.x + box.h * 0.35f, box.y, track.x - box.x - box.h * 0.5f, box.h}, size,
             false, {235, 236, 242}, Align::Left);
}

void Window::DrawField(const SceneObject& object, const std::string& text,
                       const std::string& placeholder, const Box& box) {
    const bool focused = _focus == &object;
    if (focused) FillRounded(Inset(box, -3), box.h * 0.22f + 3, {222, 62, 72});
    FillRounded(box, box.h * 0.22f, {244, 245, 250});
    const int size = std::clamp(static_cast<int>(box.h * 0.42f), 11, 34);
    const float pad = box.h * 0.3f;
    const Box inner{box.x + pad, box.y, box.w - 2 * pad, box.h};
    std::string shown = text;
    if (!text.empty()) {
        // While typing, the end of a long text is what matters: cut from the front.
        const auto starts = CharacterStarts(text);
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            int w = 0;
            TTF_SizeUTF8(Font(size, false), text.c_str() + starts[i], &w, nullptr);
            if (w <= inner.w - 4) break;
            shown = "…" + text.substr(starts[i + 1]);
        }
        DrawText(shown, inner, size, false, {20, 22, 30}, Align::Left);
    } else {
        DrawText(placeholder, inner, size, false, {140, 142, 152}, Align::Left);
    }
    if (focused && (_frame / 12) % 2 == 0) {
        int w = 0;
        if (!shown.empty()) TTF_SizeUTF8(Font(size, false), shown.c_str(), &w, nullptr);
        const float caretH = size * 1.2f;
        Fill({inner.x + std::min<float>(w, inner.w - 2) + 1, box.y + (box.h - caretH) / 2, 2,
              caretH},
             {20, 22, 30});
    }
}

void Window::DrawVideo(MpvVideoOutput* output, const Box& box, const World& world) {
    Fill(box, {0, 0, 0});
    if (output == nullptr) return;
    output->SetFitSize(static_cast<int>(box.w), static_cast<int>(box.h));
    const VideoFrame frame = output->Frame();
    VideoTexture& video = _videos[output];
    if (frame.serial != video.serial) {
        video.serial = frame.serial;
        if (frame.pixels != nullptr) {
            if (video.texture == nullptr || video.width != frame.width ||
                video.height != frame.height) {
                if (video.texture != nullptr) SDL_DestroyTexture(video.texture);
                video.texture = SDL_CreateTexture(
                    _renderer, RgbxFormat, SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
                video.width = frame.width;
                video.height = frame.height;
            }
            if (video.texture != nullptr) {
                SDL_UpdateTexture(video.texture, nullptr, frame.pixels,
                                  static_cast<int>(frame.stride));
            }
        }
    }
    Box picture = box;
    if (frame.pixels != nullptr && video.texture != nullptr && video.width > 0 &&
        video.height > 0) {
        const float scale = std::min(box.w / video.width, box.h / video.height);
        picture = {box.x + (box.w - video.width * scale) / 2,
                   box.y + (box.h - video.height * scale) / 2, video.width * scale,
                   video.height * scale};
        const SDL_FRect dst = ToRect(picture);
        SDL_RenderCopyF(_renderer, video.texture, nullptr, &dst);
    }
    if (_options.videoCaption.empty()) return;
    const SceneObject* captionObject = world.Find(_options.videoCaption);
    const Text* caption = captionObject != nullptr ? captionObject->GetComponent<Text>() : nullptr;
    if (caption == nullptr || caption->text.empty()) return;
    const float bandH = std::max(28.0f, box.h * 0.11f);
    const Box band{box.x, box.y + box.h - bandH, box.w, bandH};
    Fill(band, {0, 0, 0, 160});
    DrawText(caption->text, Inset(band, bandH * 0.12f), static_cast<int>(bandH * 0.42f), true,
             {255, 255, 255}, Align::Centre);
}

void Window::DrawNoise(const Box& box) {
    const int w = std::max(16, static_cast<int>(box.w / 3));
    const int h = std::max(16, static_cast<int>(box.h / 3));
    if (_noise == nullptr || w != _noiseWidth || h != _noiseHeight) {
        if (_noise != nullptr) SDL_DestroyTexture(_noise);
        _noise = SDL_CreateTexture(_renderer, RgbxFormat, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (_noise == nullptr) return;
        SDL_SetTextureScaleMode(_noise, SDL_ScaleModeNearest);
        _noiseWidth = w;
        _noiseHeight = h;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(_noise, nullptr, &pixels, &pitch) != 0) return;
    // Snow, a brighter band rolling down the picture, and lines that flicker on their own.
    const int band = static_cast<int>((_frame * 2) % static_cast<std::uint64_t>(h + h / 2)) - h / 4;
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * pitch;
        _noiseState ^= _noiseState << 13;
        _noiseState ^= _noiseState >> 7;
        _noiseState ^= _noiseState << 17;
        const int lineShift = static_cast<int>(_noiseState & 31) - 16;
        const int distance = std::abs(y - band);
        const int boost = distance < h / 10 ? 40 - distance * 400 / h : 0;
        for (int x = 0; x < w; x += 8) {
            _noiseState ^= _noiseState << 13;
            _noiseState ^= _noiseState >> 7;
            _noiseState ^= _noiseState << 17;
            std::uint64_t bits = _noiseState;
            for (int i = 0; i < 8 && x + i < w; ++i, bits >>= 8) {
                const int v =
                    std::clamp(static_cast<int>(bits & 0xFF) * 7 / 8 + lineShift + boost, 0, 255);
                std::uint8_t* p = row + (x + i) * 4;
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
                p[3] = 255;
            }
        }
    }
    SDL_UnlockTexture(_noise);
    const SDL_FRect dst = ToRect(box);
    SDL_RenderCopyF(_renderer, _noise, nullptr, &dst);
}

void Window::DrawHeader(const World& world) {
    const float h = static_cast<float>(_height);
    const float w = static_cast<float>(_width);
    Fill({0, 0, w, h * 0.08f}, {22, 25, 33});
    const float pad = w * 0.04f;
    DrawText("plok channel", {pad, h * 0.006f, w - 2 * pad, h * 0.04f},
             std::max(12, static_cast<int>(h * 0.026f)), true, {240, 240, 246}, Align::Left);
    DrawText(HelpLine(world), {pad, h * 0.046f, w - 2 * pad, h * 0.03f},
             std::max(10, static_cast<int>(h * 0.0155f)), false, {150, 156, 172}, Align::Left);
}

void Window::DrawNotices() {
    std::vector<std::string> notices = _notices.Current();
    if (notices.size() > 2) notices.erase(notices.begin(), notices.end() - 2);
    const float h = static_cast<float>(_height);
    const float w = static_cast<float>(_width);
    float y = h * 0.09f;
    for (const std::string& notice : notices) {
        const Box box{w * 0.05f, y, w * 0.9f, h * 0.04f};
        FillRounded(box, box.h * 0.3f, {0, 0, 0, 210});
        DrawText(notice, Inset(box, box.h * 0.15f), std::max(10, static_cast<int>(h * 0.017f)),
                 false, {255, 255, 255}, Align::Centre);
        y += h * 0.047f;
    }
}

void Window::DrawAdvert() {
    const float h = static_cast<float>(_height);
    const float w = static_cast<float>(_width);
    Fill({0, 0, w, h}, {8, 8, 12});
    const Box card{w * 0.08f, h * 0.2f, w * 0.84f, h * 0.56f};
    FillRounded(card, 24, {250, 196, 61});
    const Colour ink{40, 30, 10};
    DrawText("ADVERTISEMENT", {card.x, card.y + card.h * 0.05f, card.w, card.h * 0.06f},
             static_cast<int>(card.h * 0.035f), true, ink, Align::Centre);
    DrawText("plok premium", {card.x, card.y + card.h * 0.25f, card.w, card.h * 0.14f},
             static_cast<int>(card.h * 0.09f), true, ink, Align::Centre);
    DrawText("Every clip, no breaks.", {card.x, card.y + card.h * 0.42f, card.w, card.h * 0.08f},
             static_cast<int>(card.h * 0.045f), false, ink, Align::Centre);
    const Box close{card.x + card.w * 0.25f, card.y + card.h * 0.76f, card.w * 0.5f,
                    card.h * 0.13f};
    const int left = _adverts.SecondsLeft();
    if (left > 0) {
        DrawText("Close in " + std::to_string(left), close, static_cast<int>(close.h * 0.4f), false,
                 ink, Align::Centre);
        return;
    }
    FillRounded(close, close.h * 0.25f,
                close.Contains(_mouseX, _mouseY) ? Colour{70, 55, 20} : ink);
    DrawText("Close", close, static_cast<int>(close.h * 0.42f), true, {255, 255, 255},
             Align::Centre);
    _hits.push_back({nullptr, close});
}

void Window::Fill(const Box& box, Colour c) {
    SDL_SetRenderDrawColor(_renderer, c.r, c.g, c.b, c.a);
    const SDL_FRect rect = ToRect(box);
    SDL_RenderFillRectF(_renderer, &rect);
}

void Window::FillRounded(const Box& box, float radius, Colour c) {
    radius = std::min({radius, box.w / 2, box.h / 2});
    SDL_SetRenderDrawColor(_renderer, c.r, c.g, c.b, c.a);
    const SDL_FRect middle{box.x, box.y + radius, box.w, box.h - 2 * radius};
    SDL_RenderFillRectF(_renderer, &middle);
    // The rounded ends, one pixel row at a time.
    const int rows = static_cast<int>(std::ceil(radius));
    for (int i = 0; i < rows; ++i) {
        const float dy = radius - i - 0.5f;
        const float inset = radius - std::sqrt(std::max(0.0f, radius * radius - dy * dy));
        const float rowH = std::min(1.0f, radius - i);
        const SDL_FRect top{box.x + inset, box.y + i, box.w - 2 * inset, rowH};
        const SDL_FRect bottom{box.x + inset, box.y + box.h - i - rowH, box.w - 2 * inset, rowH};
        SDL_RenderFillRectF(_renderer, &top);
        SDL_RenderFillRectF(_renderer, &bottom);
    }
}

TTF_Font* Window::Font(int size, bool bold) {
    size = std::clamp(size, 6, 200);
    const int key = size * 2 + (bold ? 1 : 0);
    if (auto found = _fonts.find(key); found != _fonts.end()) return found->second;
    const std::string path =
        std::string(PLOK_FONT_DIR) + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
    TTF_Font* font = TTF_OpenFont(path.c_str(), size);
    if (font != nullptr) _fonts[key] = font;
    return font;
}

Window::CachedText* Window::RenderedText(const std::string& text, int size, bool bold, Colour c) {
    std::string key = std::to_string(size) + (bold ? "b" : "r") + std::to_string(c.r) + "," +
                      std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a) +
                      ":" + text;
    if (auto found = _texts.find(key); found != _texts.end()) {
        found->second.usedInFrame = _frame;
        return &found->second;
    }
    TTF_Font* font = Font(size, bold);
    if (font == nullptr) return nullptr;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), {c.r, c.g, c.b, c.a});
    if (surface == nullptr) return nullptr;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(_renderer, surface);
    CachedText entry{texture, surface->w, surface->h, _frame};
    SDL_FreeSurface(surface);
    if (texture == nullptr) return nullptr;
    return &(_texts[key] = entry);
}

void Window::DrawText(const std::string& text, const Box& box, int size, bool bold, Colour colour,
                      Align align) {
    if (text.empty() || box.w <= 1 || box.h <= 1) return;
    size = std::max(6, std::min(size, static_cast<int>(box.h * 0.9f)));
    // Shrink a little first, then cut with an ellipsis.
    std::string shown = text;
    int width = 0;
    const int smallest = std::max(6, size * 3 / 4);
    for (; size > smallest; --size) {
        TTF_SizeUTF8(Font(size, bold), text.c_str(), &width, nullptr);
        if (width <= box.w) break;
    }
    TTF_SizeUTF8(Font(size, bold), shown.c_str(), &width, nullptr);
    if (width > box.w) {
        const auto starts = CharacterStarts(text);
        for (std::size_t n = starts.size() - 1; n > 0; --n) {
            shown = text.substr(0, starts[n - 1]) + "…";
            TTF_SizeUTF8(Font(size, bold), shown.c_str(), &width, nullptr);
            if (width <= box.w) break;
        }
    }
    CachedText* rendered = RenderedText(shown, size, bold, colour);
    if (rendered == nullptr) return;
    const float x = align == Align::Centre ? box.x + (box.w - rendered->width) / 2 : box.x;
    const SDL_FRect dst{x, box.y + (box.h - rendered->height) / 2,
                        static_cast<float>(rendered->width), static_cast<float>(rendered->height)};
    SDL_RenderCopyF(_renderer, rendered->texture, nullptr, &dst);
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
