#include "engine/desktop/detail/input_router.h"

#include <algorithm>
#include <cctype>

#include "engine/button.h"
#include "engine/input_field.h"
#include "engine/panel.h"
#include "engine/scene_object.h"
#include "engine/toggle.h"
#include "engine/world.h"

namespace Engine::Desktop::detail {

namespace {

bool Shown(const SceneObject* object) {
    return object != nullptr && object->ActiveInHierarchy();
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
std::string Printable(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) out.push_back(ch);
    }
    return out;
}

bool Clickable(SceneObject* object) {
    if (!Shown(object)) return false;
    if (auto* button = object->GetComponent<Button>()) return button->interactable;
    return object->GetComponent<Toggle>() != nullptr;
}

}  // namespace

bool IsMediaKey(const std::string& name) {
    return name.rfind("Audio", 0) == 0;
}

std::string KeyName(std::string name) {
    if (name.size() == 1) {
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return name;
}

InputRouter::InputRouter(std::vector<Shortcut> shortcuts, std::set<std::string> overlayControls,
                         std::function<std::string()> clipboard)
    : _overlayControls(std::move(overlayControls)), _clipboard(std::move(clipboard)) {
    for (Shortcut& shortcut : shortcuts) {
        std::string name = shortcut.key;
        const bool ctrl = name.rfind("Ctrl+", 0) == 0;
        if (ctrl) name = name.substr(5);
        if (name.empty()) continue;
        _bindings.push_back({KeyName(name), ctrl, std::move(shortcut)});
    }
}

void InputRouter::BeginFrame(const World& world) {
    _world = &world;
    _alive.clear();
    for (SceneObject* object : world.Objects()) _alive.insert(object);
    if (_focus != nullptr && !Alive(_focus)) _focus = nullptr;
    if (_pressed != nullptr && !Alive(_pressed)) _pressed = nullptr;
    std::erase_if(_hits,
                  [this](const Hit& hit) { return hit.object != nullptr && !Alive(hit.object); });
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

bool InputRouter::IsOverlayControl(const SceneObject& object) const {
    return _overlayControls.count(object.Name()) != 0;
}

bool InputRouter::Typing() const {
    return _focus != nullptr && Alive(_focus);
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

bool InputRouter::Available(const Binding& binding) const {
    const Shortcut& s = binding.shortcut;
    if (s.action) return !s.available || s.available();
    if (_world == nullptr) return false;
    return std::any_of(s.controls.begin(), s.controls.end(),
                       [this](const std::string& name) { return Clickable(_world->Find(name)); });
}

bool InputRouter::RunShortcut(const std::string& key, bool ctrl) {
    for (const Binding& binding : _bindings) {
        if (binding.key != key || binding.ctrl != ctrl || !Available(binding)) continue;
        if (binding.shortcut.action) {
            binding.shortcut.action();
            return true;
        }
        for (const std::string& name : binding.shortcut.controls) {
            SceneObject* object = _world->Find(name);
            if (!Clickable(object)) continue;
            Activate(object);
            return true;
        }
    }
    return false;
}

void InputRouter::Key(const KeyPress& key, const Situation& situation, Clock::time_point now) {
    _lastInput = now;
    const std::string name = KeyName(key.name);
    const bool ctrl = key.ctrl;
    if (situation.advertShowing) {
        if (name == "Escape" || name == "Return" || name == "Space") {
            _requests.push_back(WindowRequest::CloseAdvert);
        }
        return;
    }
    if (situation.keysShown) {
        _requests.push_back(WindowRequest::CloseKeys);
        if (name == "Escape" || (name == "?" && !Typing())) return;
    }
    if (name == "F11") {
        _requests.push_back(WindowRequest::ToggleFullscreen);
        return;
    }
    // Whatever else Escape does comes after leaving the full screen.
    if (name == "Escape" && situation.fullscreen) {
        _requests.push_back(WindowRequest::LeaveFullscreen);
        return;
    }
    // The keyboard's media keys type nothing: they work whatever has the focus.
    if (IsMediaKey(name)) {
        RunShortcut(name, ctrl);
        return;
    }
    if (Typing()) {
        auto* field = _focus->GetComponent<InputField>();
        if (name == "Backspace") {
            if (field != nullptr) field->SetTextFromUser(DropLastCharacter(field->text));
            return;
        }
        if (ctrl && name == "V") {
            if (_clipboard) TypeInto(_clipboard());
            return;
        }
        if (ctrl && name == "U") {
            if (field != nullptr) field->SetTextFromUser("");
            return;
        }
        if (name == "Tab") {
            Unfocus();
            return;
        }
        if (name == "Return" || name == "Escape") {
            Unfocus();  // and then the key's shortcut
        } else if (!ctrl) {
            return;  // the character arrives as text
        }
    } else if (name == "Tab") {
        for (SceneObject* object : _world->Objects()) {
            if (object->GetComponent<InputField>() != nullptr && Shown(object)) {
                Focus(object);
                break;
            }
        }
        return;
    } else if (name == "?" && !ctrl) {
        _requests.push_back(WindowRequest::ToggleKeys);
        return;
    }
    if (RunShortcut(name, ctrl)) return;
    // F is the program's own key where it has one (a menu's), the full screen's elsewhere.
    if (name == "F" && !ctrl && !Typing() && ScreenShown()) {
        _requests.push_back(WindowRequest::ToggleFullscreen);
    }
}

void InputRouter::Text(const std::string& utf8, const Situation& situation, Clock::time_point now) {
    _lastInput = now;
    if (situation.advertShowing) return;
    TypeInto(utf8);
}

void InputRouter::TypeInto(const std::string& utf8) {
    if (!Typing()) return;
    auto* field = _focus->GetComponent<InputField>();
    const std::string added = Printable(utf8);
    if (field != nullptr && !added.empty()) field->SetTextFromUser(field->text + added);
}

void InputRouter::MouseMove(float x, float y, Clock::time_point now) {
    _mouseX = x;
    _mouseY = y;
    _lastInput = now;
}

SceneObject* InputRouter::Under(float x, float y, const Situation& situation, bool& advert) const {
    advert = false;
    for (auto hit = _hits.rbegin(); hit != _hits.rend(); ++hit) {
        if (!hit->box.Contains(x, y)) continue;
        if (hit->object == nullptr) {
            advert = true;
            return nullptr;
        }
        if (situation.advertShowing || !Alive(hit->object) || !Shown(hit->object)) continue;
        // A press where a faded control was only brings the overlay back.
        if (situation.overlayHidden && IsOverlayControl(*hit->object)) continue;
        return hit->object;
    }
    return nullptr;
}

void InputRouter::MouseButton(bool down, float x, float y, int clicks, const Situation& situation,
                              Clock::time_point now) {
    MouseMove(x, y, now);
    bool advert = false;
    SceneObject* under = Under(x, y, situation, advert);
    if (down) {
        if (situation.keysShown) _requests.push_back(WindowRequest::CloseKeys);
        _pressed = under;
        _pressedAdvert = advert;
        // A press beside the focused field leaves it, as on a phone.
        if (under != _focus && _focus != nullptr) Unfocus();
        if (clicks >= 2 && under == nullptr && !advert && !situation.advertShowing) {
            _requests.push_back(WindowRequest::ToggleFullscreen);
        }
        return;
    }
    if (advert && _pressedAdvert) _requests.push_back(WindowRequest::CloseAdvert);
    if (under != nullptr && under == _pressed) Activate(under);
    _pressed = nullptr;
    _pressedAdvert = false;
}

void InputRouter::Activate(SceneObject* object) {
    if (auto* button = object->GetComponent<Button>()) {
        button->Click();
    } else if (auto* toggle = object->GetComponent<Toggle>()) {
        toggle->SetIsOnFromUser(!toggle->isOn);
    } else if (object->GetComponent<InputField>() != nullptr) {
        Focus(object);
    }
}

void InputRouter::Focus(SceneObject* field) {
    if (_focus == field) return;
    Unfocus();
    _focus = field;
}

void InputRouter::Unfocus() {
    SceneObject* field = std::exchange(_focus, nullptr);
    if (field == nullptr || !Alive(field)) return;
    if (auto* input = field->GetComponent<InputField>()) input->EndEditFromUser();
}

std::string InputRouter::HelpLine() const {
    std::vector<std::string> parts;
    for (const auto& [key, what] : KeyList()) {
        std::string part = key + " " + what;
        if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    }
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : "   ") + part;
    return line;
}

std::vector<std::pair<std::string, std::string>> InputRouter::KeyList() const {
    const bool typing = Typing();
    std::vector<std::pair<std::string, std::string>> keys;
    if (!typing) keys.emplace_back("?", "keys");
    bool fTaken = false;
    std::set<std::pair<std::string, bool>> taken;  // only the first that works is worked
    for (const Binding& binding : _bindings) {
        if (!Available(binding) || !taken.insert({binding.key, binding.ctrl}).second) continue;
        if (!binding.ctrl && binding.key == "F") fTaken = true;
        const std::string& help = binding.shortcut.help;
        if (help.empty()) continue;
        const bool special = binding.key == "Return" || binding.key == "Escape";
        if (typing && !binding.ctrl && !special) continue;
        const auto space = help.find(' ');
        std::pair<std::string, std::string> entry{
            help.substr(0, space),
            space == std::string::npos ? std::string() : help.substr(space + 1)};
        if (std::find(keys.begin(), keys.end(), entry) == keys.end()) keys.push_back(entry);
    }
    if (!typing && !fTaken && ScreenShown()) keys.emplace_back("F", "full screen");
    return keys;
}

}  // namespace Engine::Desktop::detail
