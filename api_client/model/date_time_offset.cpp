/*
 * Writes date-times as ISO 8601 text and leaves reading to the parser under the JSON helpers.
 */
#include "api_client/model/date_time_offset.h"

#include <cstdio>

#include "api_client/detail/json_scalars.h"

namespace PlokApi {

std::optional<DateTimeOffset> DateTimeOffset::Parse(std::string_view text) {
    return Json::detail::ParseDateTimeText(text);
}

std::string DateTimeOffset::ToIso8601() const {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day,
                          hour, minute, second);
    std::string out(buffer, static_cast<std::size_t>(n));
    // Trailing zeros are cut from the nine padded digits: 120000000 becomes ".12", and 5000000
    // keeps its leading zeros as ".005".
    if (nanosecond != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, "%09d", nanosecond);
        std::string digits(fraction);
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    // The sign is written separately, since dividing a negative offset would put a minus on both
    // parts: -210 gives "-03:30".
    int32_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
    out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

}  // namespace PlokApi
