#include <gtest/gtest.h>

#include <SDL_ttf.h>

#include <filesystem>

#include "engine/desktop/detail/text_cache.h"

namespace {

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
        Engine::Desktop::detail::TextCache texts(nullptr);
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

}  // namespace
