/*
 * Turns a peer's text into a printable form and error kinds into fixed names. PrintableText walks
 * its input one UTF-8 sequence at a time, and Utf8Length tells it whether the bytes ahead form a
 * character or start with a stray byte to escape.
 */
#include "api_client/errors.h"

namespace PlokApi {

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, 0 for none.
std::size_t Utf8Length(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The first byte is read unchecked, so the text must not be empty; PrintableText's loop
    // condition sees to that.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    char32_t point = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. C0 AF, for example, decodes to
    // 0x2F, below the two-byte minimum of 0x80, so it counts as no character.
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string PrintableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string printable;
    printable.reserve(text.size());
    auto escape = [&](unsigned char c) {
        printable += "\\x";
        printable += kHex[c >> 4];
        printable += kHex[c & 0x0F];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text.substr(i));
        // C1 controls are U+0080 to U+009F, in UTF-8 C2 80 to C2 9F.
        const bool control =
            c < 0x20 || c == 0x7F ||
            (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (length == 0) {
            escape(c);
            // Only one byte is skipped, so reading resumes at the very next one: E2 41 gives \xE2
            // and then A.
            ++i;
        } else if (control) {
            // Each byte is escaped on its own: C2 9B, the control U+009B, becomes \xC2\x9B.
            for (std::size_t k = 0; k < length; ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += length;
        } else if (c == '\\') {
            // Doubling keeps a literal \x41 in the peer's text distinct from an escape written
            // here.
            printable += "\\\\";
            ++i;
        } else {
            printable.append(text.substr(i, length));
            i += length;
        }
    }
    return printable;
}

std::string_view KindName(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::MissingArgument: return "missing-argument";
        case ErrorKind::OutOfRange: return "out-of-range";
        case ErrorKind::InvalidArgument: return "invalid-argument";
        case ErrorKind::HttpStatus: return "http-status";
        case ErrorKind::Transport: return "transport";
        case ErrorKind::Decode: return "decode";
        case ErrorKind::DisposedClient: return "disposed-client";
        case ErrorKind::NotImplemented: return "not-implemented";
        case ErrorKind::BrowserLaunch: return "browser-launch";
        case ErrorKind::Cancelled: return "cancelled";
    }
    // Reached only by a value that matches none of the enumerators, such as one cast from an
    // integer.
    return "unknown";
}

}  // namespace PlokApi
