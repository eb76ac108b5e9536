#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PlokApi::Model::Versions {

// Audio files as a URL template, with a chunked variant nested inside.
struct AudioVersions {
    struct Chunks {
        std::optional<std::string> Template;
        std::optional<std::vector<std::optional<std::string>>> Versions;
        std::optional<std::vector<int32_t>> ChunksList;  // JSON "chunks"
    };

    std::optional<std::string> Template;
    std::optional<std::vector<std::optional<std::string>>> Versions;
    std::shared_ptr<Chunks> ChunksList;  // JSON "chunks"
};

// A second audio set of the same shape, whose lists stand under the singular key "version".
struct FlvAudioVersions {
    struct Chunks {
        std::optional<std::string> Template;
        std::optional<std::vector<std::optional<std::string>>> Versions;  // JSON "version"
        std::optional<std::vector<int32_t>> ChunksList;                   // JSON "chunks"
    };

    std::optional<std::string> Template;
    std::optional<std::vector<std::optional<std::string>>> Versions;  // JSON "version"
    std::shared_ptr<Chunks> ChunksList;                               // JSON "chunks"
};

}  // namespace PlokApi::Model::Versions
