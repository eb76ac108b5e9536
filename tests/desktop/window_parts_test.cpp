#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/desktop/detail/sdl_keys.h"
#include "engine/desktop/detail/signature.h"

namespace {

using Engine::Desktop::detail::KeyCharacter;
using Engine::Desktop::detail::KeyPressOf;
using Engine::Desktop::detail::Signature;

// Two frames' items: whether the second reads as changed, and, once it has been kept, whether
// the same again reads as unchanged and the first again as changed.
TEST(Signature, TellsAFrameThatDiffersFromTheLastByAnyItem) {
    using Items = std::function<void(Signature&)>;
    struct Case {
        const char* what;
        Items first, second;
        bool changed;
    };
    const Case cases[] = {
        {"the same", [](Signature& s) { s.Add("Tag").Add(3).Add(true); },
         [](Signature& s) { s.Add("Tag").Add(3).Add(true); }, false},
        {"one byte of a text", [](Signature& s) { s.Add("Tag").Add(3); },
         [](Signature& s) { s.Add("Tab").Add(3); }, true},
        {"texts that run together", [](Signature& s) { s.Add("ab").Add("c"); },
         [](Signature& s) { s.Add("a").Add("bc"); }, true},
        {"an empty text", [](Signature& s) { s.Add("").Add("x"); },
         [](Signature& s) { s.Add("x"); }, true},
        {"an item fewer", [](Signature& s) { s.Add("Tag").Add(1); },
         [](Signature& s) { s.Add("Tag"); }, true},
        {"an item more", [](Signature& s) { s.Add("Tag"); },
         [](Signature& s) { s.Add("Tag").Add(1); }, true},
        {"a number's high byte", [](Signature& s) { s.Add("x").Add(1); },
         [](Signature& s) { s.Add("x").Add(257); }, true},
        {"a flag", [](Signature& s) { s.Add(false).Add("Pause"); },
         [](Signature& s) { s.Add(true).Add("Pause"); }, true},
        {"the last of many",
         [](Signature& s) {
             for (int i = 0; i < 100; ++i) s.Add("row").Add(i);
         },
         [](Signature& s) {
             for (int i = 0; i < 99; ++i) s.Add("row").Add(i);
             s.Add("row").Add(100);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Signature signature;
        auto frame = [&signature](const Items& items) {
            signature.Begin();
            items(signature);
            return signature.End();
        };
        EXPECT_TRUE(frame(c.first)) << "the first frame";
        EXPECT_FALSE(frame(c.first));
        EXPECT_EQ(frame(c.second), c.changed);
        EXPECT_FALSE(frame(c.second)) << "the changed frame was not kept whole";
        EXPECT_EQ(frame(c.first), c.changed);
        EXPECT_FALSE(frame(c.first));
    }
}

SDL_Keysym Key(SDL_Keycode sym, std::uint16_t mod = KMOD_NONE) {
    SDL_Keysym key{};
    key.sym = sym;
    key.mod = mod;
    return key;
}

// The character a key types when the system dropped its text: the case that Shift and Caps Lock
// make for a letter, UTF-8 beyond ASCII, and nothing where it would be a guess or no character.
TEST(SdlKeys, TheCharacterOfAKeyWhoseTextWasDropped) {
    struct Case {
        SDL_Keycode sym;
        std::uint16_t mod;
        std::string typed;
    };
    const Case cases[] = {
        {SDLK_a, KMOD_NONE, "a"},
        {SDLK_a, KMOD_LSHIFT, "A"},
        {SDLK_a, KMOD_CAPS, "A"},
        {SDLK_a, KMOD_RSHIFT | KMOD_CAPS, "a"},
        {SDLK_1, KMOD_NONE, "1"},
        {SDLK_1, KMOD_LSHIFT, ""},  // "!" on some keyboards, not on others
        {SDLK_a, KMOD_LCTRL, ""},
        {SDLK_a, KMOD_RALT, ""},
        {0xE9, KMOD_NONE, "\xC3\xA9"},
        {0x20AC, KMOD_NONE, "\xE2\x82\xAC"},
        {0x1F600, KMOD_NONE, "\xF0\x9F\x98\x80"},
        {SDLK_F1, KMOD_NONE, ""},
        {SDLK_RETURN, KMOD_NONE, ""},
        {SDLK_DELETE, KMOD_NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sym) + " with " + std::to_string(c.mod));
        EXPECT_EQ(KeyCharacter(Key(c.sym, c.mod)), c.typed);
    }
}

// Keys as the shortcuts name them: "?" however it is made, the keypad's Enter as Return, the
// media keys by their own names.
TEST(SdlKeys, KeysByTheNamesTheShortcutsUse) {
    struct Case {
        SDL_Keycode sym;
        std::uint16_t mod;
        std::string name;
        bool ctrl, shift;
    };
    const Case cases[] = {
        {SDLK_QUESTION, KMOD_NONE, "?", false, false},
        {SDLK_SLASH, KMOD_LSHIFT, "?", false, true},
        {SDLK_KP_ENTER, KMOD_NONE, "Return", false, false},
        {SDLK_AUDIOPLAY, KMOD_NONE, "AudioPlay", false, false},
        {SDLK_AUDIONEXT, KMOD_NONE, "AudioNext", false, false},
        {SDLK_AUDIOSTOP, KMOD_NONE, "AudioStop", false, false},
        {SDLK_q, KMOD_RCTRL, "Q", true, false},
        {SDLK_LEFT, KMOD_NONE, "Left", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto press = KeyPressOf(Key(c.sym, c.mod));
        EXPECT_EQ(press.name, c.name);
        EXPECT_EQ(press.ctrl, c.ctrl);
        EXPECT_EQ(press.shift, c.shift);
    }
}

}  // namespace
