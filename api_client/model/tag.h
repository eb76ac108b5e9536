#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace PlokApi::Model {

// A tag, nested in clips; the tag search answers a JSON array of them.
struct Tag {
    int64_t Id = 0;
    std::optional<std::string> Title;
    std::optional<std::string> Value;
};

}  // namespace PlokApi::Model
