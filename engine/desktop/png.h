#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace Engine::Desktop {

// An RGB picture, 8 bits per channel, rows top to bottom without padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

    // The red, green and blue of the pixel at (x, y); (x, y) must lie inside.
    const std::uint8_t* At(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

// The picture as a PNG file's bytes (8-bit RGB, no interlace). Throws std::runtime_error when
// the sizes do not match or compression fails.
std::vector<std::uint8_t> EncodePng(const Image& image);
// Writes EncodePng(image) to `path`, replacing the file. Throws std::runtime_error on failure.
void WritePng(const std::filesystem::path& path, const Image& image);

}  // namespace Engine::Desktop
