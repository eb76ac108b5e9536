/*
 * Encodes generated pictures as PNG and reads the bytes back with a small decoder of its own, so
 * the encoder is held to the format and not to itself. Gradient makes the pixels, Decode splits
 * the encoded bytes into chunks and inflates them, and the test compares header and rows. Decode
 * throws on malformed input, which fails the test. The file writer is then compared with the
 * encoder's bytes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "engine/desktop/png.h"
#include "tests/desktop/desktop_support.h"

namespace {

using Engine::Desktop::Image;

// Big-endian, as PNG stores numbers: 0, 0, 2, 28 is 540. The casts come before the shifts because
// a byte of 128 or more moved up 24 places would overflow int.
std::uint32_t U32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

// Reads the chunks back, checking every CRC, and inflates the picture data.
struct DecodedPng {
    std::map<std::string, std::vector<std::uint8_t>> chunks;
    std::vector<std::string> order;
    std::vector<std::uint8_t> raw;
};

DecodedPng Decode(const std::vector<std::uint8_t>& png) {
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0)
        throw std::runtime_error("signature");
    DecodedPng decoded;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = U32(&png[at]);
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (at + 12 + length > png.size()) throw std::runtime_error("chunk runs past the end");
        // The CRC covers type and data but not the length, hence the start at + 4 and the 4 extra
        // bytes.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), &png[at + 4], 4 + length);
        if (crc != U32(&png[at + 8 + length])) throw std::runtime_error("bad CRC of " + type);
        // A repeated type overwrites its data here; order still shows it twice.
        decoded.chunks[type] = {png.begin() + at + 8, png.begin() + at + 8 + length};
        decoded.order.push_back(type);
        at += 12 + length;
    }
    if (at != png.size()) throw std::runtime_error("bytes after the last chunk");
    const auto& header = decoded.chunks.at("IHDR");
    // Each row is one filter byte and three bytes a pixel: 7x3 gives (7 * 3 + 1) * 3 = 66.
    const std::size_t rawSize = (U32(&header[0]) * 3 + 1) * U32(&header[4]);
    decoded.raw.resize(rawSize);
    // Capacity going in, bytes written coming out, so both short and overlong data are caught.
    uLongf size = rawSize;
    const auto& data = decoded.chunks.at("IDAT");
    if (uncompress(decoded.raw.data(), &size, data.data(), data.size()) != Z_OK ||
        size != rawSize) {
        throw std::runtime_error("picture data does not inflate to its size");
    }
    return decoded;
}

Image Gradient(int width, int height) {
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // max keeps a picture one pixel wide or high from dividing by zero; a width of 5 gives
            // 0, 63, 127, 191, 255.
            image.rgb.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)));
            image.rgb.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1)));
            image.rgb.push_back(static_cast<std::uint8_t>((x * y) & 0xFF));
        }
    }
    return image;
}

TEST(Png, ChunksHeaderAndRowsReadBack) {
    for (auto [width, height] : {std::pair{1, 1}, {7, 3}, {540, 960}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Image image = Gradient(width, height);
        const DecodedPng png = Decode(Engine::Desktop::EncodePng(image));
        EXPECT_EQ(png.order, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        const auto& h = png.chunks.at("IHDR");
        ASSERT_EQ(h.size(), 13u);
        EXPECT_EQ(U32(&h[0]), static_cast<std::uint32_t>(width));
        EXPECT_EQ(U32(&h[4]), static_cast<std::uint32_t>(height));
        EXPECT_EQ(std::vector<std::uint8_t>(h.begin() + 8, h.end()),
                  (std::vector<std::uint8_t>{8, 2, 0, 0, 0}));
        const std::size_t row = static_cast<std::size_t>(width) * 3;
        for (int y = 0; y < height; ++y) {
            // Filter 0 leaves the bytes as they are, which allows the direct comparison with the
            // pixels below.
            ASSERT_EQ(png.raw[y * (row + 1)], 0) << "filter byte of row " << y;
            ASSERT_EQ(0, std::memcmp(&png.raw[y * (row + 1) + 1], &image.rgb[y * row], row))
                << "row " << y;
        }
    }
}

TEST(Png, RefusesPixelsThatDoNotMatchTheSize) {
    // 2 x 2 pixels need 12 bytes; this has 11.
    EXPECT_THROW(Engine::Desktop::EncodePng(Image{2, 2, std::vector<std::uint8_t>(11)}),
                 std::runtime_error);
    EXPECT_THROW(Engine::Desktop::EncodePng(Image{0, 0, {}}), std::runtime_error);
}

TEST(Png, WritesTheFile) {
    DesktopTest::TempDir dir;
    const Image image = Gradient(5, 4);
    Engine::Desktop::WritePng(dir.Path() / "a.png", image);
    std::ifstream in(dir.Path() / "a.png", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, Engine::Desktop::EncodePng(image));
    EXPECT_THROW(Engine::Desktop::WritePng(dir.Path() / "missing" / "a.png", image),
                 std::runtime_error);
}

}  // namespace
