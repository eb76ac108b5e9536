/*
 * Translates SDL key events into the names that shortcuts use, and into the character a key would
 * type by itself.
 */
#include "engine/desktop/detail/sdl_keys.h"

#include <SDL.h>

#include <cstdint>

#include "engine/utf8.h"

namespace Engine::Desktop::detail {

KeyPress KeyPressOf(const SDL_Keysym& key) {
    KeyPress press;
    press.ctrl = (key.mod & KMOD_CTRL) != 0;
    const bool shift = (key.mod & KMOD_SHIFT) != 0;
    press.shift = shift;
    SDL_Keycode sym = key.sym;
    // The keypad's Enter is folded into Return, so one shortcut name covers both.
    if (sym == SDLK_KP_ENTER) sym = SDLK_RETURN;
    if (sym == SDLK_QUESTION || (sym == SDLK_SLASH && shift)) {
        press.name = "?";
    } else if (sym == SDLK_AUDIOPLAY) {
        press.name = "AudioPlay";  // play/pause: keyboards have one key for both
    } else if (sym == SDLK_AUDIONEXT) {
        press.name = "AudioNext";
    } else if (sym == SDLK_AUDIOSTOP) {
        press.name = "AudioStop";
    } else {
        press.name = SDL_GetKeyName(sym);
    }
    return press;
}

std::string KeyCharacter(const SDL_Keysym& key) {
    if ((key.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0) return {};
    std::int32_t c = key.sym;
    // Keys without a character, such as arrows, carry the scancode bit in their code; control
    // characters and values beyond Unicode are refused too.
    if ((c & SDLK_SCANCODE_MASK) != 0 || c < 0x20 || c == 0x7F || c > 0x10FFFF) return {};
    const bool shift = (key.mod & KMOD_SHIFT) != 0, caps = (key.mod & KMOD_CAPS) != 0;
    if (c >= 'a' && c <= 'z') {
        // Shift and Caps Lock cancel each other: either one alone turns 'a' (97) into 'A' (65),
        // both together leave it small.
        if (shift != caps) c -= 'a' - 'A';
    } else if (shift) {
        return {};
    }
    std::string utf8;
    AppendUtf8(static_cast<char32_t>(c), utf8);
    return utf8;
}

}  // namespace Engine::Desktop::detail
