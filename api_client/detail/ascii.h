#pragma once

// ASCII text as protocols and people write it: letter case (header names, schemes, host names,
// JSON keys that differ only in case), blanks around a field's value, decimal numbers. Only the
// bytes A-Z ever change case, so UTF-8 text passes through intact, and no locale is consulted.

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace PlokApi::detail {

constexpr char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

constexpr bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// `text` without the spaces and tabs at either end (HTTP's optional whitespace).
constexpr std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The whole of `text` as a decimal number: digits, a leading "-" for a signed or floating type,
// a point and decimals for a floating one ("1.5"). Nothing for anything else: empty text, a "+",
// blanks, an exponent, hex, infinity or NaN, a value that `T` does not hold.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    std::from_chars_result parsed{};
    if constexpr (std::is_floating_point_v<T>) {
        parsed = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    } else {
        parsed = std::from_chars(text.data(), end, value);
    }
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

}  // namespace PlokApi::detail
