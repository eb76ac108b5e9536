// The web API v2 under /api/v2/: timelines, search, clips, channels and re-posts.
#include <algorithm>
#include <chrono>
#include <random>

#include "service/detail/service_impl.h"

namespace PlokSample {

using detail::Exchange;
using detail::Json;

namespace {

constexpr int kDefaultPerPage = 20;
constexpr int kMaxPerPage = 100;

struct Paging {
    int page = 1;
    int perPage = kDefaultPerPage;
};

// Absent or 0 takes the default; a negative or non-numeric value is refused.
std::optional<Paging> ReadPaging(Exchange& ex) {
    Paging paging;
    auto read = [&](std::string_view key, int& into, int fallback) {
        auto text = ex.Param(key);
        if (!text || text->empty()) {
            into = fallback;
            return true;
        }
        auto value = detail::ParseInteger(*text);
        if (!value || *value < 0 || *value > 1000000) {
            detail::SendError(ex.res, 400, "invalid_request",
                              std::string(key) + " must be a number from 0 up");
            return false;
        }
        into = *value == 0 ? fallback : static_cast<int>(*value);
        return true;
    };
    if (!read("page", paging.page, 1) || !read("per_page", paging.perPage, kDefaultPerPage)) {
        return std::nullopt;
    }
    paging.perPage = std::min(paging.perPage, kMaxPerPage);
    return paging;
}

int TotalPages(std::size_t count, int perPage) {
    return static_cast<int>((count + static_cast<std::size_t>(perPage) - 1) /
                            static_cast<std::size_t>(perPage));
}

template <typename T>
std::vector<T> PageOf(const std::vector<T>& all, const Paging& paging) {
    std::size_t first =
        static_cast<std::size_t>(paging.page - 1) * static_cast<std::size_t>(paging.perPage);
    if (first >= all.size()) {
        return {};
    }
    std::size_t last = std::min(all.size(), first + static_cast<std::size_t>(paging.perPage));
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(first),
                          all.begin() + static_cast<std::ptrdiff_t>(last));
}

bool Contains(const std::string& haystack, const std::string& loweredNeedle) {
    return detail::LowerUtf8(haystack).find(loweredNeedle) != std::string::npos;
}

Moment Now() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return {seconds.count(), 0};
}

bool RequireMethod(Exchange& ex, const char* method) {
    if (ex.req.method == method || (std::string_view(method) == "GET" && ex.req.method == "HEAD")) {
        return true;
    }
    ex.res.set_header("Allow", method);
    detail::SendError(ex.res, 405, "method_not_allowed", std::string("this route takes ") + method);
    return false;
}

bool IsVisibility(std::string_view text) {
    return text == "public" || text == "friend" || text == "unlisted" || text == "private";
}

}  // namespace

bool SampleService::Impl::RouteApi(Exchange& ex) {
    const auto& all = ex.target.segments;
    if (all.size() < 2 || all[0] != "api" || all[1] != "v2") {
        return false;
    }
    std::vector<std::string> s(all.begin() + 2, all.end());
    // "timeline/rising/" and "timeline/rising" are the same route.
    if (s.size() > 1 && s.back().empty()) {
        s.pop_back();
    }
    auto& res = ex.res;
    auto notFound = [&](const std::string& what) {
        detail::SendError(res, 404, "not_found", what);
        return true;
    };
    auto tokenValid = [&] {
        auto token = detail::Find(ex.query, "access_token");
        return token && oauth.IsValidToken(*token);
    };
    auto unauthorized = [&] {
        res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        detail::SendError(res, 401, "invalid_token", "this request needs a valid access_token");
        return true;
    };

    std::lock_guard lock(catalogueMutex);
    detail::MediaLinks links{ex.baseUrl, &mediaSizes};
    auto sendPage = [&](const std::vector<std::size_t>& indices, const Paging& paging) {
        Json page;
        page["page"] = paging.page;
        page["total_pages"] = TotalPages(indices.size(), paging.perPage);
        page["per_page"] = paging.perPage;
        Json ploks = Json::array();
        for (std::size_t i : PageOf(indices, paging)) {
            ploks.push_back(detail::ClipJson(catalogue, catalogue.Clips()[i], links));
        }
        page["ploks"] = std::move(ploks);
        detail::SendJson(res, 200, page);
        return true;
    };
    auto order = [&](FeedOrder fallback) {
        auto text = ex.Param("order_by");
        return text ? ParseFeedOrder(*text).value_or(fallback) : fallback;
    };

    if (!s.empty() && s[0] == "timeline") {
        if (!RequireMethod(ex, "GET")) {
            return true;
        }
        if (s.size() == 1 && !tokenValid()) {
            return unauthorized();
        }
        auto paging = ReadPaging(ex);
        if (!paging) {
            return true;
        }
        if (s.size() == 1) {
            const auto& followed = catalogue.FollowedChannelIds();
            return sendPage(catalogue.Select(
                                [&](const ClipInfo& c) {
                                    return c.channelId == Catalogue::kUserChannelId ||
                                           std::find(followed.begin(), followed.end(),
                                                     c.channelId) != followed.end();
                                },
                                FeedOrder::Newest),
                            *paging);
        }
        if (s.size() == 3 && s[1] == "channel") {
            const ChannelInfo* channel = catalogue.FindChannel(s[2]);
            if (channel == nullptr) {
                return notFound("no channel " + s[2]);
            }
            std::int64_t id = channel->id;
            return sendPage(catalogue.Select([&](const ClipInfo& c) { return c.channelId == id; },
                                             order(FeedOrder::NewestPopular)),
                            *paging);
        }
        if (s.size() == 3 && s[1] == "tag") {
            const TagInfo* tag = catalogue.FindTag(s[2]);
            std::int64_t id = tag != nullptr ? tag->id : -1;
            return sendPage(catalogue.Select(
                                [&](const ClipInfo& c) {
                                    return std::find(c.tagIds.begin(), c.tagIds.end(), id) !=
                                           c.tagIds.end();
                                },
                                order(FeedOrder::NewestPopular)),
                            *paging);
        }
        if (s.size() == 2 && s[1] == "hot") {
            std::int32_t threshold = catalogue.HotLikesThreshold();
            return sendPage(
                catalogue.Select([&](const ClipInfo& c) { return c.likesCount >= threshold; },
                                 order(FeedOrder::LikesCount)),
                *paging);
        }
        if (s.size() == 2 && s[1] == "rising") {
            std::int64_t since =
                catalogue.NewestCreatedAt().unixSeconds - Catalogue::kRisingWindowSeconds;
            return sendPage(catalogue.Select(
                                [&](const ClipInfo& c) { return c.createdAt.unixSeconds >= since; },
                                FeedOrder::ViewsCount),
                            *paging);
        }
        if (s.size() == 2 && s[1] == "likes") {
            return sendPage(catalogue.Select([](const ClipInfo& c) { return c.likedByUser; },
                                             FeedOrder::Newest),
                            *paging);
        }
        if (s.size() == 2 && s[1] == "featured") {
            return sendPage(
                catalogue.Select(
                    [](const ClipInfo& c) { return c.viewsCount.value_or(0) >= 4000000; },
                    FeedOrder::ViewsCount),
                *paging);
        }
        if (s.size() == 3 && s[1] == "explore") {
            if (s[2] == "newest") {
                return sendPage(
                    catalogue.Select([](const ClipInfo&) { return true; }, FeedOrder::Newest),
                    *paging);
            }
            if (s[2] == "plok_of_the_day") {
                return sendPage(
                    catalogue.Select([](const ClipInfo& c) { return c.plokOfTheDayAt.has_value(); },
                                     FeedOrder::PlokOfTheDay),
                    *paging);
            }
            if (s[2] == "random") {
                // A fresh draw for every request: pages of one feed differ, and so do repeats.
                std::size_t count = catalogue.Clips().size();
                std::vector<std::size_t> picked;
                if (static_cast<std::size_t>(paging->page - 1) *
                        static_cast<std::size_t>(paging->perPage) <
                    count) {
                    std::mt19937 rng(options.seed ^
                                     static_cast<std::uint32_t>(0x9E3779B9u * ++randomDraws));
                    std::vector<std::size_t> deck(count);
                    for (std::size_t i = 0; i < count; ++i) {
                        deck[i] = i;
                    }
                    std::size_t take = std::min(count, static_cast<std::size_t>(paging->perPage));
                    for (std::size_t i = 0; i < take; ++i) {
                        std::swap(deck[i], deck[i + rng() % (count - i)]);
                        picked.push_back(deck[i]);
                    }
                }
                Json page;
                page["page"] = paging->page;
                page["total_pages"] = TotalPages(count, paging->perPage);
                page["per_page"] = paging->perPage;
                Json ploks = Json::array();
                for (std::size_t i : picked) {
                    ploks.push_back(detail::ClipJson(catalogue, catalogue.Clips()[i], links));
                }
                page["ploks"] = std::move(ploks);
                detail::SendJson(res, 200, page);
                return true;
            }
            return notFound("no explore category " + s[2]);
        }
        return notFound("no such timeline");
    }

    if (!s.empty() && s[0] == "search" && s.size() <= 2) {
        bool wantPloks = s.size() == 1 || s[1] == "ploks";
        bool wantChannels = s.size() == 1 || s[1] == "channels";
        if (!wantPloks && !wantChannels) {
            return notFound("no such search");
        }
        if (!RequireMethod(ex, "GET")) {
            return true;
        }
        auto paging = ReadPaging(ex);
        if (!paging) {
            return true;
        }
        std::string q = detail::LowerUtf8(ex.Param("q").value_or(""));
        std::string orderText = ex.Param("order_by").value_or("");
        Json result;
        int totalPages = 0;
        if (wantChannels) {
            std::vector<const ChannelInfo*> found;
            for (const auto& ch : catalogue.Channels()) {
                if (Contains(ch.title, q) || Contains(ch.permalink, q) ||
                    Contains(ch.description, q)) {
                    found.push_back(&ch);
                }
            }
            if (orderText == "followers_count") {
                std::stable_sort(found.begin(), found.end(), [](auto a, auto b) {
                    return a->followersCount > b->followersCount;
                });
            } else if (orderText == "newest") {
                std::stable_sort(found.begin(), found.end(), [](auto a, auto b) {
                    return a->createdAt.unixSeconds > b->createdAt.unixSeconds;
                });
            }
            Json channels = Json::array();
            for (const ChannelInfo* ch : PageOf(found, *paging)) {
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
            if (auto feedOrder = ParseFeedOrder(orderText)) {
                catalogue.Sort(found, *feedOrder);
            }
            Json ploks = Json::array();
            for (std::size_t i : PageOf(found, *paging)) {
                ploks.push_back(detail::ClipJson(catalogue, catalogue.Clips()[i], links));
            }
            result["ploks"] = std::move(ploks);
            totalPages = std::max(totalPages, TotalPages(found.size(), paging->perPage));
        }
        result["page"] = paging->page;
        result["per_page"] = paging->perPage;
        result["total_pages"] = totalPages;
        detail::SendJson(res, 200, result);
        return true;
    }

    if (s.size() == 2 && s[0] == "tags" && s[1] == "search") {
        if (!RequireMethod(ex, "GET")) {
            return true;
        }
        std::string title = detail::LowerUtf8(ex.Param("title").value_or(""));
        Json tags = Json::array();
        for (const auto& tag : catalogue.Tags()) {
            if (Contains(tag.title, title) || Contains(tag.value, title)) {
                tags.push_back(detail::TagJson(tag));
            }
        }
        detail::SendJson(res, 200, tags);
        return true;
    }

    if (s.size() == 2 && s[0] == "ploks") {
        if (!RequireMethod(ex, "GET")) {
            return true;
        }
        const ClipInfo* clip = catalogue.FindClip(s[1]);
        if (clip == nullptr) {
            return notFound("no clip " + s[1]);
        }
        detail::SendJson(res, 200, detail::ClipJson(catalogue, *clip, links));
        return true;
    }

    if (s.size() == 3 && s[0] == "ploks" && s[2] == "update_info") {
        if (!RequireMethod(ex, "POST")) {
            return true;
        }
        if (!tokenValid()) {
            return unauthorized();
        }
        const ClipInfo* found = catalogue.FindClip(s[1]);
        if (found == nullptr) {
            return notFound("no clip " + s[1]);
        }
        auto invalid = [&](const std::string& message) {
            detail::SendError(res, 422, "invalid_plok", message);
            return true;
        };
        auto title = detail::Find(ex.form, "plok[title]");
        auto channelText = detail::Find(ex.form, "plok[channel_id]");
        auto visibility = detail::Find(ex.form, "plok[original_visibility_type]");
        auto tagsText = detail::Find(ex.form, "plok[tags]");
        std::optional<std::int32_t> channelId;
        if (channelText) {
            auto id = detail::ParseInteger(*channelText);
            if (!id || catalogue.ChannelById(*id) == nullptr) {
                return invalid("no channel " + *channelText);
            }
            channelId = static_cast<std::int32_t>(*id);
        }
        if (visibility && !IsVisibility(*visibility)) {
            return invalid("visibility must be public, friend, unlisted or private");
        }
        std::int64_t clipId = found->id;
        std::optional<std::vector<std::int64_t>> tagIds;
        if (tagsText) {
            tagIds.emplace();
            std::string_view rest = *tagsText;
            while (true) {
                std::size_t comma = rest.find(',');
                std::string_view name = rest.substr(0, comma);
                while (!name.empty() && name.front() == ' ') {
                    name.remove_prefix(1);
                }
                while (!name.empty() && name.back() == ' ') {
                    name.remove_suffix(1);
                }
                if (!name.empty()) {
                    std::int64_t id = catalogue.FindOrAddTag(name).id;
                    if (std::find(tagIds->begin(), tagIds->end(), id) == tagIds->end()) {
                        tagIds->push_back(id);
                    }
                }
                if (comma == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(comma + 1);
            }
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
            clip->tagIds = *tagIds;
        }
        clip->updatedAt = Now();
        detail::SendJson(res, 200, detail::ClipJson(catalogue, *clip, links));
        return true;
    }

    if (s.size() == 2 && s[0] == "channels") {
        if (!RequireMethod(ex, "GET")) {
            return true;
        }
        const ChannelInfo* channel = catalogue.FindChannel(s[1]);
        if (channel == nullptr) {
            return notFound("no channel " + s[1]);
        }
        std::optional<bool> follows;
        if (tokenValid()) {
            const auto& followed = catalogue.FollowedChannelIds();
            follows = std::find(followed.begin(), followed.end(), channel->id) != followed.end();
        }
        detail::SendJson(res, 200, detail::ChannelJson(catalogue, *channel, follows));
        return true;
    }

    if (s.size() == 1 && s[0] == "reploks") {
        if (!RequireMethod(ex, "POST")) {
            return true;
        }
        if (!tokenValid()) {
            return unauthorized();
        }
        Json body = Json::parse(ex.req.body, nullptr, false);
        auto idOf = [&](const char* key) -> std::optional<long long> {
            if (!body.is_object() || !body.contains(key)) {
                return std::nullopt;
            }
            const Json& value = body[key];
            if (value.is_string()) {
                return detail::ParseInteger(value.get<std::string>());
            }
            if (value.is_number_integer()) {
                return value.get<long long>();
            }
            return std::nullopt;
        };
        auto replokTo = idOf("replok_to_id");
        auto channelId = idOf("channel_id");
        if (!replokTo || !channelId) {
            detail::SendError(res, 400, "invalid_request",
                              "the body must be {\"replok_to_id\":\"ID\",\"channel_id\":\"ID\"}");
            return true;
        }
        if (catalogue.ClipById(*replokTo) == nullptr) {
            return notFound("no clip " + std::to_string(*replokTo));
        }
        if (catalogue.ChannelById(*channelId) == nullptr) {
            return notFound("no channel " + std::to_string(*channelId));
        }
        const ClipInfo& replok = catalogue.AddReplok(*replokTo, *channelId, Now());
        detail::SendJson(res, 201, detail::ClipJson(catalogue, replok, links));
        return true;
    }

    return notFound("no such route: " + ex.target.rawPath);
}

}  // namespace PlokSample
