#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_client/model/versions/share_file_version.h"
#include "api_client/model/versions/url_versions.h"

namespace PlokApi::Model::Versions {

// Web player files as a URL template with the values to put into it.
struct WebFileVersion {
    std::optional<std::string> Template;
    std::optional<std::vector<std::optional<std::string>>> Types;
    std::optional<std::vector<std::optional<std::string>>> Versions;  // JSON "version"
};

// The same, cut in chunks.
struct WebChunkFileVersion : WebFileVersion {
    std::optional<std::vector<int32_t>> Chunks;
};

struct Html5FileVersion {
    std::shared_ptr<QualityVersions> Video;
    std::shared_ptr<QualityVersions> Audio;
};

struct IphoneFileVersion {
    std::optional<std::string> Url;
};

struct MobileFileVersion {
    std::optional<std::vector<std::optional<std::string>>> AudioUrls;  // JSON "audio"
    std::optional<std::string> videourl;                               // JSON "video"
};

// A clip's media by kind of player.
struct FileVersions {
    std::shared_ptr<WebFileVersion> Web;
    std::shared_ptr<WebChunkFileVersion> WebChunks;
    std::shared_ptr<Html5FileVersion> Html5;
    std::shared_ptr<IphoneFileVersion> Iphone;
    std::shared_ptr<MobileFileVersion> mobile;
    std::shared_ptr<::ShareFileVersion> share;
};

}  // namespace PlokApi::Model::Versions
