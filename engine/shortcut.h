#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Engine {

// A key and the controls it works: the first of them that is shown (a button is clicked, a
// switch flipped), or instead an action of the program's own, run while `available` says so
// (always when empty). `key` is an SDL key name ("Space", "Return", "Escape", "T", "Right",
// "?", the media keys "AudioPlay", "AudioNext", "AudioStop"), optionally prefixed by "Ctrl+".
// Plain keys are not taken from a text field that has the focus; media keys are. The first
// shortcut of a key that works wins; where none does, F toggles the full screen while a video or
// noise screen shows. F11 always does, Escape leaves it first, and "?" shows every key that
// works. A platform with keys (the desktop's window) takes a table of them;
// an app builds its table without knowing which platform will.
struct Shortcut {
    std::string key;
    std::vector<std::string> controls;
    std::string help;  // "KEY what it does", shown in the help line while the shortcut works
    std::function<void()> action{};
    std::function<bool()> available{};
};

}  // namespace Engine
