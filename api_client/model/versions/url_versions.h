#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace PlokApi::Model::Versions {

// One media file.
struct UrlVersions {
    int32_t Size = 0;  // a plain int32: null fails the decode
    std::optional<std::string> Url;
};

// One file per quality level, each filled from the key one level above its own name.
struct QualityVersions {
    std::shared_ptr<UrlVersions> High;    // JSON "higher"
    std::shared_ptr<UrlVersions> Medium;  // JSON "high"
    std::shared_ptr<UrlVersions> Small;   // JSON "med"
};

}  // namespace PlokApi::Model::Versions
