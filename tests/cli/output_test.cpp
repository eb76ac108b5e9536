// What plok prints for people: outside text made safe for a terminal, and tables that fit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/output.h"

namespace {

using PlokCli::Printable;
using PlokCli::Table;

TEST(Printable, WritesWhatATerminalActsOnAsEscapesAndLeavesTextAlone) {
    struct Case {
        std::string text;
        std::string printed;
    } cases[] = {
        {"plain text, café, 猫", "plain text, café, 猫"},
        {"", ""},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},  // C1 control sequence introducer
        {"\u202eevil", "\\u202eevil"},
        {"\xe2\x80\xa8", "\\u2028"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
        // Bytes that are no UTF-8: a stray continuation, an overlong form, a surrogate, a cut
        // sequence; each byte on its own.
        {"\x80", "\\x80"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"ab\xe2\x80", "ab\\xe2\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // an emoji is text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Printable(c.text), c.printed) << testing::PrintToString(c.text);
        // Once safe, always safe: nothing changes a second time.
        EXPECT_EQ(Printable(Printable(c.text)), Printable(c.text));
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Table, IsAsWideAsItsCellsAndGivesWayByRoundsToFitTheWidth) {
    const std::vector<PlokCli::Column> columns = {
        {"ID"}, {"TITLE", 5}, {"CHANNEL", 4}, {"LINK", 10, 1}};
    const std::vector<std::vector<std::string>> rows = {
        {"1", "a long title here", "someone", "http://example.org/clip/1"},
        {"22", "short", "x", "http://example.org/c/22"},
    };
    struct Case {
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {200,
         {"ID  TITLE              CHANNEL  LINK",
          "1   a long title here  someone  http://example.org/clip/1",
          "22  short              x        http://example.org/c/22"}},
        // The first round (title, channel) gives way, the widest first; the link stays whole.
        {50,
         {"ID  TITLE       CHANNEL  LINK", "1   a long ti…  someone  http://example.org/clip/1",
          "22  short       x        http://example.org/c/22"}},
        // Both rounds down to their minimum; past that the line is as narrow as it goes.
        {10,
         {"ID  TITLE  CHA…  LINK", "1   a lo…  som…  http://ex…", "22  short  x     http://ex…"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lines(Table(columns, rows, c.width)), c.lines) << c.width;
    }
    // Wide characters take two columns, and are never cut in half.
    const std::vector<std::vector<std::string>> cats = {{"\u732b\u732b\u732b"}};  // 6 columns
    EXPECT_EQ(Lines(Table({{"T", 4}}, cats, 5)),
              (std::vector<std::string>{"T", "\u732b\u732b\u2026"}));
    EXPECT_EQ(Lines(Table({{"T", 4}}, cats, 4)), (std::vector<std::string>{"T", "\u732b\u2026"}));
}

}  // namespace
