#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace PlokSample::detail {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// More pieces than this in one Range header are refused: each piece costs a part of its own.
inline constexpr std::size_t kMaxRanges = 16;

// The pieces of a file of `size` bytes that a Range header ("bytes=0-99,-10") asks for, sorted,
// with overlapping and adjacent pieces merged, so that no byte is sent twice. Pieces outside the
// file are left out. Nothing (an answer of 416) when the header is no byte-range set, names more
// than kMaxRanges pieces, or none of them lies inside the file.
std::optional<std::vector<ByteRange>> ResolveRanges(std::string_view header, std::uint64_t size);

}  // namespace PlokSample::detail
