/*
 * Checks both halves of gzip coding: whether an Accept-Encoding value allows it, and whether the
 * packed bytes inflate to the input again.
 */
#include "service/detail/content_coding.h"

#include <gtest/gtest.h>

#include <string>

#include "service_test_support.h"

namespace PlokSample::detail {
namespace {

using testing::Gunzip;

TEST(OffersGzipTest, ReadsTheListWithItsWeights) {
    struct Case {
        const char* value;
        bool offered;
    };
    // A weight runs from 0 to 1 with at most three decimals, and 0 means refused. So "q=0.001"
    // still offers gzip, while "q=0.0001" has a decimal too many and counts as a refusal. A
    // refusal of gzip also wins over another mention of it, in either order.
    const Case cases[] = {
        {"", false},
        {"gzip", true},
        {"GZip", true},
        {"x-gzip", true},
        {"deflate, gzip;q=0.5, br", true},
        {" gzip ; q=1 ", true},
        {"gzip;Q=0.001", true},
        {"gzip;level=9", true},  // not a weight: means nothing
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"*", true},
        {"*;q=0.1", true},
        {"*;q=0", false},
        {"gzip;q=0, *", false},  // named, the refusal holds whatever "*" says
        {"*, gzip;q=0", false},
        {"gzip, gzip;q=0", false},
        {"identity", false},
        {"deflate, br", false},
        {"gzipped", false},
        // Weights that are no qvalue refuse their coding rather than guess.
        {"gzip;q=2", false},
        {"gzip;q=1.5", false},
        {"gzip;q=0.0001", false},
        {"gzip;q=", false},
        {"gzip;q=-1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OffersGzip(c.value), c.offered) << c.value;
    }
}

TEST(GzipTest, WhatItWritesInflatesToTheInput) {
    std::string page;
    for (int i = 0; i < 2000; ++i) {
        page += R"({"id":)" + std::to_string(1000 + i) + R"(,"title":"Coral 1s: brave funny"},)";
    }
    // Nothing, a tiny text that packing makes longer, and a long repetitive page.
    for (const std::string& text : {std::string(), std::string("{}"), page}) {
        const std::string packed = Gzip(text);
        // The fixed header takes 10 bytes and the trailer 8, so even empty input gives more than
        // 18.
        ASSERT_GE(packed.size(), 18u) << "a gzip header and trailer";
        // The two bytes that every gzip stream starts with.
        EXPECT_EQ(packed.substr(0, 2), "\x1F\x8B");
        EXPECT_EQ(Gunzip(packed), text);
    }
    EXPECT_LT(Gzip(page).size(), page.size() / 10);
}

}  // namespace
}  // namespace PlokSample::detail
