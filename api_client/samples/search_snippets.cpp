/*
 * Runs four searches, each through a facade built for the given host and kept in the coroutine
 * until the answer is there. The three that yield a result record ask for page 1 with 20 entries
 * and differ in the operation and the order key. The tag search takes neither paging nor an order.
 */
#include "api_client/samples/search_snippets.h"

#include "api_client/plok_service.h"

namespace PlokApi::ConsoleSample {

Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchSnippets::GeneralSearchAsync(
    std::string search, std::string host) {
    PlokService service(std::string(""), host);
    co_return co_await service.GeneralSearch()->SearchAsync(search, 1, 20, "likes_count");
}

Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchSnippets::SearchChannelsAsync(
    std::string search, std::string host) {
    PlokService service(std::string(""), host);
    co_return co_await service.GeneralSearch()->SearchChannelsAsync(search, 1, 20,
                                                                    "followers_count");
}

Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchSnippets::SearchPloksAsync(
    std::string search, std::string host) {
    PlokService service(std::string(""), host);
    co_return co_await service.GeneralSearch()->SearchPloksAsync(search, 1, 20, "views_count");
}

Async::Task<SearchService::Tags> SearchSnippets::SearchTagsAsync(std::string search,
                                                                 std::string host) {
    PlokService service(std::string(""), host);
    // The list itself is optional, so a caller must test that it is present before going through
    // it; an absent list differs from an empty one.
    co_return co_await service.GeneralSearch()->SearchTagsAsync(search);
}

}  // namespace PlokApi::ConsoleSample
