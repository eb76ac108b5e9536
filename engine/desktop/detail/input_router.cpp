/*
 * Turns keys, typed text, the wheel and the mouse into presses of the engine's controls, edits of
 * the focused text field and requests to the window, which are collected in a list. BeginFrame
 * must run first in a frame, because the router keeps plain pointers to scene objects between
 * frames and drops the dead ones there. Follow then brings the focus, caret and suggestions in
 * line with what is shown; the input handlers call it too, since an action can change the scene. A
 * key passes through layers: key list, full screen, advert, text field, focus movement and last
 * the shortcuts. The hint line and the key list are worked out from the same bindings and
 * conditions, so a change to the key order must be made there as well.
 */
#include "engine/desktop/detail/input_router.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

#include "engine/button.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/toggle.h"
#include "engine/world.h"

namespace Engine::Desktop::detail {

namespace {

bool Shown(const SceneObject* object) {
    // Null counts as not shown, so the result of a lookup by name can be passed in directly.
    return object != nullptr && object->ActiveInHierarchy();
}

bool Continuation(char c) {
    // In UTF-8 every byte of a character after its first has the form 10xxxxxx: "é" is C3 A9, and
    // A9 masked with C0 gives 80.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the UTF-8 character before (after) `at` begins (ends).
std::size_t Before(const std::string& text, std::size_t at) {
    if (at == 0) return 0;
    // In "aé" (61 C3 A9) from 3, it steps to 2, a continuation byte, and on to 1, where the
    // character begins. Carets are byte offsets, so stopping at 2 would let an edit cut the
    // character in two.
    do {
        --at;
    } while (at > 0 && Continuation(text[at]));
    return at;
}

std::size_t After(const std::string& text, std::size_t at) {
    // At or past the end the answer is the size, so a caret that is too large comes back into
    // range.
    if (at >= text.size()) return text.size();
    do {
        ++at;
    } while (at < text.size() && Continuation(text[at]));
    return at;
}

// Words are what lies between spaces, as a single-line field has them.
std::size_t WordBefore(const std::string& text, std::size_t at) {
    while (at > 0 && text[at - 1] == ' ') --at;
    while (at > 0 && text[at - 1] != ' ') at = Before(text, at);
    // In "ab  cd" this gives 4 from 6, and from 4 it passes both spaces and gives 0.
    return at;
}

// Passes the spaces first and then the word: in "ab  cd" it goes from 2 over 4 to 6.
std::size_t WordAfter(const std::string& text, std::size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    while (at < text.size() && text[at] != ' ') at = After(text, at);
    return at;
}

std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !Continuation(c); }));
}

// The text without control characters (line ends of pasted text, ...), at most `most`
// characters of it.
std::string Printable(const std::string& text, std::size_t most) {
    std::string out;
    std::size_t characters = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        // Only the first byte of a character is counted, and the limit is tested there, so the
        // last character admitted keeps all its bytes. With a limit of 1, "éa" gives "é". Control
        // characters are skipped above and use up none of the limit.
        if (!Continuation(ch) && characters++ == most) break;
        out.push_back(ch);
    }
    return out;
}

bool Clickable(const SceneObject* object) {
    if (!Shown(object)) return false;
    // On an object with both components the button alone decides, and a disabled button is not
    // clickable.
    if (auto* button = object->GetComponent<Button>()) return button->interactable;
    return object->GetComponent<Toggle>() != nullptr;
}

std::string LabelOf(const SceneObject* object) {
    // A shortcut that runs an action may have no control, so null is an ordinary input here.
    if (object == nullptr) return {};
    if (auto* button = object->GetComponent<Button>()) return button->label;
    if (auto* toggle = object->GetComponent<Toggle>()) return toggle->label;
    return {};
}

// Where an object sits in the column, as fractions of it.
Rect Placed(const SceneObject& object) {
    Rect r = object.rect;
    for (const SceneObject* parent = object.Parent(); parent != nullptr;
         parent = parent->Parent()) {
        const Rect& p = parent->rect;
        // Each rectangle is in fractions of its parent, so every step up scales and shifts it: x
        // 0.5 and width 0.5 inside a parent at x 0.2 with width 0.4 become x 0.4 and width 0.2.
        r = {p.x + r.x * p.width, p.y + r.y * p.height, r.width * p.width, r.height * p.height};
    }
    return r;
}

// The panel that groups the object's controls, else the object itself.
const SceneObject& GroupOf(const SceneObject& object) {
    // The search starts at the object, so a panel is its own group, and the nearest panel wins
    // over those further up.
    for (const SceneObject* o = &object; o != nullptr; o = o->Parent()) {
        if (o->GetComponent<Panel>() != nullptr) return *o;
    }
    return object;
}

// "KEY what" into its two halves.
std::pair<std::string, std::string> Halves(const std::string& help) {
    const auto space = help.find(' ');
    // An empty second half tells the callers to use the label of the control instead.
    if (space == std::string::npos) return {help, {}};
    return {help.substr(0, space), help.substr(space + 1)};
}

}  // namespace

bool IsMediaKey(const std::string& name) {
    return name.rfind("Audio", 0) == 0;
}

std::string KeyName(std::string name) {
    // Bindings and key presses both pass through here, so "f" and "F" meet. Longer names such as
    // "Return" stay as they are and must match exactly.
    if (name.size() == 1) {
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return name;
}

std::string KeyLabel(const std::string& name, bool ctrl) {
    static const std::map<std::string, std::string> labels = {
        {"Return", "Enter"},
        {"Escape", "Esc"},
        {"Right", "→"},
        {"Left", "←"},
        {"Up", "↑"},
        {"Down", "↓"},
        {"AudioPlay", "Play/Pause key"},
        {"AudioNext", "Next key"},
        {"AudioPrev", "Previous key"},
        {"AudioStop", "Stop key"},
        {"WheelUp", "Wheel ↑"},
        {"WheelDown", "Wheel ↓"},
    };
    const auto found = labels.find(name);
    const std::string label = found != labels.end() ? found->second : name;
    return ctrl ? "Ctrl+" + label : label;
}

InputRouter::InputRouter(std::vector<Shortcut> shortcuts, std::set<std::string> overlayControls,
                         std::function<std::string()> clipboard)
    : _overlayControls(std::move(overlayControls)), _clipboard(std::move(clipboard)) {
    // The order of the shortcuts is kept and has meaning: of several on one key, the first that
    // can work is the one that runs.
    for (Shortcut& shortcut : shortcuts) {
        std::string name = shortcut.key;
        const bool ctrl = name.rfind("Ctrl+", 0) == 0;
        if (ctrl) name = name.substr(5);
        // Neither an empty key nor "Ctrl+" alone makes a binding.
        if (name.empty()) continue;
        _bindings.push_back({KeyName(name), ctrl, std::move(shortcut)});
    }
}

void InputRouter::BeginFrame(const World& world) {
    _world = &world;
    // The set is built anew from the world before any kept pointer is tested against it.
    _alive.clear();
    for (SceneObject* object : world.Objects()) _alive.insert(object);
    // Set to null directly rather than through Unfocus, which would call into the object that no
    // longer exists.
    if (_focus != nullptr && !Alive(_focus)) _focus = nullptr;
    if (_navFocus != nullptr && !Alive(_navFocus)) _navFocus = nullptr;
    if (_pressed != nullptr && !Alive(_pressed)) _pressed = nullptr;
    // A hit without an object is the advert's close button; it belongs to no scene object and
    // stays.
    std::erase_if(_hits,
                  [this](const Hit& hit) { return hit.object != nullptr && !Alive(hit.object); });
    std::erase_if(_shownFields, [this](const SceneObject* field) { return !Alive(field); });
    Follow();
}

void InputRouter::Follow() {
    if (_world == nullptr) return;
    // A field that was hidden while it had the keys ends its edit like one the user left.
    if (_focus != nullptr && !Shown(_focus)) Unfocus();
    std::set<const SceneObject*> shownNow;
    SceneObject* appeared = nullptr;
    for (SceneObject* object : _world->Objects()) {
        if (object->GetComponent<InputField>() == nullptr || !Shown(object)) continue;
        shownNow.insert(object);
        // Compared with the fields shown at the last call, so a field is new only once. If several
        // appear together, the first in the world's order is taken; one that appears while another
        // has the keys does not get them later either.
        if (_shownFields.count(object) == 0 && appeared == nullptr) appeared = object;
    }
    _shownFields = std::move(shownNow);
    // A text field that appears takes the keys: the tag can be typed at once.
    if (appeared != nullptr && _focus == nullptr) Focus(appeared);
    if (InputField* field = FocusedField()) {
        // Changed by someone else (a suggestion taken, the program): the caret goes to its end.
        if (field->text != _caretText) {
            _caretText = field->text;
            _caret = _caretText.size();
            _highlight = -1;
            _suggestionsPutAway = false;
        }
        _caret = std::min(_caret, field->text.size());
        const int rows = static_cast<int>(std::min(field->suggestions.size(), ShownSuggestions));
        // When the list shrinks, the highlight moves up to its last row: row 4 with three rows
        // left becomes 2, and with none left it becomes -1, no highlight.
        if (_highlight >= rows) _highlight = rows - 1;
    }
    if (_navFocus != nullptr && !Focusable(_navFocus)) {
        _navFocus = nullptr;
        // The menu that the focus was on has gone: the keyboard goes on in the one shown now.
        if (_keyboard) SetKeyboardFocus(DefaultControl());
    }
}

bool InputRouter::IsOverlayControl(const SceneObject& object) const {
    return _overlayControls.count(object.Name()) != 0;
}

bool InputRouter::Typing() const {
    return _focus != nullptr;
}

InputField* InputRouter::FocusedField() const {
    return _focus != nullptr ? _focus->GetComponent<InputField>() : nullptr;
}

bool InputRouter::SuggestionsShown() const {
    const InputField* field = FocusedField();
    return field != nullptr && !field->suggestions.empty() && !_suggestionsPutAway;
}

bool InputRouter::ScreenShown() const {
    if (_world == nullptr) return false;
    for (SceneObject* object : _world->Objects()) {
        if (!Shown(object)) continue;
        if (object->GetComponent<VideoScreen>() != nullptr ||
            object->GetComponent<NoiseScreen>() != nullptr) {
            return true;
        }
    }
    return false;
}

SceneObject* InputRouter::ControlOf(const Binding& binding) const {
    if (_world == nullptr) return nullptr;
    // The names are tried in order and the first that can be clicked now is taken, so one shortcut
    // can work different buttons in different menus.
    for (const std::string& name : binding.shortcut.controls) {
        SceneObject* object = _world->Find(name);
        if (Clickable(object)) return object;
    }
    return nullptr;
}

bool InputRouter::Available(const Binding& binding) const {
    const Shortcut& s = binding.shortcut;
    // An action takes precedence over any controls named with it, and without a condition of its
    // own it counts as available.
    if (s.action) return !s.available || s.available();
    return ControlOf(binding) != nullptr;
}

bool InputRouter::RunShortcut(const std::string& key, bool ctrl, bool overAdvert) {
    for (const Binding& binding : _bindings) {
        if (binding.key != key || binding.ctrl != ctrl) continue;
        if (overAdvert && !binding.shortcut.overAdverts) continue;
        // One that cannot work now does not block the key; later bindings of the same key still
        // get their turn.
        if (!Available(binding)) continue;
        if (binding.shortcut.action) {
            binding.shortcut.action();
            return true;
        }
        Activate(ControlOf(binding));
        return true;
    }
    return false;
}

// The answer is true only when the key is left to the focused text field, whose character then
// comes through Text. The order of the tests below is the order of precedence.
bool InputRouter::Key(const KeyPress& key, const Situation& situation, Clock::time_point now) {
    _lastInput = now;
    // The scene may have changed since the last event, and the tests below rely on a focus that is
    // still shown.
    Follow();
    const std::string name = KeyName(key.name);
    const bool ctrl = key.ctrl;
    if (situation.keysShown) {
        // Any key closes the key list, but Escape and "?" do nothing more. Otherwise Escape would
        // also leave the full screen or the field, and "?" would ask for the list again at once.
        // Other keys go on to their usual work.
        _requests.push_back(WindowRequest::CloseKeys);
        if (name == "Escape" || (name == "?" && !Typing())) return false;
    }
    // Tested before the advert and the text field, so it works over both.
    if (name == "F11") {
        _requests.push_back(WindowRequest::ToggleFullscreen);
        return false;
    }
    // Whatever else Escape does comes after leaving the full screen.
    if (name == "Escape" && situation.fullscreen) {
        _requests.push_back(WindowRequest::LeaveFullscreen);
        return false;
    }
    // The advert covers the controls: only the keys that work everywhere reach past it.
    if (situation.advertShowing) {
        if (name == "Escape" || name == "Return" || name == "Space") {
            _requests.push_back(WindowRequest::CloseAdvert);
        } else if (name == "?" && !ctrl) {
            _requests.push_back(WindowRequest::ToggleKeys);
        } else {
            // The last argument limits this to the bindings that are marked for use over adverts.
            RunShortcut(name, ctrl, true);
        }
        return false;
    }
    // The keyboard's media keys type nothing: they work whatever has the focus.
    if (IsMediaKey(name)) {
        RunShortcut(name, ctrl, false);
        Follow();
        return false;
    }
    if (Typing()) {
        // Editing comes before shortcuts: while a field has the keys, a binding on Ctrl+A, for
        // one, does not run.
        if (TypingKey(name, ctrl)) return false;
        if (name == "Tab") {
            MoveFocus(key.shift ? -1 : 1, true);
            return false;
        }
        if (!ctrl && (name == "Down" || name == "Up")) {
            const int rows =
                static_cast<int>(std::min(FocusedField()->suggestions.size(), ShownSuggestions));
            if (SuggestionsShown() && (name == "Down" || _highlight >= 0)) {
                // With three rows, Down goes from -1 to 0, 1, 2 and stays there. Up from 0 gives
                // -1, which is back in the text, and the next Up leaves for the control above.
                _highlight = std::clamp(_highlight + (name == "Down" ? 1 : -1), -1, rows - 1);
            } else {
                MoveFocus(name == "Down" ? 1 : -1, false);
            }
            return false;
        }
        if (name == "Return" && SuggestionsShown() && _highlight >= 0) {
            // The field keeps the keys and the highlight is gone, so a second Return leaves the
            // field and runs its shortcut.
            Choose(_highlight);
            return false;
        }
        // Escape puts the suggestions away before it leaves the field.
        if (name == "Escape" && SuggestionsShown()) {
            _suggestionsPutAway = true;
            _highlight = -1;
            return false;
        }
        if (name == "Return" || name == "Escape") {
            Unfocus();  // and then the key's shortcut
        } else if (!ctrl) {
            // Ctrl combinations that the editing did not take fall through to the shortcuts, and
            // the field stays focused.
            return true;  // the character arrives as text
        }
    } else if (!ctrl && (name == "Tab" || name == "Down" || name == "Up") &&
               !Focusables().empty()) {
        // Only Tab runs round from the last control to the first; the arrows stop at the ends.
        // When there is nothing to focus, these keys are left to the shortcuts.
        MoveFocus(name == "Up" || (name == "Tab" && key.shift) ? -1 : 1, name == "Tab");
        return false;
    } else if (name == "Return" && !ctrl && KeyboardFocus() != nullptr) {
        // The control with the keyboard focus comes before any shortcut on Return.
        Activate(_navFocus);
        Follow();
        return false;
    } else if (name == "?" && !ctrl) {
        _requests.push_back(WindowRequest::ToggleKeys);
        return false;
    }
    const bool ran = RunShortcut(name, ctrl, false);
    // F is the program's own key where it has one (a menu's), the full screen's elsewhere.
    if (!ran && name == "F" && !ctrl && !Typing() && ScreenShown()) {
        _requests.push_back(WindowRequest::ToggleFullscreen);
    }
    // What ran may have switched the menu, so the focus is brought up to date before the next
    // event.
    Follow();
    return false;
}

bool InputRouter::TypingKey(const std::string& name, bool ctrl) {
    InputField* field = FocusedField();
    if (field == nullptr) return false;
    const std::string& text = field->text;
    const std::size_t caret = std::min(_caret, text.size());
    // Answers true even if the caret did not move, so an arrow at the edge of the text is still
    // used up and triggers no shortcut.
    auto move = [this](std::size_t to) {
        _caret = to;
        return true;
    };
    auto erase = [&](std::size_t from, std::size_t to) {
        // With nothing to delete there is no edit, and the field is not told of a change.
        if (from < to) Edit(text.substr(0, from) + text.substr(to), from);
        return true;
    };
    if (name == "Left") return move(ctrl ? WordBefore(text, caret) : Before(text, caret));
    if (name == "Right") return move(ctrl ? WordAfter(text, caret) : After(text, caret));
    // Ctrl+A goes to the start, as in a command line; nothing is selected.
    if (name == "Home" || (ctrl && name == "A")) return move(0);
    if (name == "End" || (ctrl && name == "E")) return move(text.size());
    if (name == "Backspace")
        return erase(ctrl ? WordBefore(text, caret) : Before(text, caret), caret);
    if (ctrl && name == "W") return erase(WordBefore(text, caret), caret);
    if (name == "Delete") return erase(caret, ctrl ? WordAfter(text, caret) : After(text, caret));
    if (ctrl && name == "U") return erase(0, caret);
    if (ctrl && name == "K") return erase(caret, text.size());
    if (ctrl && name == "V") {
        // Pasted text takes the same way as typed text, with its filter and the character limit.
        if (_clipboard) TypeInto(_clipboard());
        return true;
    }
    return false;
}

void InputRouter::Text(const std::string& utf8, const Situation& situation, Clock::time_point now) {
    _lastInput = now;
    Follow();
    // Keys are stopped at the advert in Key, but their text arrives separately and has to be
    // dropped here.
    if (situation.advertShowing) return;
    TypeInto(utf8);
}

void InputRouter::TypeInto(const std::string& utf8) {
    InputField* field = FocusedField();
    if (field == nullptr) return;
    const std::size_t has = Characters(field->text);
    // The limit counts characters, not bytes. With a limit of 10 and 8 present, a paste of 5 keeps
    // its first 2. A text already over the limit gives 0 instead of an unsigned wrap to a huge
    // number.
    const std::size_t room = has < field->characterLimit ? field->characterLimit - has : 0;
    const std::string added = Printable(utf8, room);
    if (added.empty()) return;
    const std::size_t caret = std::min(_caret, field->text.size());
    // The caret moves on by the bytes added, since it is a byte offset.
    Edit(field->text.substr(0, caret) + added + field->text.substr(caret), caret + added.size());
}

void InputRouter::Edit(std::string text, std::size_t caret) {
    InputField* field = FocusedField();
    if (field == nullptr) return;
    field->SetTextFromUser(std::move(text));
    // Read back from the field after the change, so Follow compares with what the field really
    // holds. If this were left out, the user's own edit would look like one by the program and
    // throw the caret to the end.
    _caretText = field->text;
    _caret = std::min(caret, _caretText.size());
    _highlight = -1;
    _suggestionsPutAway = false;
}

void InputRouter::Choose(int item) {
    InputField* field = FocusedField();
    if (field == nullptr || item < 0 || item >= static_cast<int>(field->suggestions.size())) return;
    // A copy, because the edit changes the field and its suggestions may be filled anew.
    const std::string chosen = field->suggestions[static_cast<std::size_t>(item)];
    Edit(chosen, chosen.size());
}

void InputRouter::Wheel(int steps, const Situation& situation, Clock::time_point now) {
    _lastInput = now;
    for (int i = 0; i < std::abs(steps); ++i) {
        // A fast turn gives several steps in one event, and each runs the shortcut once: -3 runs
        // "WheelDown" three times.
        RunShortcut(steps > 0 ? "WheelUp" : "WheelDown", false, situation.advertShowing);
    }
    Follow();
}

void InputRouter::MouseMove(float x, float y, Clock::time_point now) {
    _mouseX = x;
    _mouseY = y;
    // A mere movement counts as input too.
    _lastInput = now;
}

const InputRouter::Hit* InputRouter::Under(float x, float y, const Situation& situation) const {
    // Searched from the back, so of overlapping boxes the one recorded last wins.
    for (auto hit = _hits.rbegin(); hit != _hits.rend(); ++hit) {
        if (!hit->box.Contains(x, y)) continue;
        // The advert's button is the only hit that is accepted while the advert covers the rest.
        if (hit->object == nullptr) return &*hit;
        // Continues instead of giving up: a box that does not count lets the press through to
        // those under it.
        if (situation.advertShowing || !Alive(hit->object) || !Shown(hit->object)) continue;
        // A press where a faded control was only brings the overlay back.
        if (situation.overlayHidden && IsOverlayControl(*hit->object)) continue;
        // Suggestions are there only while their field takes the keys.
        if (hit->item >= 0 && (hit->object != _focus || !SuggestionsShown())) continue;
        return &*hit;
    }
    return nullptr;
}

// A press only remembers what was under the pointer; the control works on release, and only if the
// pointer is still on it. Sliding off before letting go calls the press off.
void InputRouter::MouseButton(bool down, float x, float y, int clicks, const Situation& situation,
                              Clock::time_point now) {
    MouseMove(x, y, now);
    Follow();
    const Hit* hit = Under(x, y, situation);
    SceneObject* under = hit != nullptr ? hit->object : nullptr;
    const bool advert = hit != nullptr && hit->object == nullptr;
    const int item = hit != nullptr ? hit->item : -1;
    if (down) {
        if (situation.keysShown) _requests.push_back(WindowRequest::CloseKeys);
        // With the mouse in use, Follow no longer puts the focus on a new control when the focused
        // one disappears.
        _keyboard = false;
        // A row of suggestions has its field as object and its number as item, so pressing a row
        // does not take the keys from the field, which would put the list away before the release.
        _pressed = under;
        _pressedItem = item;
        _pressedAdvert = advert;
        // A press beside the focused field leaves it, as on a phone.
        if (under != _focus && _focus != nullptr) Unfocus();
        _navFocus = Focusable(under) ? under : nullptr;
        // A double click counts for the full screen only on empty space, so quick clicks on a
        // button do not switch it.
        if (clicks >= 2 && under == nullptr && !advert && !situation.advertShowing) {
            _requests.push_back(WindowRequest::ToggleFullscreen);
        }
        return;
    }
    if (advert && _pressedAdvert) _requests.push_back(WindowRequest::CloseAdvert);
    // The row must be the same as well: pressing on row 0 and releasing on row 2 chooses nothing.
    if (under != nullptr && under == _pressed && item == _pressedItem) {
        if (item >= 0) {
            Choose(item);
        } else {
            Activate(under);
        }
    }
    // Forgotten after each release, so a later one without its press cannot set anything off.
    _pressed = nullptr;
    _pressedItem = -1;
    _pressedAdvert = false;
    Follow();
}

void InputRouter::Activate(SceneObject* object) {
    if (object == nullptr) return;
    if (auto* button = object->GetComponent<Button>()) {
        button->Click();
    } else if (auto* toggle = object->GetComponent<Toggle>()) {
        // Goes through the user's path of the toggle instead of writing the value.
        toggle->SetIsOnFromUser(!toggle->isOn);
    } else if (object->GetComponent<InputField>() != nullptr) {
        Focus(object);
    }
}

void InputRouter::Focus(SceneObject* field) {
    // A click into the field that already has the keys leaves its caret and suggestions alone.
    if (_focus == field) return;
    // Ends the edit in the previous field before the new one takes over, so two are never being
    // edited at once.
    Unfocus();
    _focus = field;
    _navFocus = field;
    const InputField* input = FocusedField();
    // Remembers the present text, so that the next Follow does not take it for a change from
    // outside.
    _caretText = input != nullptr ? input->text : std::string();
    _caret = _caretText.size();
    _highlight = -1;
    _suggestionsPutAway = false;
}

void InputRouter::Unfocus() {
    // The focus is given up before the field is told, so code that runs at the end of the edit
    // finds nobody typing. The navigation focus stays on the field, and Tab goes on from there.
    SceneObject* field = std::exchange(_focus, nullptr);
    _highlight = -1;
    if (field == nullptr) return;
    if (auto* input = field->GetComponent<InputField>()) input->EndEditFromUser();
}

bool InputRouter::Focusable(const SceneObject* object) const {
    // Overlay controls can fade out, so the keyboard focus passes them by; the mouse and shortcuts
    // still reach them.
    if (!Shown(object) || IsOverlayControl(*object)) return false;
    return Clickable(object) || object->GetComponent<InputField>() != nullptr;
}

std::vector<SceneObject*> InputRouter::Focusables() const {
    std::vector<SceneObject*> controls;
    if (_world == nullptr) return controls;
    for (SceneObject* object : _world->Objects()) {
        if (Focusable(object)) controls.push_back(object);
    }
    // Top to bottom, left to right; the controls of a panel together, where the panel is.
    auto order = [](const SceneObject* object) {
        const Rect group = Placed(GroupOf(*object));
        const Rect own = Placed(*object);
        // Compared from left to right: a panel's place comes first, so its lower buttons stay
        // ahead of a control that lies beside them but whose own group starts further down. An
        // object without a panel is its own group.
        return std::tuple{group.y, group.x, own.y, own.x};
    };
    // Stable, so controls at the same place keep the world's order and the focus does not jump
    // between them from one call to the next.
    std::stable_sort(
        controls.begin(), controls.end(),
        [&order](const SceneObject* a, const SceneObject* b) { return order(a) < order(b); });
    return controls;
}

void InputRouter::MoveFocus(int by, bool wrap) {
    const std::vector<SceneObject*> controls = Focusables();
    if (controls.empty()) return;
    const int count = static_cast<int>(controls.size());
    // The field with the keys is the starting point if there is one, else the last control that
    // had the focus.
    SceneObject* from = _focus != nullptr ? _focus : _navFocus;
    const auto at = std::find(controls.begin(), controls.end(), from);
    int next = 0;
    if (at == controls.end()) {
        // With no valid start, going forward begins at the first control and going back at the
        // last.
        next = by > 0 ? 0 : count - 1;
    } else {
        next = static_cast<int>(at - controls.begin()) + by;
        // The remainder of a negative number is negative in C++, hence the added count: from 0
        // back by 1 among 4 gives (-1 + 4) % 4 = 3. Without wrapping it stays at 0.
        next = wrap ? (next % count + count) % count : std::clamp(next, 0, count - 1);
    }
    // Noted before the focus moves; from now on Follow finds a new control when the focused one
    // goes away.
    _keyboard = true;
    SetKeyboardFocus(controls[static_cast<std::size_t>(next)]);
}

void InputRouter::SetKeyboardFocus(SceneObject* object) {
    // A text field takes the keys as soon as the focus reaches it. Anything else ends the typing,
    // and null simply clears the focus.
    if (object != nullptr && object->GetComponent<InputField>() != nullptr) {
        Focus(object);
        return;
    }
    if (_focus != nullptr) Unfocus();
    _navFocus = object;
}

SceneObject* InputRouter::DefaultControl() const {
    for (const Binding& binding : _bindings) {
        // Prefers the control that plain Return works anyway, so the focus does not change what
        // Enter does. Only when there is none does the topmost control get it.
        if (binding.key != "Return" || binding.ctrl) continue;
        SceneObject* control = ControlOf(binding);
        if (Focusable(control)) return control;
    }
    const std::vector<SceneObject*> controls = Focusables();
    return controls.empty() ? nullptr : controls.front();
}

std::vector<std::string> InputRouter::HintEntries(const Situation& situation) const {
    const bool typing = Typing();
    std::vector<std::string> entries;
    auto add = [&entries](std::string entry) {
        // Several bindings may carry the same help text, and it is shown once.
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
            entries.push_back(std::move(entry));
        }
    };
    if (situation.fullscreen) add("Esc leave full screen");
    if (!typing) add("? keys");
    // Over the suggestions, Enter and Escape are theirs.
    const bool listed = typing && SuggestionsShown();
    if (listed) {
        add("↓ suggestions");
        if (_highlight >= 0) add("Enter take it");
        add("Esc close them");
    }
    bool fTaken = false;
    std::set<std::pair<std::string, bool>> taken;  // only the first that works is worked
    for (const Binding& binding : _bindings) {
        // A key is marked as taken only by a binding that works now, as in RunShortcut, and before
        // the help is looked at: a binding without help still hides later ones on its key, since
        // it is the one that would run.
        if (!Available(binding) || !taken.insert({binding.key, binding.ctrl}).second) continue;
        if (!binding.ctrl && binding.key == "F") fTaken = true;
        const std::string& help = binding.shortcut.help;
        if (help.empty()) continue;
        const bool special = binding.key == "Return" || binding.key == "Escape";
        // While a field has the keys, plain letters are text. Only Ctrl combinations, Return and
        // Escape still lead to shortcuts worth a hint.
        if (typing && !binding.ctrl && !special) continue;
        // In full screen Escape leaves that first, which already has its entry at the top.
        if (situation.fullscreen && binding.key == "Escape" && !binding.ctrl) continue;
        if (listed && !binding.ctrl &&
            (binding.key == "Escape" || (binding.key == "Return" && _highlight >= 0))) {
            continue;
        }
        const auto [keys, what] = Halves(help);
        // A help text of the key alone, such as "Enter", is completed with the present label of
        // its control.
        add(what.empty() ? keys + " " + LabelOf(ControlOf(binding)) : help);
    }
    if (!typing && !fTaken && !situation.fullscreen && ScreenShown()) add("F full screen");
    return entries;
}

std::string InputRouter::HelpLine(const Situation& situation) const {
    std::string line;
    for (const std::string& entry : HintEntries(situation)) {
        line += (line.empty() ? "" : "   ") + entry;
    }
    return line;
}

std::vector<InputRouter::KeyHelp> InputRouter::KeyList(const Situation& situation) const {
    std::vector<KeyHelp> keys;
    // Keys that do the same share a line.
    auto add = [&keys](const std::string& key, const std::string& what) {
        if (what.empty()) return;
        for (KeyHelp& line : keys) {
            if (line.what != what) continue;
            // The commas on both sides make it match whole names: in "F11" a plain search would
            // find "F" and leave that key out.
            if ((", " + line.keys + ",").find(", " + key + ",") == std::string::npos) {
                line.keys += ", " + key;
            }
            return;
        }
        keys.push_back({key, what});
    };
    add("?", "keys");
    add("F11", "full screen");
    if (situation.advertShowing) add("Esc", "close the advert (after its countdown)");
    if (situation.fullscreen) add("Esc", "leave full screen");
    if (!situation.advertShowing && !Typing() && Focusables().size() > 1) {
        add("↑ ↓ Tab", "move the focus, Enter presses");
    }
    bool fTaken = false;
    std::set<std::pair<std::string, bool>> taken;
    for (const Binding& binding : _bindings) {
        const Shortcut& s = binding.shortcut;
        // Skipped before the key is marked as taken, so a binding that does not work over the
        // advert does not hide a later one that does.
        if (situation.advertShowing && !s.overAdverts) continue;
        if (!Available(binding) || !taken.insert({binding.key, binding.ctrl}).second) continue;
        if (!binding.ctrl && binding.key == "F") fTaken = true;
        if (situation.fullscreen && binding.key == "Escape" && !binding.ctrl) continue;
        // The first text found is used: the binding's own description, the second half of its
        // help, then the label of its control. If all are empty, the key gets no line.
        std::string what = !s.what.empty() ? s.what : Halves(s.help).second;
        if (what.empty()) what = LabelOf(ControlOf(binding));
        add(KeyLabel(binding.key, binding.ctrl), what);
    }
    // F switches the full screen only where no available binding has claimed it, the same rule as
    // in Key.
    if (!situation.advertShowing && !fTaken && ScreenShown()) add("F", "full screen");
    return keys;
}

}  // namespace Engine::Desktop::detail
