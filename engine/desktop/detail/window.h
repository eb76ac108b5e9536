#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/desktop/desktop_platform.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace Engine {
class Engine;
class SceneObject;
class World;
}  // namespace Engine

namespace Engine::Desktop::detail {

class DesktopAdverts;
class MpvMediaFactory;
class MpvVideoOutput;
class Notices;
class QuitState;

// The SDL window and our retained widgets. Each frame, Draw lays the shown UI elements out by
// their rect hints and remembers where each control went; HandleEvents maps the user's mouse,
// keys and text of the next frame onto those controls. Main thread only.
class Window {
public:
    struct Box {
        float x = 0, y = 0, w = 0, h = 0;
        bool Contains(float px, float py) const {
            return px >= x && py >= y && px < x + w && py < y + h;
        }
    };

    Window(const DesktopOptions& options, MpvMediaFactory& media, DesktopAdverts& adverts,
           Notices& notices);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void HandleEvents(Engine& engine, QuitState& quit);
    void Draw(const World& world);

    void AllowScreenSaver(bool allowed);
    void SetVSync(bool on);
    bool SetClipboard(const std::string& text);

    void CaptureNextFrame(std::filesystem::path png);
    const std::optional<Image>& LastCapture() const noexcept { return _capture; }

private:
    struct Hit {
        SceneObject* object = nullptr;  // null: the advert's close button
        Box box;
    };
    struct Binding {
        std::int32_t key = 0;
        bool ctrl = false;
        Shortcut shortcut;
    };
    struct CachedText {
        SDL_Texture* texture = nullptr;
        int width = 0;
        int height = 0;
        std::uint64_t usedInFrame = 0;
    };
    struct VideoTexture {
        SDL_Texture* texture = nullptr;
        int width = 0;
        int height = 0;
        std::uint64_t serial = 0;
    };
    struct Colour {
        std::uint8_t r, g, b, a = 255;
    };
    enum class Align { Left, Centre };

    // Input.
    void OnKey(Engine& engine, std::int32_t key, std::uint16_t modifiers);
    void OnText(const char* text);
    void Activate(SceneObject* object);
    bool RunShortcut(const World& world, std::int32_t key, bool ctrl);
    void Focus(SceneObject* field);
    void Unfocus();
    bool Alive(const SceneObject* object) const { return _alive.count(object) != 0; }
    void FollowVisibility(const World& world);

    // Drawing.
    Box Layout(const SceneObject& object, std::map<const SceneObject*, Box>& boxes) const;
    void DrawObject(const SceneObject& object, const Box& box, const World& world);
    void DrawButton(const SceneObject& object, const std::string& label, bool enabled,
                    const Box& box, bool accent);
    void DrawToggle(const SceneObject& object, const std::string& label, bool on, const Box& box);
    void DrawField(const SceneObject& object, const std::string& text,
                   const std::string& placeholder, const Box& box);
    void DrawVideo(MpvVideoOutput* output, const Box& box, const World& world);
    void DrawNoise(const Box& box);
    void DrawHeader(const World& world);
    void DrawNotices();
    void DrawAdvert();
    void Fill(const Box& box, Colour colour);
    void FillRounded(const Box& box, float radius, Colour colour);
    // Draws `text` inside `box`, shrunk or cut with an ellipsis to fit its width.
    void DrawText(const std::string& text, const Box& box, int size, bool bold, Colour colour,
                  Align align);
    CachedText* RenderedText(const std::string& text, int size, bool bold, Colour colour);
    TTF_Font* Font(int size, bool bold);
    std::string HelpLine(const World& world) const;
    void Capture();
    void Release();

    DesktopOptions _options;
    MpvMediaFactory& _media;
    DesktopAdverts& _adverts;
    Notices& _notices;
    SDL_Window* _window = nullptr;
    SDL_Renderer* _renderer = nullptr;
    std::vector<Binding> _bindings;

    std::map<int, TTF_Font*> _fonts;  // size * 2 + bold
    std::map<std::string, CachedText> _texts;
    std::map<const MpvVideoOutput*, VideoTexture> _videos;
    SDL_Texture* _noise = nullptr;
    int _noiseWidth = 0;
    int _noiseHeight = 0;
    std::uint64_t _noiseState = 0x9E3779B97F4A7C15ull;

    int _width = 0;  // of the drawing surface, in pixels
    int _height = 0;
    float _scale = 1;  // drawing pixels per window coordinate
    std::uint64_t _frame = 0;
    std::vector<Hit> _hits;  // of the last frame, in drawing order
    std::set<const SceneObject*> _alive;
    std::set<const SceneObject*> _shownFields;
    SceneObject* _focus = nullptr;
    SceneObject* _pressed = nullptr;
    bool _pressedAdvert = false;
    float _mouseX = -1, _mouseY = -1;

    bool _captureNext = false;
    std::filesystem::path _capturePath;
    std::optional<Image> _capture;
};

}  // namespace Engine::Desktop::detail
