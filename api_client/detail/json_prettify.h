#pragma once

// The prettifier with a window of its own choosing, for the tests and the fuzz target: they cut
// small texts into many windows, where Json::Prettify cuts only large ones.

#include <cstddef>
#include <string>
#include <string_view>

namespace PlokApi::Json::detail {

// Json::Prettify(text), the text indexed `window` bytes at a time (at least).
std::string PrettifyInWindows(std::string_view text, std::size_t window);

}  // namespace PlokApi::Json::detail
