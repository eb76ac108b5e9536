#pragma once

// The spare room after a received body that lets the JSON reader read the body where it lies:
// the transport leaves it, the decoder uses it, and neither needs the other's header for it.

#include <cstddef>

namespace PlokApi::detail {

// Bytes after the text that the reader may load (never interpret): simdjson's padding.
inline constexpr std::size_t kReadPadding = 64;

}  // namespace PlokApi::detail
