#pragma once

#include <string>

#include "engine/desktop/detail/input_router.h"

struct SDL_Keysym;

namespace Engine::Desktop::detail {

// The key as the shortcuts name it, with Ctrl and Shift as they are held; "?"
// whichever way the keyboard makes it, and the media keys by their own names.
KeyPress KeyPressOf(const SDL_Keysym& key);

// The character, in UTF-8, that the key types on its own, for a key whose text the system
// dropped: the letter (in the case Shift and Caps Lock make), the digit or the sign. Nothing for
// keys with modifiers, and for a shifted key other than a letter, whose character depends on the
// keyboard.
std::string KeyCharacter(const SDL_Keysym& key);

}  // namespace Engine::Desktop::detail
