#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PlokApi {

// A calendar date and time of day together with its offset from UTC, as the service writes it
// ("2016-03-10T17:44:40+03:00"). The offset is kept, not folded into the time.
struct DateTimeOffset {
    int32_t year = 1;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t nanosecond = 0;
    int32_t offsetMinutes = 0;  // east of UTC is positive

    // ISO 8601: date, "T" (or a blank), time with optional fraction, then "Z", "+hh", "+hhmm" or
    // "+hh:mm" (or "-"); without an offset the time counts as UTC. Nothing for text that does not
    // parse or names a day that does not exist, or a time or offset out of range. The decoder
    // reads date-times the same way.
    static std::optional<DateTimeOffset> Parse(std::string_view text);

    // "2016-03-10T17:44:40+03:00"; a fraction of a second only when there is one.
    std::string ToIso8601() const;

    friend bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};

}  // namespace PlokApi
