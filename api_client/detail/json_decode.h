#pragma once

// The decoder's entry for texts the client owns: a body received with spare room after it is
// read where it lies instead of being copied first.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_client/detail/read_padding.h"

namespace PlokApi::Json::detail {

using PlokApi::detail::kReadPadding;

// As Json::Decode and Json::DecodeSequence. `text` is read in place when its spare capacity
// holds kReadPadding bytes, else from a copy.
template <class Record>
std::shared_ptr<Record> DecodeOwned(const std::string& text);

template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequenceOwned(const std::string& text);

}  // namespace PlokApi::Json::detail
