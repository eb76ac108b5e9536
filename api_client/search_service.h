#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/model/general_search_result.h"
#include "api_client/model/tag.h"
#include "api_client/section.h"
#include "async/task.h"

namespace PlokApi {

struct GeneralSearchOrderBy {
    static constexpr std::string_view LikesCount = "likes_count";
    static constexpr std::string_view ViewsCount = "views_count";
    static constexpr std::string_view NewestPopular = "newest_popular";
    static constexpr std::string_view Newest = "newest";
    static constexpr std::string_view Oldest = "oldest";
};

struct ChannelSearchOrderBy {
    static constexpr std::string_view FollowersCount = "followers_count";
    static constexpr std::string_view Newest = "newest";
};

struct PlokSearchOrderBy {
    static constexpr std::string_view LikesCount = "likes_count";
    static constexpr std::string_view ViewsCount = "views_count";
    static constexpr std::string_view NewestPopular = "newest_popular";
    static constexpr std::string_view Newest = "newest";
    static constexpr std::string_view Oldest = "oldest";
};

// The search section; it sends no token. Hot operations with the strict status form: a status
// outside 200..299 fails with HttpStatusException; an empty or null answer completes with no
// record. `search` is tested first, then `page`, then `perPage`, each with its own name.
// Constructors, `Client()` and `Dispose` as Section's: a given client, or one of its own for
// `host` (the default host when none is given).
//
// Threads: the operations may be called from any thread, also at once from several; each task
// resumes its awaiter in the awaiter's context (see Async::Task).
class SearchService : public Section {
public:
    static constexpr std::string_view SearchUrlBase = "search";
    static constexpr std::string_view SearchTagsUrlBase = "tags/search";

    using Section::Dispose;
    using Section::Section;

    using Tags = std::optional<std::vector<std::shared_ptr<Model::Tag>>>;

    // search?q=...&page=...&per_page=...&order_by=... (the order key is always sent)
    Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchAsync(
        std::optional<std::string> search, int32_t page, int32_t perPage,
        std::optional<std::string> orderBy = std::nullopt);
    Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchChannelsAsync(
        std::optional<std::string> search, int32_t page, int32_t perPage,
        std::optional<std::string> orderBy = std::nullopt);
    Async::Task<std::shared_ptr<Model::GeneralSearchResult>> SearchPloksAsync(
        std::optional<std::string> search, int32_t page, int32_t perPage,
        std::optional<std::string> orderBy = std::nullopt);
    // tags/search?title=...: the tags found, in the order received.
    Async::Task<Tags> SearchTagsAsync(std::optional<std::string> search);
};

}  // namespace PlokApi
