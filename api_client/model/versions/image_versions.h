#pragma once

#include <optional>
#include <string>
#include <vector>

namespace PlokApi::Model::Versions {

// The clip's pictures as a URL template.
struct ImageVersions {
    std::optional<std::string> Template;
    std::optional<std::vector<std::optional<std::string>>> Versions;
};

// The clip's first-frame pictures as a URL template.
struct FirstFrameVersions {
    std::optional<std::string> Template;
    std::optional<std::vector<std::optional<std::string>>> Versions;
};

}  // namespace PlokApi::Model::Versions
