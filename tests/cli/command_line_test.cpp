// The numbers of every program's command line: decimal in the C locale's form, one "+" allowed,
// within the option's range, or a usage error.

#include "command_line/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

// Turns a refusal into an empty optional, so one table can hold accepted and refused texts alike.
// Only CLI::ValidationError is caught; another exception type would escape and fail the test.
std::optional<int> Integer(std::string_view text) {
    try {
        return CommandLine::ParseInteger<int>(text, "--n", -5, 100);
    } catch (const CLI::ValidationError&) {
        return std::nullopt;
    }
}

std::optional<double> Seconds(std::string_view text) {
    try {
        return CommandLine::ParseSeconds(text, "--seconds", 0, 3600);
    } catch (const CLI::ValidationError&) {
        return std::nullopt;
    }
}

// Both bounds belong to the range: -5 and 100 pass, -6 and 101 do not. "010" gives 10, not 8, so a
// leading zero does not mean octal, and a number too large for int is refused rather than wrapped.
TEST(CommandLineNumbers, IntegersAreDecimalWithinTheirRange) {
    struct Case {
        std::string_view text;
        std::optional<int> value;
    } cases[] = {
        {"7", 7},     {"+7", 7},    {"-5", -5},
        {"010", 10},  {"100", 100}, {"101", {}},
        {"-6", {}},   {"", {}},     {"+", {}},
        {"-", {}},    {"+-5", {}},  {"++5", {}},
        {"0x10", {}}, {" 7", {}},   {"7 ", {}},
        {"7.0", {}},  {"1e2", {}},  {"99999999999999999999", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Integer(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(CommandLineNumbers, SecondsAreFiniteDecimalsWithinTheirRange) {
    struct Case {
        std::string_view text;
        std::optional<double> value;
    } cases[] = {
        {"1.5", 1.5},  {"+2", 2.0}, {"0", 0.0},  {".5", 0.5}, {"1e3", 1000.0},
        {"3601", {}},  {"-1", {}},  {"+-1", {}}, {"inf", {}}, {"nan", {}},
        {"1e999", {}}, {"", {}},    {"1,5", {}}, {" 1", {}},  {"0x1p3", {}},
    };
    for (const Case& c : cases) {
        // Exact comparison works because the expected values, such as 1.5 and 0.5, have exact
        // binary forms.
        EXPECT_EQ(Seconds(c.text), c.value) << '"' << c.text << '"';
    }
    // With aboveMin the lower bound itself is refused, although the table accepts "0" for a range
    // starting at 0.
    EXPECT_THROW(CommandLine::ParseSeconds("0", "--seconds", 0, 10, /*aboveMin=*/true),
                 CLI::ValidationError);
}

}  // namespace
