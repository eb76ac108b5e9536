#pragma once

#include <optional>
#include <string>

// The shareable video file of a clip: what the player plays and downloads. It lives outside any
// namespace, as the service's record set has it.
struct ShareFileVersion {
    std::optional<std::string> Url;  // JSON "default"; absent when the service offers none
};
