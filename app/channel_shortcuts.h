#pragma once

// The keys of plok-channel's window, by the names of the main scene's controls. For main() and
// the window's tests; the app itself knows no platform.

#include <vector>

#include "engine/desktop/desktop_platform.h"

namespace App {

inline std::vector<Engine::Desktop::Shortcut> ChannelShortcuts() {
    return {
        {"T", {"TagButton"}, "T tag"},
        {"F", {"FreshButton"}, "F fresh"},
        {"R", {"RandomButton"}, "R random"},
        {"P", {"PlokOfTheDayButton"}, "P clips of the day"},
        {"Return", {"PlayButton"}, "Enter play"},
        {"Escape", {"MenuButton"}, "Esc menu"},
        {"Ctrl+R", {"RandomToggle"}, "Ctrl+R random order"},
        {"R", {"RandomToggle"}, ""},
        {"Space", {"ResumeButton", "PauseButton"}, "Space pause/resume"},
        {"Escape", {"PauseMenuButton"}, "Esc menu"},
        {"S", {"ShareButton"}, "S share"},
        {"O", {"OpenUrlButton"}, "O open"},
        {"D", {"DownloadButton"}, "D download"},
    };
}

}  // namespace App
