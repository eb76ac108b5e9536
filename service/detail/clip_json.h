#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "service/catalogue.h"

// The service's own JSON writer for its records, under the wire names of the web API.
namespace PlokSample::detail {

using Json = nlohmann::ordered_json;

struct MediaLinks {
    std::string base;  // "http://HOST:PORT": the service's own public address
    // Bytes of the media files present, by path under the media folder ("video/coral-1.mp4").
    const std::unordered_map<std::string, std::int32_t>* sizes = nullptr;
};

// A re-post nests the clip it re-posts; nesting stops at this depth with "replok_to": null.
inline constexpr int kMaxReplokDepth = 16;

Json ClipJson(const Catalogue& catalogue, const ClipInfo& clip, const MediaLinks& links,
              int depth = 0);
// `iFollowHim` is null when the request carries no valid token.
Json ChannelJson(const Catalogue& catalogue, const ChannelInfo& channel,
                 std::optional<bool> iFollowHim);
Json TagJson(const TagInfo& tag);

}  // namespace PlokSample::detail
