#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PlokApi::Model {

// The changes to make to a clip; filled by the caller of the clip edit.
struct EditPlok {
    std::optional<std::string> OriginalVisibilityType;  // a name of Enums::OriginalVisibilityType
    std::optional<std::string> Title;
    int32_t ChannelId = 0;
    std::optional<std::vector<std::optional<std::string>>> Tags;
};

}  // namespace PlokApi::Model
