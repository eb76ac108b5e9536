#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/desktop/desktop_platform.h"
#include "engine/desktop/detail/geometry.h"

namespace Engine {
class InputField;
class SceneObject;
class World;
}  // namespace Engine

namespace Engine::Desktop::detail {

// A key as the window names it ("T", "Space", "Return", "Escape", "Backspace", "Tab", "F11",
// "Right", "Home", "Delete", "?", "AudioPlay"), with Ctrl and Shift held or not.
struct KeyPress {
    std::string name;
    bool ctrl = false;
    bool shift = false;
};

// The most suggestions of a text field that are shown (and can be taken) at once.
constexpr std::size_t ShownSuggestions = 8;

// What input asks of the window itself rather than of a control.
enum class WindowRequest { ToggleFullscreen, LeaveFullscreen, ToggleKeys, CloseKeys, CloseAdvert };

// Maps the user's keys, text and mouse onto the shown controls: the text field's editing, the
// keyboard's focus over the controls, shortcuts, presses on the controls where the window last
// drew them, the top line of keys and the list of every key. Knows no SDL: the window
// translates its events into these calls. Main thread only.
class InputRouter {
public:
    using Clock = std::chrono::steady_clock;

    // Where a control went in the last drawn frame: a null object is the advert's close button;
    // `item` is the row of a text field's suggestions (-1: the control itself).
    struct Hit {
        SceneObject* object = nullptr;
        Box box;
        int item = -1;
    };
    // What the window shows, as far as input cares.
    struct Situation {
        bool fullscreen = false;
        bool keysShown = false;
        bool advertShowing = false;
        bool overlayHidden = false;  // the faded overlay's controls take no presses
    };
    // A line of the list of every key: the keys ("Q, Ctrl+Q") and what they do.
    struct KeyHelp {
        std::string keys;
        std::string what;
        friend bool operator==(const KeyHelp&, const KeyHelp&) = default;
    };

    // `overlayControls` name the controls that fade with the overlay; `clipboard` gives the text
    // that Ctrl+V pastes into a text field.
    InputRouter(std::vector<Shortcut> shortcuts, std::set<std::string> overlayControls,
                std::function<std::string()> clipboard = {});

    // First in every frame's input: forgets controls that have gone. Every input call below also
    // follows what the scene did meanwhile: a field that was hidden loses the keys, one that has
    // just appeared takes them at once (also within the frame in which a key opened it), and the
    // keyboard's focus moves off a control that went.
    void BeginFrame(const World& world);
    void SetHits(std::vector<Hit> hits) { _hits = std::move(hits); }
    const std::vector<Hit>& Hits() const noexcept { return _hits; }

    // True when the key is a character for the focused text field: its text follows (Text), and
    // a window whose system dropped that text (it arrived before the field took the keys) may
    // hand in the key's own character instead.
    bool Key(const KeyPress& key, const Situation& situation, Clock::time_point now);
    void Text(const std::string& utf8, const Situation& situation, Clock::time_point now);
    // Steps of the mouse wheel, away from the user positive.
    void Wheel(int steps, const Situation& situation, Clock::time_point now);
    void MouseMove(float x, float y, Clock::time_point now);
    // `clicks` is 2 for the second press of a double-click.
    void MouseButton(bool down, float x, float y, int clicks, const Situation& situation,
                     Clock::time_point now);

    std::vector<WindowRequest> TakeRequests() { return std::exchange(_requests, {}); }

    // The text field that takes the keys, and where in its text (a byte offset) they go.
    SceneObject* Focus() const noexcept { return _focus; }
    std::size_t Caret() const noexcept { return _caret; }
    // The row of the focused field's suggestions that Enter takes (-1: none), and whether they
    // are shown at all (Escape puts them away until the text changes).
    int Highlight() const noexcept { return _highlight; }
    bool SuggestionsShown() const;
    // The control that Enter presses, drawn with a ring once the keyboard has moved it.
    SceneObject* KeyboardFocus() const noexcept { return _keyboard ? _navFocus : nullptr; }
    SceneObject* Pressed() const noexcept { return _pressed; }
    bool AdvertPressed() const noexcept { return _pressedAdvert; }
    float MouseX() const noexcept { return _mouseX; }
    float MouseY() const noexcept { return _mouseY; }
    // The last key, text or mouse movement: the overlay shows for a while after it.
    Clock::time_point LastInput() const noexcept { return _lastInput; }
    bool IsOverlayControl(const SceneObject& object) const;

    // "? keys", "T Tag", ...: the top line's entries for the screen shown now, most needed first.
    std::vector<std::string> HintEntries(const Situation& situation) const;
    // The same on one line, three spaces between them.
    std::string HelpLine(const Situation& situation) const;
    std::string HelpLine() const { return HelpLine(Situation{}); }
    // Every key that works now, with what it does, keys that do the same on one line.
    std::vector<KeyHelp> KeyList(const Situation& situation) const;

private:
    struct Binding {
        std::string key;  // upper case, without "Ctrl+"
        bool ctrl = false;
        Shortcut shortcut;
    };

    bool Alive(const SceneObject* object) const { return _alive.count(object) != 0; }
    bool Typing() const;
    InputField* FocusedField() const;
    bool ScreenShown() const;
    bool Available(const Binding& binding) const;
    SceneObject* ControlOf(const Binding& binding) const;
    bool RunShortcut(const std::string& key, bool ctrl, bool overAdvert);
    bool TypingKey(const std::string& name, bool ctrl);
    void Activate(SceneObject* object);
    void Focus(SceneObject* field);
    void Unfocus();
    void Follow();
    void TypeInto(const std::string& utf8);
    void Edit(std::string text, std::size_t caret);
    void Choose(int item);
    bool Focusable(const SceneObject* object) const;
    std::vector<SceneObject*> Focusables() const;
    void MoveFocus(int by, bool wrap);
    void SetKeyboardFocus(SceneObject* object);
    SceneObject* DefaultControl() const;
    const Hit* Under(float x, float y, const Situation& situation) const;

    std::vector<Binding> _bindings;
    std::set<std::string> _overlayControls;
    std::function<std::string()> _clipboard;
    const World* _world = nullptr;
    std::vector<Hit> _hits;
    std::set<const SceneObject*> _alive;
    std::set<const SceneObject*> _shownFields;
    SceneObject* _focus = nullptr;
    std::size_t _caret = 0;
    std::string _caretText;  // the field's text as the caret was last placed in it
    int _highlight = -1;
    bool _suggestionsPutAway = false;
    SceneObject* _navFocus = nullptr;
    bool _keyboard = false;  // the focus was last moved by keys: it shows, and follows menus
    SceneObject* _pressed = nullptr;
    int _pressedItem = -1;
    bool _pressedAdvert = false;
    float _mouseX = -1, _mouseY = -1;
    Clock::time_point _lastInput{};
    std::vector<WindowRequest> _requests;
};

// "T" for "t", "Ctrl+R" kept; SDL's key names in the case the window uses.
std::string KeyName(std::string name);
// The keyboard's media keys, by SDL's names: "AudioPlay", "AudioNext", "AudioStop", ...
bool IsMediaKey(const std::string& name);
// A key as people read it: "Enter", "Esc", "→", "Play/Pause key", "Ctrl+Q".
std::string KeyLabel(const std::string& name, bool ctrl = false);

}  // namespace Engine::Desktop::detail
