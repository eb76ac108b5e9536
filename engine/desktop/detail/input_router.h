#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/desktop/desktop_platform.h"
#include "engine/desktop/detail/geometry.h"

namespace Engine {
class SceneObject;
class World;
}  // namespace Engine

namespace Engine::Desktop::detail {

// A key as the window names it ("T", "Space", "Return", "Escape", "Backspace", "Tab", "F11",
// "Right", "?", "AudioPlay"), with Ctrl held or not.
struct KeyPress {
    std::string name;
    bool ctrl = false;
};

// What input asks of the window itself rather than of a control.
enum class WindowRequest { ToggleFullscreen, LeaveFullscreen, ToggleKeys, CloseKeys, CloseAdvert };

// Maps the user's keys, text and mouse onto the shown controls: focus, shortcuts, presses on the
// controls where the window last drew them, the help line. Knows no SDL: the window translates
// its events into these calls. Main thread only.
class InputRouter {
public:
    using Clock = std::chrono::steady_clock;

    // Where a control went in the last drawn frame; a null object is the advert's close button.
    struct Hit {
        SceneObject* object = nullptr;
        Box box;
    };
    // What the window shows, as far as input cares.
    struct Situation {
        bool fullscreen = false;
        bool keysShown = false;
        bool advertShowing = false;
        bool overlayHidden = false;  // the faded overlay's controls take no presses
    };

    // `overlayControls` name the controls that fade with the overlay; `clipboard` gives the text
    // that Ctrl+V pastes into a text field.
    InputRouter(std::vector<Shortcut> shortcuts, std::set<std::string> overlayControls,
                std::function<std::string()> clipboard = {});

    // First in every frame's input: forgets controls that have gone, leaves a field that was
    // hidden, and gives the focus to a text field that has just appeared.
    void BeginFrame(const World& world);
    void SetHits(std::vector<Hit> hits) { _hits = std::move(hits); }
    const std::vector<Hit>& Hits() const noexcept { return _hits; }

    void Key(const KeyPress& key, const Situation& situation, Clock::time_point now);
    void Text(const std::string& utf8, const Situation& situation, Clock::time_point now);
    void MouseMove(float x, float y, Clock::time_point now);
    // `clicks` is 2 for the second press of a double-click.
    void MouseButton(bool down, float x, float y, int clicks, const Situation& situation,
                     Clock::time_point now);

    std::vector<WindowRequest> TakeRequests() { return std::exchange(_requests, {}); }

    SceneObject* Focus() const noexcept { return _focus; }
    SceneObject* Pressed() const noexcept { return _pressed; }
    bool AdvertPressed() const noexcept { return _pressedAdvert; }
    float MouseX() const noexcept { return _mouseX; }
    float MouseY() const noexcept { return _mouseY; }
    // The last key, text or mouse movement: the overlay shows for a while after it.
    Clock::time_point LastInput() const noexcept { return _lastInput; }
    bool IsOverlayControl(const SceneObject& object) const;

    // "T tag   F fresh ...": the keys that work on the screen shown now.
    std::string HelpLine() const;
    // Every key that works now, with what it does, for the keys overlay.
    std::vector<std::pair<std::string, std::string>> KeyList() const;

private:
    struct Binding {
        std::string key;  // upper case, without "Ctrl+"
        bool ctrl = false;
        Shortcut shortcut;
    };

    bool Alive(const SceneObject* object) const { return _alive.count(object) != 0; }
    bool Typing() const;
    bool ScreenShown() const;
    bool Available(const Binding& binding) const;
    bool RunShortcut(const std::string& key, bool ctrl);
    bool BuiltIn(const KeyPress& key, const Situation& situation, bool afterShortcuts);
    void Activate(SceneObject* object);
    void Focus(SceneObject* field);
    void Unfocus();
    void TypeInto(const std::string& utf8);
    SceneObject* Under(float x, float y, const Situation& situation, bool& advert) const;

    std::vector<Binding> _bindings;
    std::set<std::string> _overlayControls;
    std::function<std::string()> _clipboard;
    const World* _world = nullptr;
    std::vector<Hit> _hits;
    std::set<const SceneObject*> _alive;
    std::set<const SceneObject*> _shownFields;
    SceneObject* _focus = nullptr;
    SceneObject* _pressed = nullptr;
    bool _pressedAdvert = false;
    float _mouseX = -1, _mouseY = -1;
    Clock::time_point _lastInput{};
    std::vector<WindowRequest> _requests;
};

// "T" for "t", "Ctrl+R" kept; SDL's key names in the case the window uses.
std::string KeyName(std::string name);
// The keyboard's media keys, by SDL's names: "AudioPlay", "AudioNext", "AudioStop", ...
bool IsMediaKey(const std::string& name);

}  // namespace Engine::Desktop::detail
