#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace PlokApi::Model {

// A clip category, nested in clips. Not the player's feed kind.
struct Category {
    int64_t Id = 0;
    std::optional<std::string> Title;
    std::optional<std::string> Visible;  // as text, not a bool
    std::optional<std::string> Permalink;
};

}  // namespace PlokApi::Model
