#pragma once

// The decoder's entry for texts the client owns: a body received with spare room after it is
// read where it lies instead of being copied first.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PlokApi::Json::detail {

// Bytes after the text that the reader may load (never interpret): simdjson's padding.
inline constexpr std::size_t kReadPadding = 64;

// As Json::Decode and Json::DecodeSequence. `text` is read in place when its spare capacity
// holds kReadPadding bytes, else from a copy.
template <class Record>
std::shared_ptr<Record> DecodeOwned(const std::string& text);

template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequenceOwned(const std::string& text);

// A decode failure on its way up. Each level adds its own path segment as it passes through, so
// the path is collected innermost first and costs nothing unless something fails.
struct Failure {
    std::string message;
    std::vector<std::string> reversedPath;
};

// "ploks[3].published" from the segments collected innermost first.
std::string JoinPath(const std::vector<std::string>& reversed);
// "[3]".
std::string IndexSegment(std::size_t index);

// True when `text` holds nothing but JSON white space.
bool IsBlank(std::string_view text);

// The JSON number grammar. Text fields and skipped values take any valid number, also one that
// fits neither a double nor a 64-bit integer, which the reader's own number parser refuses.
bool IsJsonNumber(std::string_view s);

}  // namespace PlokApi::Json::detail
