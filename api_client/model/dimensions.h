#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace PlokApi::Model {

// A clip's frame sizes, one list of integers per size.
struct Dimensions {
    std::optional<std::vector<int32_t>> Big;
    std::optional<std::vector<int32_t>> Medium;  // JSON "med"
    std::optional<std::vector<int32_t>> Small;
};

}  // namespace PlokApi::Model
