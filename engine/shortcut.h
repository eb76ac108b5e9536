#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Engine {

// A key and the controls it works: the first of them that is shown (a button is clicked, a
// switch flipped), or instead an action of the program's own, run while `available` says so
// (always when empty). `key` is an SDL key name ("Space", "Return", "Escape", "T", "Right",
// "?", the media keys "AudioPlay", "AudioNext", "AudioStop"), or "WheelUp" / "WheelDown" for the
// mouse wheel, optionally prefixed by "Ctrl+". Plain keys are not taken from a text field that
// has the focus; media keys are. The first shortcut of a key that works wins; where none does, F
// toggles the full screen while a video or noise screen shows. F11 always does, Escape leaves it
// first, "?" shows every key that works, and Tab and the arrows up and down move a visible focus
// over the shown controls, which Enter then presses. While an advert covers the window only the
// shortcuts marked `overAdverts` work (besides F11, "?" and closing the advert). A platform with
// keys (the desktop's window) takes a table of them; an app builds its table without knowing
// which platform will.
struct Shortcut {
    std::string key;
    std::vector<std::string> controls;
    // "KEY what it does", shown in the top line of keys while the shortcut works; "KEY" alone
    // takes the words of the control it works (its label); empty: not shown there.
    std::string help;
    std::function<void()> action{};
    std::function<bool()> available{};
    // What it does in the list of every key ("?"), where `help` says nothing or says it for two
    // keys at once ("9/0 volume"); empty: as `help` says, else the control's label.
    std::string what{};
    bool overAdverts = false;
};

}  // namespace Engine
