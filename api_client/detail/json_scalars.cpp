/*
 * Checks number texts against the JSON grammar and turns date-time texts into DateTimeOffset
 * values. ParseDateTimeText drives a Cursor from left to right, checks the ranges of what it read
 * and hands whatever follows the time to ParseOffset. The cursor's position is the one state they
 * share, and each step relies on the one before having consumed its characters.
 */
#include "api_client/detail/json_scalars.h"

namespace PlokApi::Json::detail {

bool IsJsonNumber(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && s[i] == '-') ++i;
    if (i >= n) return false;
    // A leading zero takes one digit only: "012" stops at index 1 and fails the final i == n test,
    // while "0.5" goes on to the fraction.
    if (s[i] == '0') {
        ++i;
    } else if (IsDigit(s[i])) {
        while (i < n && IsDigit(s[i])) ++i;
    } else {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !IsDigit(s[i])) return false;
        while (i < n && IsDigit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= n || !IsDigit(s[i])) return false;
        while (i < n && IsDigit(s[i])) ++i;
    }
    return i == n;
}

namespace {

// A cursor over a date-time text; every read checks the length first.
class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}

    bool AtEnd() const { return _pos == _text.size(); }
    // Returns '\0' at the end, so Take needs no length check of its own but must not be asked for
    // '\0'.
    char Peek() const { return AtEnd() ? '\0' : _text[_pos]; }

    bool Take(char c) {
        if (Peek() != c) return false;
        ++_pos;
        return true;
    }

    // Exactly `count` decimal digits.
    bool Digits(std::size_t count, int32_t& out) {
        if (_text.size() - _pos < count) return false;
        int32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = _text[_pos + i];
            if (!IsDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        // Moves on only when all digits were good; a failed call leaves the position and `out`
        // untouched.
        _pos += count;
        out = value;
        return true;
    }

    // One or more digits as nanoseconds; digits past the ninth are read and dropped.
    bool Fraction(int32_t& nanoseconds) {
        const std::size_t start = _pos;
        int32_t value = 0;
        int used = 0;
        for (; IsDigit(Peek()); ++_pos) {
            if (used < 9) {
                value = value * 10 + (_text[_pos] - '0');
                ++used;
            }
        }
        if (_pos == start) return false;
        // Scales short fractions up: ".5" gives 5 with one digit used, and eight more
        // multiplications make 500000000. Nine digits fit an int32_t.
        for (; used < 9; ++used) value *= 10;
        nanoseconds = value;
        return true;
    }

private:
    std::string_view _text;
    std::size_t _pos = 0;
};

bool IsLeap(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table.
int32_t DaysInMonth(int32_t year, int32_t month) {
    static constexpr int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// "Z", "+hh", "+hhmm" or "+hh:mm" and nothing after it.
bool ParseOffset(Cursor& c, int32_t& offsetMinutes) {
    if (c.Take('Z') || c.Take('z')) return c.AtEnd();
    const char sign = c.Peek();
    if (sign != '+' && sign != '-') return false;
    c.Take(sign);
    int32_t hours = 0, minutes = 0;
    if (!c.Digits(2, hours)) return false;
    if (!c.AtEnd()) {
        c.Take(':');
        if (!c.Digits(2, minutes)) return false;
    }
    // The limit holds for the sum: "+14:00" passes, "+14:01" does not.
    if (!c.AtEnd() || minutes > 59 || hours * 60 + minutes > 14 * 60) return false;
    // The sign covers the minutes too: "-03:30" gives -210.
    offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

}  // namespace

std::optional<DateTimeOffset> ParseDateTimeText(std::string_view text) {
    DateTimeOffset v;
    Cursor c(text);
    if (!c.Digits(4, v.year) || !c.Take('-') || !c.Digits(2, v.month) || !c.Take('-') ||
        !c.Digits(2, v.day)) {
        return std::nullopt;
    }
    // The month is tested before DaysInMonth uses it as an index; the short-circuit order matters.
    if (v.year < 1 || v.month < 1 || v.month > 12 || v.day < 1 ||
        v.day > DaysInMonth(v.year, v.month)) {
        return std::nullopt;
    }
    if (c.AtEnd()) return v;
    if (!c.Take('T') && !c.Take('t') && !c.Take(' ')) return std::nullopt;
    if (!c.Digits(2, v.hour) || !c.Take(':') || !c.Digits(2, v.minute)) return std::nullopt;
    if (c.Take(':')) {
        if (!c.Digits(2, v.second)) return std::nullopt;
        if ((c.Take('.') || c.Take(',')) && !c.Fraction(v.nanosecond)) return std::nullopt;
    }
    // A leap second, written as 60, is refused.
    if (v.hour > 23 || v.minute > 59 || v.second > 59) return std::nullopt;
    if (c.AtEnd()) return v;
    if (!ParseOffset(c, v.offsetMinutes)) return std::nullopt;
    return v;
}

}  // namespace PlokApi::Json::detail
