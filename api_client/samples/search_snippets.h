/*
 * Declares search samples that keep no state, with the host chosen on each call. Three of them
 * yield a shared result record that can be null, and the tag search yields an optional list.
 */
#pragma once

#include <memory>
#include <string>

#include "api_client/model/general_search_result.h"
#include "api_client/search_service.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi::ConsoleSample {

// Search sends no token: these snippets use a facade with an empty one.
class SearchSnippets {
public:
    // Paging and order are fixed in the definition; a caller varies only the text and the host.
    Async::Task<std::shared_ptr<Model::GeneralSearchResult>> GeneralSearchAsync(
        std::string search, std::string host = DefaultServiceHost());
    Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchChannelsAsync(
        std::string search, std::string host = DefaultServiceHost());
    Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchPloksAsync(
        std::string search, std::string host = DefaultServiceHost());
    Async::Task<SearchService::Tags> SearchTagsAsync(std::string search,
                                                     std::string host = DefaultServiceHost());
};

}  // namespace PlokApi::ConsoleSample
