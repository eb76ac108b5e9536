#include "api_client/model/date_time_offset.h"

#include <charconv>
#include <cstdio>

namespace PlokApi {

namespace {

// Reads exactly `digits` decimal digits at `pos`.
bool ReadFixed(std::string_view text, std::size_t& pos, int digits, int32_t& out) {
    if (pos + static_cast<std::size_t>(digits) > text.size()) return false;
    int32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        char c = text[pos + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(digits);
    out = value;
    return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool IsLeap(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t DaysInMonth(int32_t year, int32_t month) {
    static constexpr int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

}  // namespace

std::optional<DateTimeOffset> DateTimeOffset::Parse(std::string_view text) {
    DateTimeOffset v;
    std::size_t pos = 0;
    if (!ReadFixed(text, pos, 4, v.year) || !Expect(text, pos, '-') ||
        !ReadFixed(text, pos, 2, v.month) || !Expect(text, pos, '-') ||
        !ReadFixed(text, pos, 2, v.day)) {
        return std::nullopt;
    }
    if (v.year < 1 || v.month < 1 || v.month > 12 || v.day < 1 ||
        v.day > DaysInMonth(v.year, v.month)) {
        return std::nullopt;
    }
    if (pos == text.size()) return v;  // a date alone is midnight
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!ReadFixed(text, pos, 2, v.hour) || !Expect(text, pos, ':') ||
        !ReadFixed(text, pos, 2, v.minute)) {
        return std::nullopt;
    }
    if (Expect(text, pos, ':')) {
        if (!ReadFixed(text, pos, 2, v.second)) return std::nullopt;
        if (Expect(text, pos, '.') || Expect(text, pos, ',')) {
            std::size_t start = pos;
            int64_t nanos = 0;
            int used = 0;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                if (used < 9) {
                    nanos = nanos * 10 + (text[pos] - '0');
                    ++used;
                }
                ++pos;
            }
            if (pos == start) return std::nullopt;
            for (; used < 9; ++used) nanos *= 10;
            v.nanosecond = static_cast<int32_t>(nanos);
        }
    }
    if (v.hour > 23 || v.minute > 59 || v.second > 59) return std::nullopt;
    if (pos == text.size()) return v;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int32_t hours = 0, minutes = 0;
        if (!ReadFixed(text, pos, 2, hours)) return std::nullopt;
        Expect(text, pos, ':');
        if (!ReadFixed(text, pos, 2, minutes)) return std::nullopt;
        if (hours > 14 || minutes > 59 || hours * 60 + minutes > 14 * 60) return std::nullopt;
        v.offsetMinutes = sign * (hours * 60 + minutes);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    return v;
}

std::string DateTimeOffset::ToIso8601() const {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day,
                          hour, minute, second);
    std::string out(buffer, static_cast<std::size_t>(n));
    if (nanosecond != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, "%09d", nanosecond);
        std::string digits(fraction);
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    int32_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
    out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

}  // namespace PlokApi
