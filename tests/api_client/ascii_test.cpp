// The ASCII helpers of the client and the sample service's own: the same rules, held by the same
// cases, so that neither side drifts from what the protocols say.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "api_client/detail/ascii.h"
#include "service/detail/ascii.h"

namespace {

// Wraps free functions in a type, because a typed test can take a type as its parameter but not a
// namespace. ServiceSide must offer the same members with the same signatures, or the tests do not
// compile for both.
struct ClientSide {
    static bool Equals(std::string_view a, std::string_view b) {
        return PlokApi::detail::EqualsIgnoringCase(a, b);
    }
    static bool StartsWith(std::string_view text, std::string_view prefix) {
        return PlokApi::detail::StartsWithIgnoringCase(text, prefix);
    }
    static std::string_view Trim(std::string_view text) {
        return PlokApi::detail::TrimBlanks(text);
    }
    template <class T>
    static std::optional<T> Parse(std::string_view text) {
        return PlokApi::detail::ParseNumber<T>(text);
    }
};

struct ServiceSide {
    static bool Equals(std::string_view a, std::string_view b) {
        return PlokSample::detail::EqualsIgnoringCase(a, b);
    }
    static bool StartsWith(std::string_view text, std::string_view prefix) {
        return PlokSample::detail::StartsWithIgnoringCase(text, prefix);
    }
    static std::string_view Trim(std::string_view text) {
        return PlokSample::detail::TrimBlanks(text);
    }
    template <class T>
    static std::optional<T> Parse(std::string_view text) {
        return PlokSample::detail::ParseNumber<T>(text);
    }
};

template <class Side>
class AsciiText : public testing::Test {};
using Sides = testing::Types<ClientSide, ServiceSide>;
// Every TYPED_TEST below runs once for each type in Sides, so a case added there binds both
// implementations.
TYPED_TEST_SUITE(AsciiText, Sides);

// Letter case is A-Z only: neighbours that differ by the case bit ("@" and "`", "[" and "{") and
// the bytes of UTF-8 letters stay apart.
TYPED_TEST(AsciiText, LetterCaseIsThatOfAsciiLettersOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true},
        {"CHUNKED", "chunked", true},
        {"", "", true},
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é
        {"gzip", "gzip ", false},
    };
    for (const Case& c : cases) {
        // Compared both ways round, so that a helper that folds the case of only one argument is
        // caught.
        EXPECT_EQ(TypeParam::Equals(c.a, c.b), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
        EXPECT_EQ(TypeParam::Equals(c.b, c.a), c.equal) << '"' << c.b << "\" \"" << c.a << '"';
    }
    EXPECT_TRUE(TypeParam::StartsWith("Application/JSON; charset=utf-8", "application/json"));
    EXPECT_TRUE(TypeParam::StartsWith("HTTPS://example.com", "https://"));
    // The text is shorter than the prefix here, which must give false rather than a match on the
    // part that is there.
    EXPECT_FALSE(TypeParam::StartsWith("app", "application"));
    EXPECT_FALSE(TypeParam::StartsWith("http:/x", "http://"));
}

TYPED_TEST(AsciiText, BlanksAreSpacesAndTabsAtEitherEnd) {
    // Only the ends are trimmed: the blank between "a" and "b" stays. Text of nothing but blanks
    // comes out empty.
    EXPECT_EQ(TypeParam::Trim(" \t a b \t "), "a b");
    EXPECT_EQ(TypeParam::Trim(" \t "), "");
    EXPECT_EQ(TypeParam::Trim("\r\nx\r\n"), "\r\nx\r\n");  // a line end is no blank in a field
}

TYPED_TEST(AsciiText, NumbersAreTheWholeTextInDecimal) {
    using P = TypeParam;
    // `template` is needed because P depends on the type parameter; without it the "<" would be
    // read as less-than.
    EXPECT_EQ(P::template Parse<long long>("42"), 42);
    EXPECT_EQ(P::template Parse<long long>("-7"), -7);
    // The largest 64-bit value, which a parser that goes through a signed type or a double would
    // not get right.
    EXPECT_EQ(P::template Parse<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(P::template Parse<double>("1.5"), 1.5);
    EXPECT_EQ(P::template Parse<double>("-0.25"), -0.25);
    // The cases cover a plus sign, blanks on either side, trailing text, another base, a decimal
    // comma and overflow: the last is 2^63, one more than a 64-bit long long holds.
    for (std::string_view bad :
         {"", "+7", " 7", "7 ", "7s", "0x10", "1,5", "9223372036854775808"}) {
        EXPECT_EQ(P::template Parse<long long>(bad), std::nullopt) << '"' << bad << '"';
    }
    // Must be refused, not wrapped round to a huge value as strtoull does.
    EXPECT_EQ(P::template Parse<std::uint64_t>("-1"), std::nullopt);
    EXPECT_EQ(P::template Parse<int>("2147483648"), std::nullopt);
    // Doubles are held to plain decimals: exponents, infinities, NaN and hexadecimal are refused,
    // though the standard library's parsers can accept them.
    for (std::string_view bad : {"", "+1.5", "1e3", "1,5", "inf", "-inf", "nan", "0x1p3"}) {
        EXPECT_EQ(P::template Parse<double>(bad), std::nullopt) << '"' << bad << '"';
    }
}

}  // namespace
