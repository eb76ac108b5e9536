#pragma once

// Numbers as people write them on a command line, in a setting or a small file of the programs'
// own. The client library has the same rules in its own header (api_client/detail/ascii.h), which
// this one cannot include: the sample service reads its command line through this folder, and
// it shares no code with the client.

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace CommandLine {

// The whole of `text` as a decimal number in the C locale's form: digits, a leading "-" for a
// signed or floating type, and for a floating one a point, decimals and an exponent ("1.5",
// "2e3"). Nothing for anything else: empty text, a "+", blanks, hex, infinity or NaN, a value
// that `T` does not hold.
template <class T>
std::optional<T> ParseDecimal(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    std::from_chars_result parsed{};
    if constexpr (std::is_floating_point_v<T>) {
        parsed = std::from_chars(text.data(), end, value, std::chars_format::general);
    } else {
        parsed = std::from_chars(text.data(), end, value);
    }
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

// `text` without the one "+" that a person may write before a number.
constexpr std::string_view WithoutPlus(std::string_view text) noexcept {
    return text.size() > 1 && text[0] == '+' && text[1] != '-' ? text.substr(1) : text;
}

}  // namespace CommandLine
