#include <gtest/gtest.h>

#include <SDL_ttf.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/desktop/detail/overlays.h"
#include "engine/desktop/detail/text_cache.h"

namespace {

using Engine::Desktop::detail::TextCache;
const std::string Ellipsis = "\xE2\x80\xA6";

bool ValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80         ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Titles of every length are fitted at sizes of their own over a long run: a size kept must not
// keep a descriptor open, and the sizes no longer drawn are let go.
TEST(TextCache, FontsOfManySizesHoldNoDescriptorsAndGoWhenNoLongerUsed) {
    ASSERT_EQ(TTF_Init(), 0);
    {
        TextCache texts(nullptr);
        ASSERT_TRUE(texts.Usable());
        const std::size_t before = OpenDescriptors();
        for (int size = 6; size <= 80; ++size) {
            EXPECT_GT(texts.Width("Coral 15s", size, false), 0) << size;
            EXPECT_GT(texts.Width("Coral 15s", size, true), 0) << size;
        }
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_EQ(texts.OpenFonts(), 150u);

        // A few hundred frames that draw one size only.
        for (int frame = 0; frame < 300; ++frame) {
            EXPECT_GT(texts.Width("Coral 15s", 20, true), texts.Width("Coral 15s", 10, true));
            texts.EndFrame();
        }
        EXPECT_EQ(texts.OpenFonts(), 2u);
    }
    TTF_Quit();
}

// The width of a text measured before is that text's at that size and in that face, whatever was
// measured in between (texts that share a start, the other face, a neighbouring size); the
// widths of texts no longer drawn are let go as the frames go by, those still drawn are kept.
TEST(TextCache, KeptWidthsAreThoseOfTheirOwnTextSizeAndFaceAndGoWhenNoLongerMeasured) {
    ASSERT_EQ(TTF_Init(), 0);
    {
        TextCache texts(nullptr);
        ASSERT_TRUE(texts.Usable());
        struct Case {
            std::string text;
            int size;
            bool bold;
        };
        const Case cases[] = {
            {"Coral 15s", 20, false}, {"Coral 15s", 20, true},     {"Coral 15s", 21, false},
            {"Coral 15", 20, false},  {"Coral 15s ", 20, false},   {"WWW", 14, true},
            {"iii", 14, true},        {"Caf\xC3\xA9", 300, false},
        };
        auto measured = [&](const Case& c) {
            int width = 0;
            TTF_SizeUTF8(texts.Font(c.size, c.bold), c.text.c_str(), &width, nullptr);
            return width;
        };
        for (int frame = 0; frame < 3; ++frame) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.text + " at " + std::to_string(c.size) + (c.bold ? " bold" : ""));
                const int width = texts.Width(c.text, c.size, c.bold);
                EXPECT_GT(width, 0);
                EXPECT_EQ(width, measured(c));
                EXPECT_EQ(texts.Width(std::string_view(c.text + "tail").substr(0, c.text.size()),
                                      c.size, c.bold),
                          width)
                    << "a view of the same bytes";
            }
            texts.EndFrame();
        }
        EXPECT_EQ(texts.Width("", 20, false), 0);

        // A title of its own in each frame, one line drawn in all of them.
        for (int frame = 0; frame < 600; ++frame) {
            texts.Width("Title " + std::to_string(frame), 20, true);
            EXPECT_GT(texts.Width("? keys   T Tag", 11, false), 0);
            texts.EndFrame();
        }
        EXPECT_LT(texts.MeasuredTexts(), 300u) << "the widths of texts gone are kept";
        const std::size_t kept = texts.MeasuredTexts();
        for (int frame = 0; frame < 300; ++frame) {
            EXPECT_GT(texts.Width("? keys   T Tag", 11, false), 0);
            texts.EndFrame();
        }
        EXPECT_EQ(texts.MeasuredTexts(), 1u);
        EXPECT_GT(kept, 1u);
    }
    TTF_Quit();
}

// What a text is fitted to: a text that fits stays whole, at the largest size at which it fits;
// one that does not is cut after as many characters as fit, at whole UTF-8 characters, however
// long it is.
TEST(TextCache, FitKeepsWhatFitsAndCutsTheRestAtTheLastCharacterThatFits) {
    ASSERT_EQ(TTF_Init(), 0);
    {
        TextCache texts(nullptr);
        ASSERT_TRUE(texts.Usable());
        std::string huge;
        while (huge.size() < 100'000) huge += "Caf\xC3\xA9 au lait, encore une fois ";
        struct Case {
            std::string text;
            float width;
            bool whole;
        };
        const Case cases[] = {
            {"Coral 15s", 300, true},
            {"A title that needs a smaller size", 330, true},
            {"A title that is far too long for a line this narrow", 150, false},
            {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 60,
             false},
            {huge, 320, false},
            {std::string(30'000, 'W'), 320, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text.substr(0, 40));
            int size = 20;
            const std::string shown = texts.Fit(c.text, c.width, size, true, 15);
            EXPECT_LE(texts.Width(shown, size, true), c.width);
            EXPECT_TRUE(ValidUtf8(shown));
            if (c.whole) {
                EXPECT_EQ(shown, c.text);
                EXPECT_GE(size, 15);
                if (size < 20) {
                    EXPECT_GT(texts.Width(c.text, size + 1, true), c.width);
                }
                continue;
            }
            EXPECT_EQ(size, 15);
            ASSERT_GE(shown.size(), Ellipsis.size());
            ASSERT_EQ(shown.substr(shown.size() - Ellipsis.size()), Ellipsis);
            const std::string kept = shown.substr(0, shown.size() - Ellipsis.size());
            EXPECT_GT(kept.size(), 0u);
            ASSERT_EQ(c.text.compare(0, kept.size(), kept), 0) << "not the text's start";
            // One character more would not have fitted.
            std::size_t next = kept.size();
            while (next < c.text.size() && c.text[next] == ' ') ++next;
            const auto after = Engine::Desktop::detail::CharacterStarts(c.text, next, 1);
            EXPECT_GT(texts.Width(c.text.substr(0, after.back()) + Ellipsis, 15, true), c.width);
        }
    }
    TTF_Quit();
}

// Lines are broken between words, all at one size; a word wider than the line is broken between
// characters, and what is left over the last line is cut.
TEST(TextCache, WrapBreaksBetweenWordsAtOneSizeAndCutsTheLastLine) {
    ASSERT_EQ(TTF_Init(), 0);
    {
        TextCache texts(nullptr);
        ASSERT_TRUE(texts.Usable());
        const std::string error =
            "Can't reach the service at 127.0.0.1:18777 (connection refused). Trying again in 16 "
            "s.";
        const auto lines = texts.Wrap(error, 200, 14, true, 8);
        ASSERT_GE(lines.size(), 3u);
        ASSERT_LT(lines.size(), 8u);
        std::string joined;
        for (const std::string& line : lines) {
            EXPECT_LE(texts.Width(line, 14, true), 200) << line;
            EXPECT_NE(line.front(), ' ');
            EXPECT_NE(line.back(), ' ');
            joined += (joined.empty() ? "" : " ") + line;
        }
        EXPECT_EQ(joined, error) << "words were lost or cut";
        // Two lines: the second is cut at the same size, not drawn smaller to hold the rest.
        const auto two = texts.Wrap(error, 200, 14, true, 2);
        ASSERT_EQ(two.size(), 2u);
        EXPECT_EQ(two[0], lines[0]);
        EXPECT_LE(texts.Width(two[1], 14, true), 200) << two[1];
        EXPECT_EQ(two[1].substr(two[1].size() - Ellipsis.size()), Ellipsis);

        const std::string word = "https://127.0.0.1:18777/api/v2/timeline/tag/a-very-long-tag-name";
        const auto broken = texts.Wrap(word, 120, 14, false, 10);
        std::string rejoined;
        for (const std::string& line : broken) {
            EXPECT_LE(texts.Width(line, 14, false), 120) << line;
            rejoined += line;
        }
        EXPECT_GE(broken.size(), 2u);
        EXPECT_EQ(rejoined, word);

        std::string huge;
        while (huge.size() < 100'000) huge += "word ";
        const auto cut = texts.Wrap(huge, 300, 14, false, 3);
        ASSERT_EQ(cut.size(), 3u);
        EXPECT_EQ(cut.back().substr(cut.back().size() - Ellipsis.size()), Ellipsis);
        for (const std::string& line : cut) EXPECT_LE(texts.Width(line, 14, false), 300);
    }
    TTF_Quit();
}

}  // namespace

namespace {

// The top line of keys at the default window's width: whole entries, in order, on at most two
// lines, each line as wide as the window allows at 11 pixels; where they do not all fit, the
// ones that do not are left out, never cut.
TEST(TopLineOfKeys, WrapsOrLeavesOutWholeEntriesButNeverCutsOne) {
    ASSERT_EQ(TTF_Init(), 0);
    {
        TextCache texts(nullptr);
        ASSERT_TRUE(texts.Usable());
        const std::vector<std::string> entries = {
            "? keys", "T Tag",      "F Fresh", "R Random", "P Plok of the day",
            "M mute", "9/0 volume", "Q quit"};
        struct Case {
            float width;
            std::size_t lines;
            bool all;
        };
        for (const Case& c :
             {Case{335, 2, true}, Case{180, 2, false}, Case{1200, 1, true}, Case{60, 2, false}}) {
            SCOPED_TRACE(c.width);
            const auto rows =
                Engine::Desktop::detail::Overlays::HintRows(texts, entries, c.width, 11, c.lines);
            ASSERT_FALSE(rows.empty());
            EXPECT_LE(rows.size(), c.lines);
            std::vector<std::string> shown;
            for (const std::string& row : rows) {
                EXPECT_LE(texts.Width(row, 11, false), c.width) << row;
                for (std::size_t at = 0; at <= row.size();) {
                    const std::size_t gap = std::min(row.find("   ", at), row.size());
                    shown.push_back(row.substr(at, gap - at));
                    at = gap + 3;
                }
            }
            EXPECT_EQ(shown.front(), "? keys") << "the key to every key is left out";
            auto at = entries.begin();
            for (const std::string& entry : shown) {
                at = std::find(at, entries.end(), entry);
                ASSERT_NE(at, entries.end()) << "not a whole entry, or out of order: " << entry;
            }
            if (c.all) {
                EXPECT_EQ(shown, entries);
            } else {
                EXPECT_LT(shown.size(), entries.size());
            }
        }
        EXPECT_EQ(Engine::Desktop::detail::Overlays::HintRows(texts, entries, 335, 11, 2).size(),
                  2u)
            << "at the default size it takes two lines";
    }
    TTF_Quit();
}

}  // namespace
