/*
 * Checks how a Range header resolves against a file's size, by writing the resulting pieces as
 * text and comparing that with a table.
 */
#include "service/detail/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace PlokSample::detail {
namespace {

// Both ends are inclusive, so "0-99" is 100 bytes. No value is written as 416, the HTTP status for
// a range that cannot be satisfied.
std::string Render(const std::optional<std::vector<ByteRange>>& ranges) {
    if (!ranges) {
        return "416";
    }
    std::string out;
    for (const ByteRange& r : *ranges) {
        out += (out.empty() ? "" : " ") + std::to_string(r.first) + "-" + std::to_string(r.last);
    }
    return out;
}

TEST(ResolveRangesTest, PiecesInsideTheFileSortedAndMerged) {
    struct Case {
        const char* header;
        const char* expected;  // of a 1000-byte file
    };
    // A suffix counts from the end: "-10" of 1000 bytes starts at 1000 - 10 = 990, and "-5000" is
    // cut to the whole file. The last two rows set the limit at sixteen pieces, counted before
    // merging: seventeen are refused although they would join into 0-16.
    const Case cases[] = {
        {"bytes=0-99", "0-99"},
        {"bytes=990-", "990-999"},
        {"bytes=-10", "990-999"},
        {"bytes=-5000", "0-999"},
        {"bytes=900-5000", "900-999"},
        {"Bytes = 1-2 , 4-5", "1-2 4-5"},
        {"bytes=500-599,0-99", "0-99 500-599"},
        {"bytes=0-99,50-149,150-199", "0-199"},  // overlapping and adjacent
        {"bytes=0-,0-,0-", "0-999"},
        {"bytes=0-0,,2-2", "0-0 2-2"},  // an empty list element counts for nothing
        {"bytes=1000-,0-9", "0-9"},     // a piece outside is left out
        {"bytes=1000-", "416"},
        {"bytes=-0", "416"},
        {"bytes=5-4", "416"},
        {"bytes=x-4", "416"},
        {"bytes=4", "416"},
        {"items=0-4", "416"},
        {"bytes=99999999999999999999-", "416"},
        {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,10-10,11-11,12-12,13-13,14-14,15-15",
         "0-15"},
        {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,10-10,11-11,12-12,13-13,14-14,15-15,16-16",
         "416"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Render(ResolveRanges(c.header, 1000)), c.expected) << c.header;
    }
    // An empty file has no byte 0, so even an open range from 0 has nothing to give.
    EXPECT_EQ(Render(ResolveRanges("bytes=0-", 0)), "416");
}

}  // namespace
}  // namespace PlokSample::detail
