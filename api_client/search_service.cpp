/*
 * Turns search arguments into GET requests and decodes the answers. Each operation checks its
 * arguments, builds a URL relative to the API base and sends it under the strict status form. The
 * three record searches share the argument check and the query builder and differ only in their
 * path. The tag search has a query of its own and decodes a list instead of one record.
 */
#include "api_client/search_service.h"

#include "api_client/detail/request.h"

namespace PlokApi {

using detail::Encoded;
using detail::StatusForm;

namespace {

// Runs inside the coroutine bodies, before a URL is built, so a bad argument fails the task and no
// request is sent. Zero is not negative and passes for both numbers.
void RequireSearchArguments(const std::optional<std::string>& search, int32_t page,
                            int32_t perPage) {
    detail::RequireNotBlank(search, "search");
    detail::RequireNotNegative(page, "page");
    detail::RequireNotNegative(perPage, "perPage");
}

// Text and order are encoded so that a `&` in them cannot start another parameter. The search
// "cats" with page 1, 20 per page and order "newest" gives
// `?q=cats&page=1&per_page=20&order_by=newest`.
std::string PagedQuery(const std::optional<std::string>& search, int32_t page, int32_t perPage,
                       const std::optional<std::string>& orderBy) {
    return "?q=" + Encoded(search) + "&page=" + std::to_string(page) +
           "&per_page=" + std::to_string(perPage) + "&order_by=" + Encoded(orderBy);
}

// Takes the client and the URL by value, so the coroutine frame owns both however long the
// caller's own variables live.
Async::Task<SearchService::Tags> FetchTags(std::shared_ptr<HttpClient> client, std::string url) {
    std::optional<std::string> text = co_await detail::SendForText(
        std::move(client), detail::Get(std::move(url)), StatusForm::Strict);
    co_return Json::DecodeSequence<Model::Tag>(*text);
}

}  // namespace

Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchService::SearchAsync(
    std::optional<std::string> search, int32_t page, int32_t perPage,
    std::optional<std::string> orderBy) {
    RequireSearchArguments(search, page, perPage);
    // The path has no leading slash because it is relative to the API base, which already ends in
    // one.
    std::string url = std::string(SearchUrlBase) + PagedQuery(search, page, perPage, orderBy);
    co_return co_await detail::SendForRecord<Model::GeneralSearchResult>(
        Client(), detail::Get(std::move(url)), StatusForm::Strict);
}

Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchService::SearchChannelsAsync(
    std::optional<std::string> search, int32_t page, int32_t perPage,
    std::optional<std::string> orderBy) {
    RequireSearchArguments(search, page, perPage);
    // The sub-path goes between the base and the query: `search/channels?q=...`.
    std::string url =
        std::string(SearchUrlBase) + "/channels" + PagedQuery(search, page, perPage, orderBy);
    co_return co_await detail::SendForRecord<Model::GeneralSearchResult>(
        Client(), detail::Get(std::move(url)), StatusForm::Strict);
}

Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchService::SearchPloksAsync(
    std::optional<std::string> search, int32_t page, int32_t perPage,
    std::optional<std::string> orderBy) {
    RequireSearchArguments(search, page, perPage);
    std::string url =
        std::string(SearchUrlBase) + "/ploks" + PagedQuery(search, page, perPage, orderBy);
    co_return co_await detail::SendForRecord<Model::GeneralSearchResult>(
        Client(), detail::Get(std::move(url)), StatusForm::Strict);
}

Async::Task<SearchService::Tags> SearchService::SearchTagsAsync(std::optional<std::string> search) {
    detail::RequireNotBlank(search, "search");
    // This endpoint takes its text under `title`, not `q`, so `PagedQuery` does not fit here;
    // "cats" gives `tags/search?title=cats`.
    co_return co_await FetchTags(Client(),
                                 std::string(SearchTagsUrlBase) + "?title=" + Encoded(search));
}

}  // namespace PlokApi
