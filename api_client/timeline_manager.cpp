/*
 * Builds the URL of each timeline kind and sends all of them through one fetch helper. An
 * operation checks its arguments, joins path, paging and optional order, and passes the client,
 * the URL and a status form to `FetchTimeline`. That helper decodes the page and attaches the
 * received text to it. Only the user timeline puts the access token in its URL, and only the
 * channel timeline uses the strict form.
 */
#include "api_client/timeline_manager.h"

#include "api_client/detail/json_decode.h"
#include "api_client/detail/request.h"
#include "api_client/errors.h"

namespace PlokApi {

namespace {

using detail::Encoded;
using detail::EncodedSegment;
using detail::StatusForm;

// Carries no leading `?` or `&`, because the user timeline places it after the token while the
// others open the query with it. Page 2 with 10 per page gives `page=2&per_page=10`.
std::string Paging(int32_t page, int32_t perPage) {
    return "page=" + std::to_string(page) + "&per_page=" + std::to_string(perPage);
}

// An absent order adds nothing; an empty one still adds the key.
std::string OrderSuffix(const std::optional<std::string>& orderBy) {
    // Begins with `&`, so it has to come after `Paging`.
    return orderBy ? "&order_by=" + PercentEncode(*orderBy) : std::string();
}

// Client and URL are held by value in the coroutine frame. Three outcomes are possible besides a
// failed send: null when there is no text, an exception when the text decodes to no page, or a
// page that carries its text.
Async::Task<std::shared_ptr<Model::Timeline>> FetchTimeline(std::shared_ptr<HttpClient> client,
                                                            std::string url, StatusForm form) {
    std::optional<std::string> text =
        co_await detail::SendForText(std::move(client), detail::Get(std::move(url)), form);
    // Must precede the decoding, which dereferences the text; under the lenient form this is how a
    // refused request ends.
    if (!text) co_return nullptr;
    auto timeline = Json::detail::DecodeOwned<Model::Timeline>(*text);
    // Here an answer did arrive, so a missing page is reported as an error and not as the null
    // used above.
    if (!timeline) throw DecodeException("the answer holds no timeline page", "");
    // The text may be moved out only now, since the decoding above reads it.
    timeline->json = std::move(*text);
    co_return timeline;
}

}  // namespace

Async::Task<std::shared_ptr<Model::Timeline>> TimelineManager::GetUserTimelineAsync(
    int32_t page, int32_t perPage) {
    detail::RequirePaging(page, perPage);
    // `AccessToken` is read when the URL is built, so a later change of the member does not affect
    // a request already started.
    std::string url = std::string(TimelineUrlBase) + "?access_token=" + Encoded(AccessToken) + "&" +
                      Paging(page, perPage);
    co_return co_await FetchTimeline(Client(), std::move(url), StatusForm::Lenient);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineManager::GetChannelTimelineAsync(
    std::optional<std::string> channelId, int32_t page, int32_t perPage,
    std::optional<std::string> orderBy) {
    detail::RequireNotBlank(channelId, "channelId");
    detail::RequirePaging(page, perPage);
    // Channel "12", page 2, 10 per page and order "likes_count" give
    // `timeline/channel/12?page=2&per_page=10&order_by=likes_count`.
    std::string url = std::string(TimelineUrlBase) + "/channel/" + EncodedSegment(channelId) + "?" +
                      Paging(page, perPage) + OrderSuffix(orderBy);
    // The strict form makes a refused status fail the task, where the other timelines complete
    // with null.
    co_return co_await FetchTimeline(Client(), std::move(url), StatusForm::Strict);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineManager::GetTagFeedTimelineAsync(
    std::optional<std::string> tagName, int32_t page, int32_t perPage,
    std::optional<std::string> orderBy) {
    detail::RequireNotBlank(tagName, "tagName");
    detail::RequirePaging(page, perPage);
    // The tag is encoded as a single path segment, so characters with a meaning in URLs do not
    // change the path.
    std::string url = std::string(TimelineUrlBase) + "/tag/" + EncodedSegment(tagName) + "?" +
                      Paging(page, perPage) + OrderSuffix(orderBy);
    co_return co_await FetchTimeline(Client(), std::move(url), StatusForm::Lenient);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineManager::GetHotTimelineAsync(
    int32_t page, int32_t perPage, std::optional<std::string> orderBy) {
    detail::RequirePaging(page, perPage);
    // There is no name to check here; the `?` is part of the literal and paging follows it
    // directly.
    std::string url =
        std::string(TimelineUrlBase) + "/hot?" + Paging(page, perPage) + OrderSuffix(orderBy);
    co_return co_await FetchTimeline(Client(), std::move(url), StatusForm::Lenient);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineManager::GetExploreTimelineAsync(
    std::optional<std::string> categoryId, int32_t page, int32_t perPage) {
    detail::RequireNotBlank(categoryId, "categoryId");
    detail::RequirePaging(page, perPage);
    // The category selects the clips through the path, so there is no order parameter to append.
    std::string url = std::string(TimelineUrlBase) + "/explore/" + EncodedSegment(categoryId) +
                      "?" + Paging(page, perPage);
    co_return co_await FetchTimeline(Client(), std::move(url), StatusForm::Lenient);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineManager::GetRisingTimelineAsync(
    int32_t page, int32_t perPage) {
    detail::RequirePaging(page, perPage);
    // The path ends in a slash before the query, as for likes but unlike `/hot?`; keep that
    // difference when merging these builders.
    std::string url = std::string(TimelineUrlBase) + "/rising/?" + Paging(page, perPage);
    co_return co_await FetchTimeline(Client(), std::move(url), StatusForm::Lenient);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineManager::GetLikesTimelineAsync(
    int32_t page, int32_t perPage) {
    detail::RequirePaging(page, perPage);
    std::string url = std::string(TimelineUrlBase) + "/likes/?" + Paging(page, perPage);
    co_return co_await FetchTimeline(Client(), std::move(url), StatusForm::Lenient);
}

Async::Task<std::shared_ptr<Model::Timeline>> TimelineManager::GetCustomTimelineAsync(
    std::optional<std::string> customtimelineUrl, int32_t page, int32_t perPage) {
    detail::RequirePaging(page, perPage);
    // The path is neither checked nor encoded. An absent one counts as empty and leaves only the
    // query, such as `?page=1&per_page=20`. A path that already holds a `?` would end up with two.
    std::string url = customtimelineUrl.value_or("") + "?" + Paging(page, perPage);
    co_return co_await FetchTimeline(Client(), std::move(url), StatusForm::Lenient);
}

}  // namespace PlokApi
