#pragma once

// The keys of plok-channel's window, by the names of the main scene's controls and the channel
// control's actions. For main() and the window's tests; the app itself knows no platform, and
// the table is the engine's platform-neutral one.

#include <vector>

#include "app/channel_control.h"
#include "engine/shortcut.h"

namespace App {

// `control` points at where the channel control will be once it is attached (null: the keys of
// the menus and the pause panel only).
inline std::vector<Engine::Shortcut> ChannelShortcuts(ChannelControl* const* control = nullptr) {
    using Engine::Shortcut;
    std::vector<Shortcut> keys;
    auto act = [control](void (ChannelControl::*action)()) {
        return [control, action] {
            if (*control != nullptr) ((*control)->*action)();
        };
    };
    auto when = [control](bool (*test)(const ChannelControl&)) {
        return [control, test] { return *control != nullptr && test(**control); };
    };
    auto always = [](const ChannelControl&) { return true; };
    auto retrying = [](const ChannelControl& c) {
        return c.Snapshot().retryPending && (c.Snapshot().mode == ChannelControl::Mode::Playing ||
                                             c.Snapshot().mode == ChannelControl::Mode::Noise);
    };
    auto inChannel = [](const ChannelControl& c) { return c.InChannel(); };
    auto playing = [](const ChannelControl& c) {
        return c.Snapshot().mode == ChannelControl::Mode::Playing ||
               c.Snapshot().mode == ChannelControl::Mode::Noise;
    };
    if (control != nullptr) {
        // While the channel waits to try the service again, a key tries at once.
        for (const char* key : {"Space", "Return", "Right", "N", "AudioPlay", "AudioNext"}) {
            keys.push_back({key,
                            {},
                            key[0] == 'S' ? "Space retry now" : "",
                            act(&ChannelControl::RetryNow),
                            when(retrying),
                            "retry now"});
        }
    }
    // "KEY" alone: the hint says what the button says.
    const std::vector<Shortcut> menus = {
        {"T", {"TagButton"}, "T"},
        {"F", {"FreshButton"}, "F"},
        {"R", {"RandomButton"}, "R"},
        {"P", {"PlokOfTheDayButton"}, "P"},
        {"Return", {"PlayButton"}, "Enter"},
        {"Escape", {"MenuButton"}, "Esc"},
        {"Ctrl+R", {"RandomToggle"}, "Ctrl+R"},
        {"R", {"RandomToggle"}, ""},
        {"Space", {"ResumeButton", "PauseButton"}, "Space"},
        {"AudioPlay", {"ResumeButton", "PauseButton"}, ""},
        {"Escape", {"PauseMenuButton"}, "Esc"},
        {"S", {"ShareButton"}, "S"},
        {"O", {"OpenUrlButton"}, "O"},
        {"D", {"DownloadButton"}, "D"},
    };
    keys.insert(keys.end(), menus.begin(), menus.end());
    if (control == nullptr) return keys;
    auto volume = [control](int by) {
        return [control, by] {
            if (*control) (*control)->ChangeVolume(by);
        };
    };
    constexpr int step = ChannelControl::VolumeStep;
    // The sound and quitting work over an advert too.
    const std::vector<Shortcut> channel = {
        {"Right", {}, "→ next", act(&ChannelControl::Next), when(inChannel), "next clip"},
        {"N", {}, "", act(&ChannelControl::Next), when(inChannel), "next clip"},
        {"AudioNext", {}, "", act(&ChannelControl::Next), when(inChannel), "next clip"},
        // From the pause panel too, where Esc is its Main menu.
        {"AudioStop", {}, "", act(&ChannelControl::Stop), when(inChannel), "stop"},
        {"Escape", {}, "Esc menu", act(&ChannelControl::Stop), when(playing), "stop"},
        {"M", {}, "M mute", act(&ChannelControl::ToggleMute), when(always), "", true},
        {"9", {}, "9/0 volume", volume(-step), {}, "volume down", true},
        {"0", {}, "", volume(step), {}, "volume up", true},
        {"WheelDown", {}, "", volume(-step), {}, "volume down", true},
        {"WheelUp", {}, "", volume(step), {}, "volume up", true},
        {"Q", {}, "Q quit", act(&ChannelControl::Quit), when(always), "", true},
        {"Ctrl+Q", {}, "", act(&ChannelControl::Quit), when(always), "quit", true},
    };
    keys.insert(keys.end(), channel.begin(), channel.end());
    // On the main menu, Space goes back to what Stop held, else plays the feed played last.
    auto heldMainMenu = [](const ChannelControl& c) {
        const auto& s = c.Snapshot();
        return s.mode == ChannelControl::Mode::Menus && s.menu == "MAINMENU" && s.held;
    };
    auto mainMenu = [](const ChannelControl& c) {
        const auto& s = c.Snapshot();
        return s.mode == ChannelControl::Mode::Menus && s.menu == "MAINMENU" && !s.held;
    };
    auto inMenus = [](const ChannelControl& c) {
        return c.Snapshot().mode == ChannelControl::Mode::Menus;
    };
    auto previous = [](const ChannelControl& c) {
        return c.InChannel() && c.Snapshot().canGoPrevious;
    };
    // No other key of these works at the same time, so their place in the table is free.
    const std::vector<Shortcut> resume = {
        {"Space", {}, "Space resume", act(&ChannelControl::Play), when(heldMainMenu)},
        {"Space", {}, "Space play", act(&ChannelControl::Play), when(mainMenu)},
        {"AudioPlay", {}, "", act(&ChannelControl::Play), when(inMenus), "play"},
        {"Left", {}, "← previous", act(&ChannelControl::Previous), when(previous), "previous clip"},
        {"AudioPrev", {}, "", act(&ChannelControl::Previous), when(previous), "previous clip"},
    };
    keys.insert(keys.end(), resume.begin(), resume.end());
    return keys;
}

}  // namespace App
