#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_client/model/plok.h"

namespace PlokApi::Model {

// One page of a clip feed.
struct Timeline {
    int32_t Page = 0;
    int32_t TotalPages = 0;  // JSON "total_pages"
    int32_t PerPage = 0;
    std::optional<std::vector<std::shared_ptr<Plok>>> Ploks;
    // The whole response text the page was decoded from; set by the timeline endpoints, not read
    // from any key.
    std::optional<std::string> json;
};

}  // namespace PlokApi::Model
