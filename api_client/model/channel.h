/*
 * A plain record of one channel in which everything but the id may be absent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api_client/model/date_time_offset.h"

namespace PlokApi::Model {

// A channel: an author's page.
struct Channel {
    int64_t Id = 0;
    std::optional<std::string> Permalink;
    std::optional<std::string> Title;
    std::optional<std::string> Description;
    // An absent count means that no value was given, which is not the same as 0.
    std::optional<int32_t> FollowersCount;
    std::optional<int32_t> FollowingCount;
    std::optional<int32_t> LikesCount;
    std::optional<std::string> BackgroundImageUrl;  // JSON "background_image"
    std::optional<int32_t> PloksCount;
    std::optional<int32_t> ReploksCount;
    std::optional<bool> IFollowHim;
    std::optional<bool> HeFollowsMe;
    std::optional<int32_t> SimplePloksCount;
    // Equality compares the fields, so one instant written with two different offsets counts as
    // unequal.
    std::optional<DateTimeOffset> CreatedAt;
    std::optional<DateTimeOffset> UpdatedAt;
};

}  // namespace PlokApi::Model
