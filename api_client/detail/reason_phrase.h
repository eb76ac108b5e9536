#pragma once

#include <string_view>

namespace PlokApi::detail {

// The standard reason phrase of an HTTP status, "" for a status that has none.
std::string_view StandardReasonPhrase(int status) noexcept;

}  // namespace PlokApi::detail
