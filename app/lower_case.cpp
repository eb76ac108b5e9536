#include "app/lower_case.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "engine/utf8.h"

namespace App {

namespace {

// Length of the valid UTF-8 sequence at `s`, with its code point; 0 when it is not valid.
std::size_t Decode(std::string_view s, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(0);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return length;
}

locale_t Utf8Locale() {
    // Made once and kept: the mapping must not depend on the process's global locale.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char32_t Lower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    const locale_t locale = Utf8Locale();
    if (locale == static_cast<locale_t>(0)) return cp;
    const wint_t lowered = towlower_l(static_cast<wint_t>(cp), locale);
    // Never let the mapping produce something that is not a scalar value.
    if (lowered > 0x10FFFF || (lowered >= 0xD800 && lowered <= 0xDFFF)) return cp;
    return static_cast<char32_t>(lowered);
}

}  // namespace

std::string LowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = 0;
        const std::size_t length = Decode(text, cp);
        if (length == 0) {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        Engine::AppendUtf8(Lower(cp), out);
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace App
