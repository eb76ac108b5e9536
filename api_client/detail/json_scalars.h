#pragma once

// The texts inside JSON tokens: the number grammar, integers of a fixed width and date-times.
// Plain functions of text, knowing nothing of the reader, so that the decoder, the prettifier
// and DateTimeOffset share one definition of each.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "api_client/model/date_time_offset.h"

// The steps taken for every token: inlined into the member decoders whatever their size.
#define PLOK_HOT [[gnu::always_inline]] inline

namespace PlokApi::Json::detail {

PLOK_HOT bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The JSON number grammar. Text fields and skipped values take any valid number, also one that
// fits neither a double nor a 64-bit integer.
bool IsJsonNumber(std::string_view s);

enum class IntegerScan : uint8_t {
    Ok,
    NotANumber,    // not the JSON number grammar
    NotAnInteger,  // a valid number with a fraction or an exponent
    OutOfRange,    // an integer that does not fit the width
};

// The value of 1 to 8 decimal digits at p, or false when one of them is no digit. Loads eight
// bytes whatever the count: the caller guarantees that many readable bytes at p.
PLOK_HOT bool ParseShortDigits(const char* p, std::size_t count, uint64_t& value) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // The digits to the top, '0's in front of them.
    const unsigned shift = static_cast<unsigned>(8 - count) * 8;
    word = shift == 0 ? word : (word << shift) | (0x3030303030303030ull >> (64 - shift));
    const uint64_t high = word & 0xF0F0F0F0F0F0F0F0ull;
    const uint64_t carried = ((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4;
    if ((high | carried) != 0x3333333333333333ull) return false;
    word = ((word & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    value = ((word & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    return true;
}

// The integer `token` as Int. The token must be followed by at least 8 readable bytes (tokens
// lie in padded text): short ones are read in one load.
template <class Int>
PLOK_HOT IntegerScan ParseInteger(std::string_view token, Int& out) {
    const char* p = token.data();
    const char* const end = p + token.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    uint64_t magnitude = 0;
    const auto count = static_cast<std::size_t>(end - digits);
    if constexpr (std::endian::native == std::endian::little) {
        if (count >= 1 && count <= 8 && (count == 1 || *digits != '0') &&
            ParseShortDigits(digits, count, magnitude)) {
            p = end;
        }
    }
    while (p != end && IsDigit(*p) && p - digits < 19) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p != end || p == digits || (*digits == '0' && p - digits > 1)) [[unlikely]] {
        if (!IsJsonNumber(token)) return IntegerScan::NotANumber;
        // 19 digits read and more to come: too large for any of our widths.
        bool integral = token.find_first_of(".eE") == std::string_view::npos;
        return integral ? IntegerScan::OutOfRange : IntegerScan::NotAnInteger;
    }
    using Wide = std::make_unsigned_t<Int>;
    const uint64_t limit = negative
                               ? static_cast<uint64_t>(std::numeric_limits<Wide>::max() / 2) + 1
                               : static_cast<uint64_t>(std::numeric_limits<Int>::max());
    if (magnitude > limit) [[unlikely]]
        return IntegerScan::OutOfRange;
    out = negative ? static_cast<Int>(static_cast<Wide>(0) - static_cast<Wide>(magnitude))
                   : static_cast<Int>(magnitude);
    return IntegerScan::Ok;
}

// The library's one reading of a date-time (DateTimeOffset::Parse is this function): ISO 8601,
// the date "YYYY-MM-DD", then optionally "T", "t" or a blank and the time "hh:mm" or "hh:mm:ss"
// with an optional fraction of a second after "." or ",", then optionally the offset: "Z", "z",
// "+hh", "+hhmm" or "+hh:mm" (or "-"), up to 14 hours. Without an offset the time counts as UTC,
// without a time it is midnight. Nothing for text that does not parse, or that names a day that
// does not exist or a time or offset out of range.
std::optional<DateTimeOffset> ParseDateTimeText(std::string_view text);

// The form the service writes, "2016-03-10T17:44:40+03:00", read in one go; everything else goes
// the general way above, which gives the same answer for this form too.
PLOK_HOT std::optional<DateTimeOffset> ParseDateTime(std::string_view text) {
    if (text.size() == 25) {
        const char* t = text.data();
        auto two = [t](std::size_t at, int32_t& value) {
            if (!IsDigit(t[at]) || !IsDigit(t[at + 1])) return false;
            value = (t[at] - '0') * 10 + (t[at + 1] - '0');
            return true;
        };
        DateTimeOffset v;
        int32_t century = 0, hours = 0, minutes = 0;
        if (t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' &&
            t[22] == ':' && (t[19] == '+' || t[19] == '-') && two(0, century) && two(2, v.year) &&
            two(5, v.month) && two(8, v.day) && two(11, v.hour) && two(14, v.minute) &&
            two(17, v.second) && two(20, hours) && two(23, minutes)) {
            v.year += century * 100;
            // Days 29 to 31 go the general way, which knows the months and leap years.
            if (v.year >= 1 && v.month >= 1 && v.month <= 12 && v.day >= 1 && v.day <= 28 &&
                v.hour <= 23 && v.minute <= 59 && v.second <= 59 && minutes <= 59 &&
                hours * 60 + minutes <= 14 * 60) {
                v.offsetMinutes = (t[19] == '-' ? -1 : 1) * (hours * 60 + minutes);
                return v;
            }
        }
    }
    return ParseDateTimeText(text);
}

}  // namespace PlokApi::Json::detail
