/*
 * Turns an RGB picture into the bytes of a PNG file, with zlib doing the compression. EncodePng
 * puts a filter byte before each row, compresses the rows in one go and wraps the result in chunks
 * through PutChunk; WritePng saves those bytes to a file.
 */
#include "engine/desktop/png.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace Engine::Desktop {

namespace {

// Most significant byte first, as PNG wants it: 640 becomes 00 00 02 80.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// length, type, data, and the CRC over type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
              const std::vector<std::uint8_t>& data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    // An index and not a pointer, because the inserts below may move the buffer.
    const std::size_t typeAt = out.size();
    // Copies four letters and leaves out the string's closing zero.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
    PutU32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        throw std::runtime_error("EncodePng: the pixels do not match the picture's size");
    }
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    // Every row is preceded by its filter type; 0 keeps the bytes as they are.
    std::vector<std::uint8_t> raw;
    // A picture of 2 by 2 has rows of 6 bytes and takes 14 here.
    raw.reserve((row + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        const auto* begin = image.rgb.data() + row * y;
        raw.insert(raw.end(), begin, begin + row);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK) {
        throw std::runtime_error("EncodePng: compression failed");
    }
    // The buffer was sized for the worst case; compress2 has put the true length into packedSize,
    // and the unused tail must not end up in the chunk.
    packed.resize(packedSize);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutU32(header, static_cast<std::uint32_t>(image.width));
    PutU32(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(),
                  {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

void WritePng(const std::filesystem::path& path, const Image& image) {
    // Encoded before the file is opened, so a picture that cannot be encoded leaves an existing
    // file untouched.
    const std::vector<std::uint8_t> bytes = EncodePng(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // A stream keeps its error state, so this one check after closing covers the opening, the
    // writing and the final flush.
    if (!out) throw std::runtime_error("WritePng: cannot write " + path.string());
}

}  // namespace Engine::Desktop
