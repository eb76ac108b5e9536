/*
 * Table-driven checks of the text helpers that take a request target apart, decode it and make it
 * fit to log. The helpers are plain functions with no shared state, so each test stands alone and
 * compares outputs with fixed byte strings. The tests follow the text on its way:
 * percent-decoding, UTF-8 repair and cutting, splitting into segments and query pairs, then hiding
 * secret values. The last two cover lower-casing and the reading of host and port strings.
 */
#include "service/detail/http_util.h"

#include <gtest/gtest.h>

namespace PlokSample::detail {
namespace {

// The flag separates the two decoding rules: a plus sign means a space in a query and a plus sign
// in a path. An encoded plus, %2B, stays a plus under either rule.
TEST(PercentDecodeTest, PathAndQueryForms) {
    struct Case {
        const char* text;
        bool plusIsSpace;
        const char* decoded;
    };
    const Case cases[] = {
        {"ac%2Fdc", false, "ac/dc"}, {"caf%C3%A9", false, "caf\xC3\xA9"},
        {"a+b", false, "a+b"},       {"a+b", true, "a b"},
        {"a%2Bb", true, "a+b"},      {"%5Bx%5d", true, "[x]"},
        {"100%", true, "100%"},    // a lone percent sign stays
        {"%zz%4", true, "%zz%4"},  // so do broken escapes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentDecode(c.text, c.plusIsSpace), std::string(c.decoded)) << c.text;
    }
    // The zero byte gets its own check because the table holds C strings, which would end at it.
    // The expected string is built from a count and a character for the same reason.
    EXPECT_EQ(PercentDecode("%00", false), std::string(1, '\0'));
}

TEST(Utf8Test, WellFormedOnlyAndEachBadByteReplaced) {
    struct Case {
        const char* what;
        std::string text;
        bool utf8;
        std::string repaired;
    };
    // Repair puts in one replacement character per bad byte, not one per bad sequence. The
    // overlong form E0 80 AF therefore becomes three of them, and C0 AF becomes two.
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const Case cases[] = {
        {"ASCII", "abc", true, "abc"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a lone byte past ASCII",
         "a\xFF"
         "b",
         false, "a" + r + "b"},
        {"a stray continuation byte", "\x80", false, r},
        {"a sequence cut short", "caf\xC3", false, "caf" + r},
        {"an overlong slash", "\xC0\xAF", false, r + r},
        {"an overlong three-byte form", "\xE0\x80\xAF", false, r + r + r},
        {"a surrogate", "\xED\xA0\x80", false, r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
        {"the last character", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    };
    // The last check holds for the good rows as well as the bad ones: whatever goes into ToUtf8,
    // its result must pass IsUtf8.
    for (const Case& c : cases) {
        EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.what;
        EXPECT_EQ(ToUtf8(c.text), c.repaired) << c.what;
        EXPECT_TRUE(IsUtf8(ToUtf8(c.text))) << c.what;
    }
    // A cut never splits a character.
    const std::string text = "ab\xE2\x82\xAC";
    // The text is five bytes long, two letters and one three-byte character. Limits of 4 and 3
    // fall inside that character, so the cut steps back to 2; the limit counts bytes, not
    // characters.
    EXPECT_EQ(Utf8Prefix(text, 5), text);
    EXPECT_EQ(Utf8Prefix(text, 4), "ab");
    EXPECT_EQ(Utf8Prefix(text, 3), "ab");
    EXPECT_EQ(Utf8Prefix(text, 2), "ab");
}

TEST(PercentEncodeTest, OnlyUnreservedStay) {
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("a b/c?d&e=f+g#"), "a%20b%2Fc%3Fd%26e%3Df%2Bg%23");
    EXPECT_EQ(PercentEncode("caf\xC3\xA9"), "caf%C3%A9");
}

TEST(ParseQueryTest, DecodesPairsInOrder) {
    // Splitting comes before decoding, so the encoded comma and brackets end up inside names and
    // values. The empty piece between the two ampersands gives no pair, which leaves four pairs,
    // while a name without an equals sign gets an empty value.
    QueryPairs pairs = ParseQuery("plok%5Btitle%5D=My+clip&plok%5Btags%5D=cat%2Cfunny&flag&&x=");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"plok[title]", "My clip"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"plok[tags]", "cat,funny"}));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"flag", ""}));
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"x", ""}));
    // An empty value and an absent name are different answers, so callers can tell "x=" from no x.
    EXPECT_EQ(Find(pairs, "x"), std::optional<std::string>(""));
    EXPECT_EQ(Find(pairs, "missing"), std::nullopt);
}

TEST(SplitTargetTest, SegmentsAreDecodedOneByOne) {
    // The path is cut at its slashes before decoding, which keeps %2F inside one segment: the last
    // one is "ac/dc", not two. The raw path keeps its escapes.
    Target t = SplitTarget("/api/v2/timeline/tag/ac%2Fdc?page=1&per_page=20");
    EXPECT_EQ(t.rawPath, "/api/v2/timeline/tag/ac%2Fdc");
    EXPECT_EQ(t.rawQuery, "page=1&per_page=20");
    EXPECT_EQ(t.segments, (std::vector<std::string>{"api", "v2", "timeline", "tag", "ac/dc"}));

    // A trailing slash leaves an empty last segment, so this path does not equal the one without
    // it. The bare root is the exception and has no segments.
    EXPECT_EQ(SplitTarget("/api/v2/timeline/rising/?page=1").segments,
              (std::vector<std::string>{"api", "v2", "timeline", "rising", ""}));
    EXPECT_TRUE(SplitTarget("/").segments.empty());
    EXPECT_EQ(SplitTarget("/a%20b+c").segments, (std::vector<std::string>{"a b+c"}));
}

TEST(RedactTargetTest, HidesSecretValuesOnly) {
    struct Case {
        const char* target;
        const char* logged;
    };
    // Names are compared whole and after decoding: "codec" is not taken for "code", and
    // "access%5Ftoken" still counts as access_token. The logged text keeps the spelling that was
    // sent, and an empty value stays empty.
    const Case cases[] = {
        {"/oauth/token?grant_type=authorization_code&client_id=app&client_secret=s3cret&code=abc"
         "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2F",
         "/oauth/token?grant_type=authorization_code&client_id=app&client_secret=REDACTED"
         "&code=REDACTED&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2F"},
        {"/api/v2/timeline?access_token=tok&page=1",
         "/api/v2/timeline?access_token=REDACTED&page=1"},
        {"/api/v2/timeline?access_token=&page=1", "/api/v2/timeline?access_token=&page=1"},
        {"/x?code_verifier=v&codec=h264", "/x?code_verifier=REDACTED&codec=h264"},
        {"/x?access%5Ftoken=t", "/x?access%5Ftoken=REDACTED"},
        {"/api/v2/ploks/abc", "/api/v2/ploks/abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RedactTarget(c.target), c.logged);
    }
}

TEST(LowerUtf8Test, AsciiAndLatinCapitals) {
    EXPECT_EQ(LowerUtf8("CATS"), "cats");
    EXPECT_EQ(LowerUtf8("CAF\xC3\x89"), "caf\xC3\xA9");    // CAFÉ
    // In this range a capital and its small letter differ by 0x20, as C3 89 and C3 A9 do. The same
    // step would turn the multiplication sign C3 97 into the division sign C3 B7, so it has to be
    // left out.
    EXPECT_EQ(LowerUtf8("\xC3\x97"), "\xC3\x97");          // the sign × has no lower case
    EXPECT_EQ(LowerUtf8("\xD0\x9A\xC3"), "\xD0\x9A\xC3");  // other and broken bytes stay
}

TEST(HostPortTest, ParsesAndChecksLoopback) {
    // A missing port is reported as -1, which keeps it apart from an explicit port 0.
    EXPECT_EQ(ParseHostPort("127.0.0.1:8770"), (std::pair<std::string, int>{"127.0.0.1", 8770}));
    EXPECT_EQ(ParseHostPort("[::1]:0"), (std::pair<std::string, int>{"::1", 0}));
    EXPECT_EQ(ParseHostPort("localhost"), (std::pair<std::string, int>{"localhost", -1}));
    // 65536 is one past the largest port. An IPv6 address needs its brackets, since in "::1:80"
    // the port cannot be told from the address.
    for (const char* bad :
         {"", ":80", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "::1:80", "127.0.0.1:8x"}) {
        EXPECT_EQ(ParseHostPort(bad), std::nullopt) << bad;
    }
    for (const char* host : {"127.0.0.1:1", "127.9.9.9", "localhost:8080", "[::1]:2"}) {
        EXPECT_TRUE(IsLoopbackHostHeader(host)) << host;
    }
    for (const char* host :
         {"0.0.0.0:1", "10.0.0.1", "example.com", "127.0.0.1.evil.com:80", "[::]:1"}) {
        EXPECT_FALSE(IsLoopbackHostHeader(host)) << host;
    }
}

}  // namespace
}  // namespace PlokSample::detail
