/*
 * Requests four kinds of timeline, each through a facade local to its coroutine, and asks for the
 * first page. The user and tag samples pass on the caller's token; the other two take none. The
 * tag sample asks for one clip, the rest for twenty.
 */
#include "api_client/samples/timeline_snippets.h"

#include "api_client/plok_service.h"

namespace PlokApi::ConsoleSample {

Async::Task<std::shared_ptr<Model::Timeline>> TimelineSnippets::GetTegTimelineAsync(
    std::string token, std::string tag, std::string host) {
    PlokService service(token, host);
    co_return co_await service.Timelines()->GetTagFeedTimelineAsync(tag, 1, 1, "likes_count");
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineSnippets::GetUserTimelineAsync(
    std::string token, std::string host) {
    PlokService service(token, host);
    co_return co_await service.Timelines()->GetUserTimelineAsync(1, 20);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineSnippets::GetExploreTimelineAsync(
    std::string host) {
    PlokService service(std::string(""), host);
    // The first argument is a category that becomes part of the path, not an order key.
    co_return co_await service.Timelines()->GetExploreTimelineAsync("plok_of_the_day", 1, 20);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineSnippets::GetCustomTimelineAsync(
    std::string timelineUrl, std::string host) {
    PlokService service(std::string(""), host);
    // Paging is appended to the path as a query: `timeline/hot` is requested as
    // `timeline/hot?page=1&per_page=20`.
    co_return co_await service.Timelines()->GetCustomTimelineAsync(timelineUrl, 1, 20);
}

}  // namespace PlokApi::ConsoleSample
