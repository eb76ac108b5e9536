// The web API v2 under /api/v2/: timelines, search, clips, channels and re-posts.
#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <span>

#include "service/detail/ascii.h"
#include "service/detail/service_impl.h"

namespace PlokSample {

using detail::Exchange;
using detail::Json;
using Impl = SampleService::Impl;

namespace {

constexpr int kDefaultPerPage = 20;
// A larger request is cut to this and not refused.
constexpr int kMaxPerPage = 100;

// ReadPaging leaves both values at 1 or more. FirstOfPage needs that to subtract 1 from the page,
// and TotalPages to divide.
struct Paging {
    int page = 1;
    int perPage = kDefaultPerPage;
};

// Absent or 0 takes the default; a negative, non-numeric or larger than int32 value is refused.
std::optional<Paging> ReadPaging(Exchange& ex) {
    Paging paging;
    // Returns false only after the 400 has been written, so callers must then return without
    // sending anything else.
    auto read = [&](std::string_view key, int& into, int fallback) {
        auto text = ex.Param(key);
        if (!text || text->empty()) {
            into = fallback;
            return true;
        }
        // Parsed wider than int, so that 3000000000 is seen as too large and refused, not narrowed
        // to some other number.
        auto value = detail::ParseNumber<long long>(*text);
        if (!value || *value < 0 || *value > std::numeric_limits<std::int32_t>::max()) {
            detail::SendError(ex.res, 400, "invalid_request",
                              std::string(key) + " must be a number from 0 to 2147483647");
            return false;
        }
        into = *value == 0 ? fallback : static_cast<int>(*value);
        return true;
    };
    // The `||` stops at the first bad value, so a request with two of them still gets a single
    // error.
    if (!read("page", paging.page, 1) || !read("per_page", paging.perPage, kDefaultPerPage)) {
        return std::nullopt;
    }
    // A `per_page` of 250 becomes 100 here, and 100 is also what the answer reports.
    paging.perPage = std::min(paging.perPage, kMaxPerPage);
    return paging;
}

// Rounds up: 41 entries at 20 a page give (41 + 19) / 20 = 3 pages, 40 give 2, and none give 0.
int TotalPages(std::size_t count, int perPage) {
    return static_cast<int>((count + static_cast<std::size_t>(perPage) - 1) /
                            static_cast<std::size_t>(perPage));
}

// Index of the page's first entry; past every list for pages far beyond the last.
std::size_t FirstOfPage(const Paging& paging) {
    // Page 3 of 20 starts at index 40. Both factors are widened before multiplying, because the
    // largest page times 100 does not fit an int.
    return static_cast<std::size_t>(paging.page - 1) * static_cast<std::size_t>(paging.perPage);
}

template <typename T>
std::vector<T> PageOf(const std::vector<T>& all, const Paging& paging) {
    std::size_t first = FirstOfPage(paging);
    // Also keeps the iterator arithmetic below within the list. For 45 entries, page 3 of 20 runs
    // from 40 to min(45, 60) and holds five; page 4 would start at 60 and is empty.
    if (first >= all.size()) {
        return {};
    }
    std::size_t last = std::min(all.size(), first + static_cast<std::size_t>(paging.perPage));
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(first),
                          all.begin() + static_cast<std::ptrdiff_t>(last));
}

// Only the haystack is lowered here, so the caller must lower the needle. An empty needle is found
// in every text, which is why a search without a term lists everything.
bool Contains(const std::string& haystack, const std::string& loweredNeedle) {
    return detail::LowerUtf8(haystack).find(loweredNeedle) != std::string::npos;
}

bool HasTag(const ClipInfo& clip, std::int64_t tagId) {
    return std::find(clip.tagIds.begin(), clip.tagIds.end(), tagId) != clip.tagIds.end();
}

bool IsFollowed(const Catalogue& catalogue, std::int64_t channelId) {
    const auto& followed = catalogue.FollowedChannelIds();
    return std::find(followed.begin(), followed.end(), channelId) != followed.end();
}

// Whole seconds only; the second part of the moment stays 0.
Moment Now() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return {seconds.count(), 0};
}

// The comparison is exact, so "Public" is refused.
bool IsVisibility(std::string_view text) {
    return text == "public" || text == "friend" || text == "unlisted" || text == "private";
}

// What a route handler is given: the exchange and the path segments its pattern took.
struct Call {
    // Both references belong to the request being served, so a Call must not be kept beyond its
    // handler.
    Impl& impl;
    Exchange& ex;
    // One entry per "{}" of the pattern, in order; a handler may read `params[0]` only if its
    // route has one.
    std::vector<std::string> params;

    const Catalogue& Snapshot() const { return ex.Snapshot(); }
    detail::MediaLinks Links() const { return {impl.publicUrl, &impl.mediaSizes}; }
    // An `order_by` that is missing or not understood falls back quietly and is no error.
    FeedOrder Order(FeedOrder fallback) const {
        auto text = ex.Param("order_by");
        return text ? ParseFeedOrder(*text).value_or(fallback) : fallback;
    }
    // Looks for the token in the query alone, also for POST requests that carry a form or a JSON
    // body.
    bool TokenValid() const {
        auto token = detail::Find(ex.query, "access_token");
        return token && impl.oauth.IsValidToken(*token);
    }
    void Unauthorized() const {
        ex.res.SetHeader("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        detail::SendError(ex.res, 401, "invalid_token", "this request needs a valid access_token");
    }
    void NotFound(const std::string& what) const {
        detail::SendError(ex.res, 404, "not_found", what);
    }
    // The indices are positions in `catalogue.Clips()`, so they must have been taken from the same
    // catalogue that is passed in.
    void SendClips(const Catalogue& catalogue, const std::vector<std::size_t>& indices,
                   Json& into) const {
        detail::MediaLinks links = Links();
        Json ploks = Json::array();
        for (std::size_t i : indices) {
            ploks.push_back(detail::ClipJson(catalogue, catalogue.Clips()[i], links));
        }
        into["ploks"] = std::move(ploks);
    }
    // One page of the clips at `indices` (all of the feed, in order), or a 400 for bad paging.
    void SendFeed(const std::vector<std::size_t>& indices) const {
        auto paging = ReadPaging(ex);
        // ReadPaging has already answered.
        if (!paging) {
            return;
        }
        Json page;
        // A page beyond the last is no error: its number is echoed, the list is empty and
        // `total_pages` tells the real end.
        page["page"] = paging->page;
        page["total_pages"] = TotalPages(indices.size(), paging->perPage);
        page["per_page"] = paging->perPage;
        SendClips(Snapshot(), PageOf(indices, *paging), page);
        detail::SendJson(ex.res, 200, page);
    }
    template <typename Predicate>
    void SendSelected(Predicate keep, FeedOrder order) const {
        SendFeed(Snapshot().Select(keep, order));
    }
};

using Handler = void (*)(const Call&);

struct ApiRoute {
    const char* method;  // GET routes answer HEAD too
    // Under /api/v2/, segment by segment; "{}" takes any one segment and hands it on. A trailing
    // "/" of the request is ignored ("timeline/rising/" is "timeline/rising").
    const char* pattern;
    // The answer depends on nothing but the catalogue and the target, so it may come from the
    // answer cache (never for a token-dependent or random answer).
    bool cached;
    // Has to write the answer itself, errors included, as RouteApi treats the request as handled
    // once this returns.
    Handler handler;
};

// Holds the user's own channel and the followed ones, always newest first; `order_by` is not read.
// It depends on the token, so its route is not cached.
void UserTimeline(const Call& c) {
    if (!c.TokenValid()) {
        return c.Unauthorized();
    }
    const Catalogue& catalogue = c.Snapshot();
    c.SendSelected(
        [&](const ClipInfo& clip) {
            return clip.channelId == Catalogue::kUserChannelId ||
                   IsFollowed(catalogue, clip.channelId);
        },
        FeedOrder::Newest);
}

void ChannelTimeline(const Call& c) {
    const ChannelInfo* channel = c.Snapshot().FindChannel(c.params[0]);
    if (channel == nullptr) {
        return c.NotFound("no channel " + c.params[0]);
    }
    std::int64_t id = channel->id;
    c.SendSelected([&](const ClipInfo& clip) { return clip.channelId == id; },
                   c.Order(FeedOrder::NewestPopular));
}

void TagTimeline(const Call& c) {
    const TagInfo* tag = c.Snapshot().FindTag(c.params[0]);
    // An unknown tag is not a 404, unlike an unknown channel: the id -1 goes through the same
    // filter and the normal feed answer is sent.
    std::int64_t id = tag != nullptr ? tag->id : -1;
    c.SendSelected([&](const ClipInfo& clip) { return HasTag(clip, id); },
                   c.Order(FeedOrder::NewestPopular));
}

// The threshold comes from the catalogue, and a clip that just reaches it is included.
void HotTimeline(const Call& c) {
    std::int32_t threshold = c.Snapshot().HotLikesThreshold();
    c.SendSelected([&](const ClipInfo& clip) { return clip.likesCount >= threshold; },
                   c.Order(FeedOrder::LikesCount));
}

void RisingTimeline(const Call& c) {
    // The window is counted back from the newest clip and not from the clock. The answer therefore
    // changes only with the catalogue, which the cached route needs.
    std::int64_t since =
        c.Snapshot().NewestCreatedAt().unixSeconds - Catalogue::kRisingWindowSeconds;
    c.SendSelected([&](const ClipInfo& clip) { return clip.createdAt.unixSeconds >= since; },
                   FeedOrder::ViewsCount);
}

// Reads the like marks stored in the catalogue and asks for no token, so the route can be cached.
void LikesTimeline(const Call& c) {
    c.SendSelected([](const ClipInfo& clip) { return clip.likedByUser; }, FeedOrder::Newest);
}

void FeaturedTimeline(const Call& c) {
    // A clip without a view count is taken as having 0 views and left out; exactly 4000000 is
    // enough.
    c.SendSelected([](const ClipInfo& clip) { return clip.viewsCount.value_or(0) >= 4000000; },
                   FeedOrder::ViewsCount);
}

void ExploreNewest(const Call& c) {
    c.SendSelected([](const ClipInfo&) { return true; }, FeedOrder::Newest);
}

void ExplorePlokOfTheDay(const Call& c) {
    c.SendSelected([](const ClipInfo& clip) { return clip.plokOfTheDayAt.has_value(); },
                   FeedOrder::PlokOfTheDay);
}

// A fresh draw for every request: pages of one feed differ, and so do repeats.
void ExploreRandom(const Call& c) {
    auto paging = ReadPaging(c.ex);
    if (!paging) {
        return;
    }
    const Catalogue& catalogue = c.Snapshot();
    std::size_t count = catalogue.Clips().size();
    std::vector<std::size_t> picked;
    // The page number only decides whether there is anything to draw. Beyond the end, nothing is
    // picked and the draw counter stays where it was.
    if (FirstOfPage(*paging) < count) {
        // The counter moves with each draw, and an odd multiplier maps different 32-bit counts to
        // different values, so successive draws get different generator seeds. The same configured
        // seed and the same order of draws give the same picks again.
        std::mt19937 rng(c.impl.options.seed ^
                         static_cast<std::uint32_t>(0x9E3779B9u * ++c.impl.randomDraws));
        std::vector<std::size_t> deck(count);
        for (std::size_t i = 0; i < count; ++i) {
            deck[i] = i;
        }
        // Every page within the range is filled as far as the catalogue allows: with 45 clips,
        // page 3 of 20 still brings 20 and not five.
        std::size_t take = std::min(count, static_cast<std::size_t>(paging->perPage));
        for (std::size_t i = 0; i < take; ++i) {
            // A shuffle that stops after `take` steps. With 5 clips and i = 1, the remainder is 0
            // to 3, so slot 1 swaps with one of slots 1 to 4. Slots already picked are not touched
            // again, so no clip repeats within a page.
            std::swap(deck[i], deck[i + rng() % (count - i)]);
            picked.push_back(deck[i]);
        }
    }
    Json page;
    page["page"] = paging->page;
    page["total_pages"] = TotalPages(count, paging->perPage);
    page["per_page"] = paging->perPage;
    c.SendClips(catalogue, picked, page);
    detail::SendJson(c.ex.res, 200, page);
}

// Gets the explore names that no earlier route took, so its entry in the table must stay behind
// the named ones.
void ExploreOther(const Call& c) {
    c.NotFound("no explore category " + c.params[0]);
}

// Clips whose title, tag or channel title holds `q`, and channels whose title, permalink or
// description does; each search answers its own lists only.
void Search(const Call& c, bool wantPloks, bool wantChannels) {
    auto paging = ReadPaging(c.ex);
    if (!paging) {
        return;
    }
    const Catalogue& catalogue = c.Snapshot();
    // Lowered once here, as Contains expects. Without `q` the text is empty and matches every
    // entry.
    std::string q = detail::LowerUtf8(c.ex.Param("q").value_or(""));
    std::string orderText = c.ex.Param("order_by").value_or("");
    Json result;
    // The two lists share one page number, so the longer one sets the total: 45 clips and 10
    // channels at 20 a page give max(3, 1) = 3.
    int totalPages = 0;
    if (wantChannels) {
        std::vector<const ChannelInfo*> found;
        for (const auto& ch : catalogue.Channels()) {
            if (Contains(ch.title, q) || Contains(ch.permalink, q) || Contains(ch.description, q)) {
                found.push_back(&ch);
            }
        }
        // Channels know only these two orders; with any other text they stay in catalogue order.
        // The stable sort also keeps that order among equals.
        if (orderText == "followers_count") {
            std::stable_sort(found.begin(), found.end(),
                             [](auto a, auto b) { return a->followersCount > b->followersCount; });
        } else if (orderText == "newest") {
            std::stable_sort(found.begin(), found.end(), [](auto a, auto b) {
                return a->createdAt.unixSeconds > b->createdAt.unixSeconds;
            });
        }
        Json channels = Json::array();
        // Each list is paged by itself, so on a page past the last channel this one is empty while
        // clips may still follow.
        for (const ChannelInfo* ch : PageOf(found, *paging)) {
            // No follow state is given, because search answers are cached and must not depend on
            // who asks.
            channels.push_back(detail::ChannelJson(catalogue, *ch, std::nullopt));
        }
        result["channels"] = std::move(channels);
        totalPages = std::max(totalPages, TotalPages(found.size(), paging->perPage));
    }
    if (wantPloks) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < catalogue.Clips().size(); ++i) {
            const ClipInfo& clip = catalogue.Clips()[i];
            bool match = Contains(clip.title, q);
            for (std::int64_t id : clip.tagIds) {
                // An id without a tag is skipped; the clip can still match by its title, another
                // tag or its channel.
                const TagInfo* tag = catalogue.TagById(id);
                match = match || (tag != nullptr && Contains(tag->title, q));
            }
            if (const ChannelInfo* ch = catalogue.ChannelById(clip.channelId)) {
                match = match || Contains(ch->title, q);
            }
            if (match) {
                found.push_back(i);
            }
        }
        // When the text is no feed order, the clips stay in the catalogue order in which they were
        // collected.
        if (auto feedOrder = ParseFeedOrder(orderText)) {
            catalogue.Sort(found, *feedOrder);
        }
        c.SendClips(catalogue, PageOf(found, *paging), result);
        totalPages = std::max(totalPages, TotalPages(found.size(), paging->perPage));
    }
    result["page"] = paging->page;
    result["per_page"] = paging->perPage;
    result["total_pages"] = totalPages;
    detail::SendJson(c.ex.res, 200, result);
}

void SearchAll(const Call& c) {
    Search(c, true, true);
}

void SearchPloks(const Call& c) {
    Search(c, true, false);
}

void SearchChannels(const Call& c) {
    Search(c, false, true);
}

// The answer is a bare array with no paging, and without `title` it holds every tag.
void SearchTags(const Call& c) {
    std::string title = detail::LowerUtf8(c.ex.Param("title").value_or(""));
    Json tags = Json::array();
    for (const auto& tag : c.Snapshot().Tags()) {
        if (Contains(tag.title, title) || Contains(tag.value, title)) {
            tags.push_back(detail::TagJson(tag));
        }
    }
    detail::SendJson(c.ex.res, 200, tags);
}

void GetClip(const Call& c) {
    const ClipInfo* clip = c.Snapshot().FindClip(c.params[0]);
    if (clip == nullptr) {
        return c.NotFound("no clip " + c.params[0]);
    }
    detail::SendJson(c.ex.res, 200, detail::ClipJson(c.Snapshot(), *clip, c.Links()));
}

// "a, b,,B" into the ids of tags a and b, made where they are new.
std::vector<std::int64_t> TagIdsOf(Catalogue& catalogue, std::string_view list) {
    std::vector<std::int64_t> ids;
    while (true) {
        std::size_t comma = list.find(',');
        // For "a, b,,B" the pieces are "a", " b", "" and "B". Spaces at the ends are trimmed, the
        // empty piece is dropped, and an id already in the list is not added again.
        std::string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ') {
            name.remove_prefix(1);
        }
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        if (!name.empty()) {
            std::int64_t id = catalogue.FindOrAddTag(name).id;
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                ids.push_back(id);
            }
        }
        // No comma is left, so the piece just handled was the last. An empty list also ends here,
        // with no ids.
        if (comma == std::string_view::npos) {
            return ids;
        }
        list.remove_prefix(comma + 1);
    }
}

void EditClip(const Call& c) {
    if (!c.TokenValid()) {
        return c.Unauthorized();
    }
    // Each field is optional, and one that is not sent leaves its part of the clip as it is.
    const auto& form = c.ex.form;
    auto title = detail::Find(form, "plok[title]");
    auto channelText = detail::Find(form, "plok[channel_id]");
    auto visibility = detail::Find(form, "plok[original_visibility_type]");
    auto tagsText = detail::Find(form, "plok[tags]");
    auto& res = c.ex.res;
    // Checked and changed on the copy that the edit publishes: a refused edit changes nothing.
    c.impl.Edit([&](Catalogue& catalogue) {
        const ClipInfo* found = catalogue.FindClip(c.params[0]);
        if (found == nullptr) {
            c.NotFound("no clip " + c.params[0]);
            return false;
        }
        std::optional<std::int32_t> channelId;
        if (channelText) {
            auto id = detail::ParseNumber<long long>(*channelText);
            // A value that is no number and a number without a channel get the same 422.
            if (!id || catalogue.ChannelById(*id) == nullptr) {
                detail::SendError(res, 422, "invalid_plok", "no channel " + *channelText);
                return false;
            }
            channelId = static_cast<std::int32_t>(*id);
        }
        if (visibility && !IsVisibility(*visibility)) {
            detail::SendError(res, 422, "invalid_plok",
                              "visibility must be public, friend, unlisted or private");
            return false;
        }
        // The id is copied because the clip is looked up again by it below, after new tags may
        // have been added to the catalogue.
        std::int64_t clipId = found->id;
        std::optional<std::vector<std::int64_t>> tagIds;
        if (tagsText) {
            // Comes after the last check, since it may add tags to the catalogue.
            tagIds = TagIdsOf(catalogue, *tagsText);
        }
        ClipInfo* clip = catalogue.MutableClip(clipId);
        if (title) {
            clip->title = *title;
        }
        if (channelId) {
            clip->channelId = *channelId;
        }
        if (visibility) {
            clip->visibility = *visibility;
        }
        if (tagIds) {
            // Replaces the whole list and does not merge, so sending an empty `plok[tags]` clears
            // the clip's tags.
            clip->tagIds = *tagIds;
        }
        // Set even when no field was sent.
        clip->updatedAt = Now();
        // Built from the edited copy; `c.Snapshot()` belongs to the exchange and is not what this
        // edit changed.
        detail::SendJson(res, 200, detail::ClipJson(catalogue, *clip, c.Links()));
        return true;
    });
}

void GetChannel(const Call& c) {
    const ChannelInfo* channel = c.Snapshot().FindChannel(c.params[0]);
    if (channel == nullptr) {
        return c.NotFound("no channel " + c.params[0]);
    }
    // Stays empty without a valid token, which is no error here: the channel is sent either way.
    // Because the token affects the answer, the route is not cached.
    std::optional<bool> follows;
    if (c.TokenValid()) {
        follows = IsFollowed(c.Snapshot(), channel->id);
    }
    detail::SendJson(c.ex.res, 200, detail::ChannelJson(c.Snapshot(), *channel, follows));
}

void Repost(const Call& c) {
    if (!c.TokenValid()) {
        return c.Unauthorized();
    }
    detail::JsonBody parsed = detail::ParseJsonBody(c.ex.req.body);
    if (!parsed.json) {
        detail::SendError(c.ex.res, 400, "invalid_request", parsed.refusal);
        return;
    }
    const Json& body = *parsed.json;
    // Takes an id as a string or as an integer, so "12" and 12 mean the same. A missing key, a
    // fraction, a boolean, null or a body that is no object gives nothing, which leads to the 400
    // below.
    auto idOf = [&](const char* key) -> std::optional<long long> {
        auto found = body.is_object() ? body.find(key) : body.end();
        if (found == body.end()) {
            return std::nullopt;
        }
        const Json& value = *found;
        if (value.is_string()) {
            return detail::ParseNumber<long long>(value.get<std::string>());
        }
        if (value.is_number_integer()) {
            return value.get<long long>();
        }
        return std::nullopt;
    };
    auto replokTo = idOf("replok_to_id");
    auto channelId = idOf("channel_id");
    if (!replokTo || !channelId) {
        detail::SendError(c.ex.res, 400, "invalid_request",
                          "the body must be {\"replok_to_id\":\"ID\",\"channel_id\":\"ID\"}");
        return;
    }
    // Both ids are checked on the same copy that receives the re-post, so the clip and channel
    // found are those it will refer to.
    c.impl.Edit([&](Catalogue& catalogue) {
        if (catalogue.ClipById(*replokTo) == nullptr) {
            c.NotFound("no clip " + std::to_string(*replokTo));
            return false;
        }
        if (catalogue.ChannelById(*channelId) == nullptr) {
            c.NotFound("no channel " + std::to_string(*channelId));
            return false;
        }
        const ClipInfo& replok = catalogue.AddReplok(*replokTo, *channelId, Now());
        detail::SendJson(c.ex.res, 201, detail::ClipJson(catalogue, replok, c.Links()));
        return true;
    });
}

// First match wins; a path that matches only under other methods answers 405.
constexpr ApiRoute kApiRoutes[] = {
    {"GET", "timeline", false, UserTimeline},
    {"GET", "timeline/channel/{}", true, ChannelTimeline},
    {"GET", "timeline/tag/{}", true, TagTimeline},
    {"GET", "timeline/hot", true, HotTimeline},
    {"GET", "timeline/rising", true, RisingTimeline},
    {"GET", "timeline/likes", true, LikesTimeline},
    {"GET", "timeline/featured", true, FeaturedTimeline},
    {"GET", "timeline/explore/newest", true, ExploreNewest},
    {"GET", "timeline/explore/plok_of_the_day", true, ExplorePlokOfTheDay},
    {"GET", "timeline/explore/random", false, ExploreRandom},
    {"GET", "timeline/explore/{}", false, ExploreOther},
    {"GET", "search", true, SearchAll},
    {"GET", "search/ploks", true, SearchPloks},
    {"GET", "search/channels", true, SearchChannels},
    {"GET", "tags/search", true, SearchTags},
    {"GET", "ploks/{}", true, GetClip},
    {"POST", "ploks/{}/update_info", false, EditClip},
    {"GET", "channels/{}", false, GetChannel},
    {"POST", "reploks", false, Repost},
};

// The segments that "{}" took, or nothing when `pattern` does not match.
std::optional<std::vector<std::string>> Match(std::string_view pattern,
                                              std::span<const std::string> segments) {
    std::vector<std::string> params;
    for (const std::string& segment : segments) {
        // The path has more segments than the pattern, as with "search/ploks/x" against
        // "search/ploks".
        if (pattern.empty()) {
            return std::nullopt;
        }
        std::size_t slash = pattern.find('/');
        std::string_view part = pattern.substr(0, slash);
        // Cuts off the part just taken: "timeline/tag/{}" becomes "tag/{}", then "{}", then empty.
        pattern = slash == std::string_view::npos ? std::string_view{} : pattern.substr(slash + 1);
        if (part == "{}") {
            params.push_back(segment);
        } else if (part != segment) {
            return std::nullopt;
        }
    }
    // The path ended first, as with "timeline/tag" against "timeline/tag/{}".
    if (!pattern.empty()) {
        return std::nullopt;
    }
    return params;
}

bool MethodFits(std::string_view routeMethod, const std::string& method) {
    return method == routeMethod || (routeMethod == "GET" && method == "HEAD");
}

}  // namespace

// False means that the path is not under /api/v2 and nothing was written. In all other cases an
// answer has been set, be it a 404 or 405, and the result is true.
bool Impl::RouteApi(Exchange& ex) {
    const auto& all = ex.target.segments;
    if (all.size() < 2 || all[0] != "api" || all[1] != "v2") {
        return false;
    }
    std::span<const std::string> segments(all.begin() + 2, all.end());
    // Drops one empty segment left by a trailing slash. The size check leaves a lone empty segment
    // in place, which matches no route and ends in the 404.
    if (segments.size() > 1 && segments.back().empty()) {
        segments = segments.first(segments.size() - 1);
    }
    std::string allowed;
    for (const ApiRoute& route : kApiRoutes) {
        auto params = Match(route.pattern, segments);
        if (!params) {
            continue;
        }
        if (!MethodFits(route.method, ex.req.method)) {
            // The search goes on, since a later route with the same path may take this method. A
            // POST to "timeline/hot" finds none and ends in a 405 that allows GET.
            allowed += allowed.empty() ? route.method : std::string(", ") + route.method;
            continue;
        }
        // A faulted exchange neither reads the cache nor fills it, so its answer cannot reach
        // other requests.
        const bool cacheable = route.cached && !ex.faulted;
        if (cacheable) {
            // The key is the full request target with the catalogue version, so an answer stored
            // under one version is not found under another.
            if (auto hit = answers.Find(ex.req.target, ex.view.version)) {
                // Only answers with status 200 are stored, so the status need not be kept with
                // them.
                ex.res.status = 200;
                ex.res.SetSharedContent(std::move(hit->body), hit->contentType);
                ex.gzipped = std::move(hit->gzipped);
                return true;
            }
        }
        route.handler(Call{*this, ex, std::move(*params)});
        // Refusals such as a 400 for bad paging or a 404 are worked out anew each time.
        if (cacheable && ex.res.status == 200) {
            ex.gzipped = detail::GzipForCache(ex.res);
            answers.Store(ex.req.target, ex.view.version,
                          {ex.res.SharedBody(), ex.gzipped, ex.res.Header("Content-Type")});
        }
        return true;
    }
    // Decided only after the whole table has been tried.
    if (!allowed.empty()) {
        ex.res.SetHeader("Allow", allowed);
        detail::SendError(ex.res, 405, "method_not_allowed", "this route takes " + allowed);
        return true;
    }
    detail::SendError(ex.res, 404, "not_found", "no such route: " + ex.target.rawPath);
    return true;
}

}  // namespace PlokSample
