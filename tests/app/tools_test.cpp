#include "app/tools.h"

#include <gtest/gtest.h>

#include <clocale>

#include "api_client/errors.h"
#include "app/player.h"

namespace {

using App::PlayerManager;
using App::tools;

TEST(GetFloat, ReadsAPointAsTheDecimalSeparatorWhateverTheLocale) {
    // A locale with a decimal comma must not change anything; it may be missing here.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(tools::GetFloat("3.5"), 3.5f);
    EXPECT_EQ(tools::GetFloat(" 9.84 "), 9.84f);
    EXPECT_EQ(tools::GetFloat("+15"), 15.0f);
    EXPECT_EQ(tools::GetFloat("-0.5"), -0.5f);
    EXPECT_EQ(tools::GetFloat("1e1"), 10.0f);
    std::setlocale(LC_NUMERIC, saved.c_str());
    for (const char* bad : {"", "  ", "3,5", "abc", "1.2.3", "5s", "-", "0x10"}) {
        EXPECT_THROW(tools::GetFloat(bad), std::invalid_argument) << '"' << bad << '"';
    }
    EXPECT_THROW(tools::GetFloat("1e99"), std::out_of_range);
}

TEST(JsonPrettify, IndentsByTwoSpacesAndRaisesTheReadersErrorForNonJson) {
    EXPECT_EQ(tools::JsonPrettify(R"({"a":[1]})"), "{\n  \"a\": [\n    1\n  ]\n}");
    EXPECT_THROW(tools::JsonPrettify("{nope"), PlokApi::DecodeException);
}

// The play time of a clip in float32, as the playback task computes it.
TEST(PlayTime, FillsAboutTenSecondsWithWholeRuns) {
    struct Case {
        const char* duration;
        float playTime;
    } cases[] = {
        {"3.5", 10.0f},
        {"5", 8.0f},
        {"8", 7.0f},
        {"11", 10.0f},
        {"15", 14.0f},
        {"1", 0.0f},
        {"0.5", -0.5f},
        {"0", -1.0f},
        {"2", 10.0f},
        // float32: d = 1.2f - 1 = 0.200000048, 10 / d = 49.99999, so n = 49 runs and not 50;
        // 49 * d = 9.8000021 (0x1.39999ep+3), where double arithmetic gives 10.
        {"1.2", 0x1.39999ep+3f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerManager::PlayTime(c.duration), c.playTime) << c.duration;
}

TEST(PlayTime, ADurationThatIsNotAFiniteNumberCountsAsNoTime) {
    for (const char* bad : {"", "abc", "inf", "nan", "1e99"}) {
        EXPECT_EQ(PlayerManager::PlayTime(std::string(bad)), 0.0f) << bad;
    }
    EXPECT_EQ(PlayerManager::PlayTime(std::nullopt), 0.0f);
}

}  // namespace
