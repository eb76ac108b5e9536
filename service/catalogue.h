#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The sample service's catalogue: channels, tags, categories and clips, generated from a seed.
// The same seed always gives the same catalogue. A `Catalogue` is a plain value with no locks;
// the service guards the one it serves.
namespace PlokSample {

// One file set of the media pool (scripts/media_plan.txt): video/STEM.mp4, audio/STEM.mp3 and
// images/STEM.jpg under the media folder.
struct MediaEntry {
    std::string stem;      // "coral-3.5"
    std::string label;     // "Coral 3.5s": the text the picture shows; every clip title holds it
    std::string duration;  // "3.5", seconds as the clip's "duration" writes it
    bool sound = false;    // the MP4 carries an audio track
};

// The pool in plan order: variant by variant, each at every duration.
const std::vector<MediaEntry>& MediaPool();

// A moment as the service writes it: the instant and the UTC offset it is shown with.
struct Moment {
    std::int64_t unixSeconds = 0;
    int offsetMinutes = 0;
};

// "2016-03-10T17:44:40+03:00".
std::string FormatMoment(const Moment& moment);

struct TagInfo {
    std::int64_t id = 0;
    std::string title;  // lower case; the name that feeds and searches take
    std::string value;  // a slug: the title for plain words, "street-art" for "street art"
};

struct CategoryInfo {
    std::int64_t id = 0;
    std::string title;
    std::string permalink;
};

struct ChannelInfo {
    std::int64_t id = 0;
    std::string permalink;
    std::string title;
    std::string description;
    std::int32_t followersCount = 0;
    std::int32_t followingCount = 0;
    std::int32_t likesCount = 0;
    Moment createdAt;
    Moment updatedAt;
};

struct ClipInfo {
    std::int64_t id = 0;
    std::string permalink;
    std::string title;
    std::string type;  // "plok", or "replok" for a re-post
    std::int32_t channelId = 0;
    std::vector<std::int64_t> tagIds;
    std::int64_t categoryId = 0;
    std::size_t media = 0;  // index into MediaPool()
    std::optional<std::int64_t> replokToId;
    std::string visibility = "public";  // original_visibility_type
    Moment createdAt;
    Moment updatedAt;
    Moment publishedAt;
    std::optional<Moment> plokOfTheDayAt;  // present for the clips of the day
    std::optional<std::int32_t> viewsCount;
    std::int32_t likesCount = 0;
    std::int32_t reploksCount = 0;
    std::int32_t remixesCount = 0;
    std::optional<std::int64_t> rawVideoId;
    bool hasShareUrl = true;          // false: "share" offers no "default" URL
    bool shareRecordMissing = false;  // with !hasShareUrl: no "share" key at all, not a null URL
    bool durationAsNumber = false;    // "duration" as a JSON number instead of a string
    bool mobileSuffix = false;        // the html5 "higher" URL ends in "?mobile"
    bool externalDownload = false;    // "external_download" as an object instead of false
    bool likedByUser = false;         // in the likes timeline
    bool inMyBest2015 = false;
    bool fromEditorV2 = false;
};

enum class FeedOrder { NewestPopular, Newest, Oldest, LikesCount, ViewsCount, PlokOfTheDay };

// "newest_popular", "newest", "oldest", "likes_count", "views_count"; nothing otherwise.
std::optional<FeedOrder> ParseFeedOrder(std::string_view text);

class Catalogue {
public:
    static constexpr std::uint32_t kDefaultSeed = 20160310;
    // The channel of the one user that every access token acts for.
    static constexpr std::int64_t kUserChannelId = 101;

    static Catalogue Generate(std::uint32_t seed = kDefaultSeed);

    const std::vector<ClipInfo>& Clips() const { return _clips; }
    const std::vector<ChannelInfo>& Channels() const { return _channels; }
    const std::vector<TagInfo>& Tags() const { return _tags; }
    const std::vector<CategoryInfo>& Categories() const { return _categories; }
    // The channels the user follows; the user timeline holds their clips and the user's own.
    const std::vector<std::int64_t>& FollowedChannelIds() const { return _followed; }
    // Clips whose likes reach this count make up the hot timeline.
    std::int32_t HotLikesThreshold() const { return _hotLikes; }
    // Clips created this many seconds before the newest clip or later make up the rising timeline.
    static constexpr std::int64_t kRisingWindowSeconds = 120LL * 86400;

    // Lookups; nothing on a miss. Clips and channels by decimal id or by permalink, tags by
    // title or value in any letter case. Pointers live until the next change of the catalogue.
    const ClipInfo* FindClip(std::string_view idOrPermalink) const;
    const ClipInfo* ClipById(std::int64_t id) const;
    const ChannelInfo* FindChannel(std::string_view idOrPermalink) const;
    const ChannelInfo* ChannelById(std::int64_t id) const;
    const TagInfo* FindTag(std::string_view name) const;
    const TagInfo* TagById(std::int64_t id) const;
    const CategoryInfo* CategoryById(std::int64_t id) const;

    std::int32_t PloksCount(std::int64_t channelId) const;
    std::int32_t ReploksCount(std::int64_t channelId) const;

    // Indices into Clips() of the clips that pass `keep`, sorted by `order`.
    template <typename Predicate>
    std::vector<std::size_t> Select(Predicate keep, FeedOrder order) const {
        std::vector<std::size_t> picked;
        for (std::size_t i = 0; i < _clips.size(); ++i) {
            if (keep(_clips[i])) {
                picked.push_back(i);
            }
        }
        Sort(picked, order);
        return picked;
    }
    void Sort(std::vector<std::size_t>& indices, FeedOrder order) const;
    Moment NewestCreatedAt() const;

    // Changes. The edit leaves unchanged what it is not given.
    ClipInfo* MutableClip(std::int64_t id);
    const TagInfo& FindOrAddTag(std::string_view title);
    // A re-post of `originalId` by `channelId`, created at `now`; both must exist.
    const ClipInfo& AddReplok(std::int64_t originalId, std::int64_t channelId, Moment now);

private:
    std::string NewPermalink(std::uint32_t entropy) const;

    std::vector<ClipInfo> _clips;
    std::vector<ChannelInfo> _channels;
    std::vector<TagInfo> _tags;
    std::vector<CategoryInfo> _categories;
    std::vector<std::int64_t> _followed;
    std::int32_t _hotLikes = 0;
    std::uint32_t _seed = 0;
};

}  // namespace PlokSample
