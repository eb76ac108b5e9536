#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/model/timeline.h"
#include "api_client/section.h"
#include "async/task.h"

namespace PlokApi {

// Orders the service accepts; the operations pass on any text they are given.
struct ChannelTimelineOrderBy {
    static constexpr std::string_view LikesCount = "likes_count";
    static constexpr std::string_view ViewsCount = "views_count";
    static constexpr std::string_view NewestPopular = "newest_popular";
};

struct TagFeedTimelineOrderBy {
    static constexpr std::string_view LikesCount = "likes_count";
    static constexpr std::string_view ViewsCount = "views_count";
    static constexpr std::string_view NewestPopular = "newest_popular";
    static constexpr std::string_view Oldest = "oldest";
};

struct HotSectionTimelineOrderBy {
    static constexpr std::string_view LikesCount = "likes_count";
    static constexpr std::string_view ViewsCount = "views_count";
    static constexpr std::string_view NewestPopular = "newest_popular";
    static constexpr std::string_view Oldest = "oldest";
};

struct ExploreSectionCategory {
    static constexpr std::string_view Newest = "newest";
    static constexpr std::string_view Random = "random";
    static constexpr std::string_view PlokOfTheDay = "plok_of_the_day";
};

// The timeline section: eight kinds of clip page, one GET each.
//
// Every operation is hot: it tests its arguments, builds its URL (reading AccessToken) and starts
// the request before it returns, and it never throws at the call; failures arrive through the
// task. The channel timeline is strict (a status outside 200..299 fails with
// HttpStatusException); the others are lenient and complete with no page then. A success answer
// that decodes to no page fails with DecodeException. The page's `json` holds the received text.
//
// Constructors, `AccessToken` and `Client()` as every section that carries the token (see
// TokenSection). It has no Dispose: a client of its own lives as long as the manager.
//
// Threads: the operations may be called from any thread, also at once from several; each task
// resumes its awaiter in the awaiter's context (see Async::Task).
class TimelineManager : public TokenSection {
public:
    static constexpr std::string_view TimelineUrlBase = "timeline";

    using TokenSection::TokenSection;

    Async::Task<std::shared_ptr<Model::Timeline>> GetUserTimelineAsync(int32_t page,
                                                                       int32_t perPage);
    Async::Task<std::shared_ptr<Model::Timeline>> GetChannelTimelineAsync(
        std::optional<std::string> channelId, int32_t page, int32_t perPage,
        std::optional<std::string> orderBy = std::nullopt);
    Async::Task<std::shared_ptr<Model::Timeline>> GetTagFeedTimelineAsync(
        std::optional<std::string> tagName, int32_t page, int32_t perPage,
        std::optional<std::string> orderBy = std::nullopt);
    Async::Task<std::shared_ptr<Model::Timeline>> GetHotTimelineAsync(
        int32_t page, int32_t perPage, std::optional<std::string> orderBy = std::nullopt);
    Async::Task<std::shared_ptr<Model::Timeline>> GetExploreTimelineAsync(
        std::optional<std::string> categoryId, int32_t page, int32_t perPage);
    Async::Task<std::shared_ptr<Model::Timeline>> GetRisingTimelineAsync(int32_t page,
                                                                         int32_t perPage);
    Async::Task<std::shared_ptr<Model::Timeline>> GetLikesTimelineAsync(int32_t page,
                                                                        int32_t perPage);
    // `customtimelineUrl` is a path relative to the API base and goes in unchanged.
    Async::Task<std::shared_ptr<Model::Timeline>> GetCustomTimelineAsync(
        std::optional<std::string> customtimelineUrl, int32_t page, int32_t perPage);
};

}  // namespace PlokApi
