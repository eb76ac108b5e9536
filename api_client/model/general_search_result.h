#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api_client/model/channel.h"
#include "api_client/model/plok.h"

namespace PlokApi::Model {

// One page of search results: channels, clips, or both.
struct GeneralSearchResult {
    std::optional<std::vector<std::shared_ptr<Channel>>> Channels;
    std::optional<std::vector<std::shared_ptr<Plok>>> Ploks;
    int32_t Page = 0;
    int32_t PerPage = 0;
    int32_t PagesCount = 0;  // JSON "total_pages"
};

}  // namespace PlokApi::Model
