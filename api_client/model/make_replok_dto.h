#pragma once

#include <optional>
#include <string>

namespace PlokApi::Dto {

// Body of the re-post request: both ids as decimal text.
struct MakeReplokDto {
    std::optional<std::string> ReplokToId;
    std::optional<std::string> ChannelId;
};

}  // namespace PlokApi::Dto
