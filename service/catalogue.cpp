/*
 * Builds a repeatable in-memory set of categories, tags, channels and clips from one seed, then
 * answers lookups, counts, sorts and a few edits on it. Generation stores the seed, fills the
 * small tables, then the clips, whose media field indexes the pool parsed from the built-in plan
 * text. One random stream feeds all the drawn values, so adding, dropping or reordering a draw
 * shifts whatever follows it. Lookups hand out pointers into the vectors, and a later append of a
 * clip or tag may invalidate those into the same vector.
 */
#include "service/catalogue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "service/detail/ascii.h"
#include "service/detail/http_util.h"
#include "service/detail/shape_quirks.h"
#include "service/media_plan_text.h"  // generated from scripts/media_plan.txt

namespace PlokSample {

namespace {

// Collects both kinds of line first and combines them at the end, so durations and variants may
// come in either order and be spread over several lines. Blank lines and unknown first words are
// skipped.
std::vector<MediaEntry> ParsePlan(std::string_view text) {
    std::vector<std::string> durations;
    struct Variant {
        std::string name, label, sound;
    };
    std::vector<Variant> variants;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) {
            continue;
        }
        if (kind == "durations") {
            for (std::string d; words >> d;) {
                auto seconds = detail::ParseNumber<double>(d);
                if (!seconds || *seconds <= 0) {
                    throw std::logic_error("the media plan's length " + d +
                                           " is no number of seconds");
                }
                // The number is parsed as a check; the text is what is kept, so a length written
                // "2.50" shows up in names and labels exactly so.
                durations.push_back(d);
            }
        } else if (kind == "variant") {
            Variant v;
            words >> v.name >> v.label >> v.sound;
            variants.push_back(v);
        }
    }
    // Callers take an index modulo the pool's size, so an empty pool must not get past here.
    if (durations.empty() || variants.empty()) {
        throw std::logic_error("the media plan names no files");
    }
    // Variants form the outer loop: with 3 durations, the second variant's entries sit at indices
    // 3 to 5. Clips refer to entries by index, so reordering the plan changes which media they
    // get.
    std::vector<MediaEntry> pool;
    for (const auto& v : variants) {
        for (const auto& d : durations) {
            pool.push_back({v.name + "-" + d, v.label + " " + d + "s", d, v.sound == "sound"});
        }
    }
    return pool;
}

// A fixed mapping from the generator's output to a range: the catalogue must not change with
// the standard library's distribution algorithms.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : _rng(seed) {}
    // Takes the remainder, so a raw 1000003 with n 250000 gives 3. For n of 0 it returns 0 without
    // using up a number from the stream.
    std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : Raw() % n; }
    bool OneIn(std::uint32_t n) { return Below(n) == 0; }
    // std::mt19937 gives 32-bit values in a wider type.
    std::uint32_t Raw() { return static_cast<std::uint32_t>(_rng()); }

private:
    // The C++ standard fixes this engine's output sequence for a given seed, which the repeatable
    // catalogue rests on.
    std::mt19937 _rng;
};

// Category is a one-based position in kCategories, and a tag's own id is its one-based position in
// kTags. The first tag is also the one Generate adds to other clips as an extra, so it has to stay
// first.
struct TagSeed {
    const char* title;
    const char* value;
    int category;
};

// "memes" is the player's tag when none is typed; "café", "street art" and "ac/dc" exercise
// non-ASCII text, a space and a slash inside one path segment.
constexpr std::array<TagSeed, 14> kTags = {{
    {"memes", "memes", 2},
    {"cats", "cats", 1},
    {"dogs", "dogs", 1},
    {"funny", "funny", 2},
    {"music", "music", 3},
    {"dance", "dance", 3},
    {"sport", "sport", 4},
    {"food", "food", 5},
    {"travel", "travel", 5},
    {"nature", "nature", 1},
    {"gaming", "gaming", 4},
    {"caf\xC3\xA9", "cafe", 5},
    {"street art", "street-art", 6},
    {"ac/dc", "ac-dc", 3},
}};

// Position sets the id, starting at 1. Reordering the rows would silently move tags and clips to
// other categories.
constexpr std::array<std::array<const char*, 2>, 6> kCategories = {{
    {"Animals", "animals"},
    {"Comedy", "comedy"},
    {"Music", "music"},
    {"Sports", "sports"},
    {"Places", "places"},
    {"Art", "art"},
}};

// Permalink, then title. Position sets the id, so the rows become 101 to 120. Generate leaves the
// first row out of its random choice of a clip's channel and follows the next six.
constexpr std::array<std::array<const char*, 2>, 20> kChannels = {{
    {"plok-sample-user", "Sample User"},
    {"sunny-loops", "Sunny Loops"},
    {"cat-corner", "Cat Corner"},
    {"dog-days", "Dog Days"},
    {"meme-factory", "Meme Factory"},
    {"beat-box", "Beat Box"},
    {"dance-floor", "Dance Floor"},
    {"goal-line", "Goal Line"},
    {"street-food", "Street Food"},
    {"far-away", "Far Away"},
    {"green-planet", "Green Planet"},
    {"pixel-play", "Pixel Play"},
    {"paris-cafe", "Paris Caf\xC3\xA9"},
    {"wall-stories", "Wall Stories"},
    {"rock-on", "Rock On"},
    {"tiny-laughs", "Tiny Laughs"},
    {"slow-motion", "Slow Motion"},
    {"night-owls", "Night Owls"},
    {"weekend-club", "Weekend Club"},
    {"my channel", "My Channel"},
}};

// Clip titles draw one of these; changing how many there are changes the remainder and so which
// word a given draw picks.
constexpr std::array<const char*, 16> kAdjectives = {
    "sleepy", "happy", "crazy", "tiny",  "epic",  "sunny",  "lazy",  "wild",
    "silent", "loud",  "quick", "retro", "dizzy", "golden", "brave", "fuzzy",
};

// Minutes east of UTC: 330 is +05:30 and -300 is -05:00.
constexpr std::array<int, 4> kOffsets = {180, 0, -300, 330};

constexpr int kClipCount = 300;
constexpr std::int64_t kFirstClipId = 1001;
constexpr std::int64_t kFirstChannelId = 101;
constexpr std::int64_t kStart = 1433116800;  // 2015-06-01T00:00:00Z
// Passed to Draw::Below, which takes 32 bits, so a longer span must still stay under 2^32 seconds;
// this one is 63072000.
constexpr std::int64_t kSpan = 2LL * 365 * 86400;
constexpr std::int64_t kDay = 86400;

// Every lookup of the catalogue: a scan, which for a few hundred entries beats keeping indexes
// in step with each edited copy.
template <typename T, typename Match>
const T* FindFirst(const std::vector<T>& items, Match match) {
    // The pointer refers to the vector's own element and lasts until the vector reallocates; no
    // match gives null.
    auto found = std::find_if(items.begin(), items.end(), match);
    return found == items.end() ? nullptr : &*found;
}

// A decimal id first, then the permalink: a permalink may look like a number.
template <typename T>
const T* ByIdOrPermalink(const std::vector<T>& items, std::string_view idOrPermalink) {
    // "1001" yields the item with id 1001 even if another item has that permalink. A number that
    // matches no id still falls through to the permalink search.
    if (auto id = detail::ParseNumber<long long>(idOrPermalink)) {
        if (const T* item = FindFirst(items, [&](const T& x) { return x.id == *id; })) {
            return item;
        }
    }
    return FindFirst(items, [&](const T& x) { return x.permalink == idOrPermalink; });
}

}  // namespace

// Parsed on the first call and kept for the rest of the program, so references into it stay valid.
// If parsing throws, the static stays uninitialised and the next call tries again.
const std::vector<MediaEntry>& MediaPool() {
    static const std::vector<MediaEntry> pool = ParsePlan(kMediaPlanText);
    return pool;
}

// Shifts the time into its own offset before splitting it, then appends that offset. 1433116800
// with offset -300 becomes 2015-05-31T19:00:00-05:00; offset 0 is written +00:00.
std::string FormatMoment(const Moment& moment) {
    using namespace std::chrono;
    std::int64_t local = moment.unixSeconds + moment.offsetMinutes * 60LL;
    // Rounding down rather than toward zero keeps the second of the day non-negative before 1970:
    // local time -1 falls on day -1 at second 86399, or 23:59:59.
    auto days = floor<std::chrono::days>(sys_seconds{seconds{local}});
    year_month_day date{days};
    std::int64_t secondOfDay = local - days.time_since_epoch().count() * kDay;
    // The sign is printed separately, since an offset of -30 divided by 60 gives 0 hours and would
    // lose it.
    int offset = moment.offsetMinutes < 0 ? -moment.offsetMinutes : moment.offsetMinutes;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(secondOfDay / 3600),
                  int(secondOfDay / 60 % 60), int(secondOfDay % 60),
                  moment.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

// Matches exact, lower-case names. FeedOrder::PlokOfTheDay has no name here, so text cannot select
// it.
std::optional<FeedOrder> ParseFeedOrder(std::string_view text) {
    if (text == "newest_popular") {
        return FeedOrder::NewestPopular;
    }
    if (text == "newest") {
        return FeedOrder::Newest;
    }
    if (text == "oldest") {
        return FeedOrder::Oldest;
    }
    if (text == "likes_count") {
        return FeedOrder::LikesCount;
    }
    if (text == "views_count") {
        return FeedOrder::ViewsCount;
    }
    return std::nullopt;
}

Catalogue Catalogue::Generate(std::uint32_t seed) {
    Catalogue c;
    // Must be set before the clips are made, because NewPermalink mixes it in.
    c._seed = seed;
    Draw draw(seed);
    const auto& pool = MediaPool();

    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        c._categories.push_back(
            {static_cast<std::int64_t>(i + 1), kCategories[i][0], kCategories[i][1]});
    }
    for (std::size_t i = 0; i < kTags.size(); ++i) {
        c._tags.push_back({static_cast<std::int64_t>(i + 1), kTags[i].title, kTags[i].value});
    }
    for (std::size_t i = 0; i < kChannels.size(); ++i) {
        ChannelInfo ch;
        ch.id = kFirstChannelId + static_cast<std::int64_t>(i);
        ch.permalink = kChannels[i][0];
        ch.title = kChannels[i][1];
        ch.description = std::string("Short loops from ") + kChannels[i][1] + ".";
        ch.followersCount = static_cast<std::int32_t>(draw.Below(250000));
        ch.followingCount = static_cast<std::int32_t>(draw.Below(500));
        ch.likesCount = static_cast<std::int32_t>(draw.Below(2000000));
        // Items in a braced list are evaluated left to right, so the day is drawn before the
        // offset. Passing the same draws as ordinary function arguments would leave their order
        // open.
        ch.createdAt = {kStart - static_cast<std::int64_t>(draw.Below(400)) * kDay,
                        kOffsets[draw.Below(kOffsets.size())]};
        ch.updatedAt = {
            ch.createdAt.unixSeconds + static_cast<std::int64_t>(draw.Below(700)) * kDay,
            ch.createdAt.offsetMinutes};
        c._channels.push_back(ch);
    }
    // Ids 102 to 107, which are rows 1 to 6 of kChannels.
    for (std::int64_t id = kFirstChannelId + 1; id <= kFirstChannelId + 6; ++id) {
        c._followed.push_back(id);
    }

    std::unordered_set<std::string> permalinks;
    for (int i = 0; i < kClipCount; ++i) {
        ClipInfo clip;
        clip.id = kFirstClipId + i;
        // Two different draws can still lead to the same link, so it draws again until the set
        // accepts the link as new.
        do {
            std::uint32_t entropy = draw.Raw();
            clip.permalink = c.NewPermalink(entropy);
        } while (!permalinks.insert(clip.permalink).second);
        clip.type = "plok";
        // Walks the pool in order instead of drawing, so its entries are used evenly before
        // re-posts copy another clip's media.
        clip.media = static_cast<std::size_t>(i) % pool.size();

        std::size_t primary = static_cast<std::size_t>(i) % kTags.size();
        clip.tagIds.push_back(c._tags[primary].id);
        // For the first tag the test stops before OneIn, so those clips use one draw fewer.
        if (primary != 0 && draw.OneIn(3)) {
            clip.tagIds.push_back(c._tags[0].id);
        }
        if (draw.OneIn(2)) {
            std::int64_t extra = c._tags[draw.Below(kTags.size())].id;
            // The extra tag may be one the clip already has; it is then dropped, so no id is
            // listed twice.
            if (std::find(clip.tagIds.begin(), clip.tagIds.end(), extra) == clip.tagIds.end()) {
                clip.tagIds.push_back(extra);
            }
        }
        clip.categoryId = kTags[primary].category;
        clip.title = pool[clip.media].label + ": " + kAdjectives[draw.Below(kAdjectives.size())] +
                     " " + kTags[primary].title;

        // Clips 0, 23, 46 and so on go to the user's channel without a draw. The others get 102 to
        // 120, as Below(19) gives 0 to 18.
        clip.channelId = static_cast<std::int32_t>(
            i % 23 == 0 ? kUserChannelId : kFirstChannelId + 1 + draw.Below(kChannels.size() - 1));
        clip.createdAt = {kStart + static_cast<std::int64_t>(draw.Below(kSpan)),
                          kOffsets[draw.Below(kOffsets.size())]};
        clip.publishedAt = {clip.createdAt.unixSeconds + draw.Below(3600),
                            clip.createdAt.offsetMinutes};
        clip.updatedAt = {
            clip.createdAt.unixSeconds + static_cast<std::int64_t>(draw.Below(30)) * kDay,
            clip.createdAt.offsetMinutes};
        if (i % 9 == 4) {
            // Falls between one and two days after creation.
            clip.plokOfTheDayAt = Moment{clip.createdAt.unixSeconds + kDay + draw.Below(kDay),
                                         clip.createdAt.offsetMinutes};
        }
        std::uint32_t views = draw.Below(5000000);
        clip.viewsCount = static_cast<std::int32_t>(views);
        // The limit grows with the views: 4000000 views allow up to 500999 likes. The added 1000
        // keeps the range from being empty at zero views.
        clip.likesCount = static_cast<std::int32_t>(draw.Below(views / 8 + 1000));
        clip.reploksCount = static_cast<std::int32_t>(draw.Below(200));
        clip.remixesCount = static_cast<std::int32_t>(draw.Below(50));
        clip.rawVideoId = 500000 + i;
        // Runs before the re-post step, whose assignments therefore override what it did to the
        // same fields.
        detail::ApplyShapeQuirks(i, clip);

        // Turns clips 14, 29, 44 and so on into re-posts. At 59, 59 / 15 is 3, so it re-posts clip
        // 44, itself a re-post. The reference into the clips is used up before the push_back
        // below, which may move them.
        if (i % 15 == 14) {
            // Every fourth re-post re-posts the re-post before it, so some nest two levels deep.
            const ClipInfo& original = (i / 15) % 4 == 3
                                           ? c._clips[static_cast<std::size_t>(i - 15)]
                                           : [&]() -> const ClipInfo& {
                std::size_t j = draw.Below(static_cast<std::uint32_t>(i));
                // Steps back from a re-post to an ordinary clip. It cannot run below index 0, as
                // clip 0 is not turned into a re-post.
                while (c._clips[j].type != "plok") {
                    --j;
                }
                return c._clips[j];
            }();
            clip.type = "replok";
            clip.replokToId = original.id;
            clip.media = original.media;
            clip.title = original.title;
            clip.tagIds = original.tagIds;
            clip.categoryId = original.categoryId;
            clip.hasShareUrl = original.hasShareUrl;
            clip.shareRecordMissing = original.shareRecordMissing;
            clip.rawVideoId.reset();
            // At least one second later than the original, so a re-post never predates what it
            // re-posts. The clip keeps its own drawn offset.
            clip.createdAt.unixSeconds = original.createdAt.unixSeconds + 1 + draw.Below(30 * kDay);
            clip.publishedAt.unixSeconds = clip.createdAt.unixSeconds;
            clip.updatedAt.unixSeconds = clip.createdAt.unixSeconds;
            clip.plokOfTheDayAt.reset();
        }
        c._clips.push_back(std::move(clip));
    }

    std::vector<std::int32_t> likes;
    for (const auto& clip : c._clips) {
        likes.push_back(clip.likesCount);
    }
    std::sort(likes.begin(), likes.end(), std::greater<>());
    // With 300 clips this is index 100 of the descending list, so at most 100 clips have more
    // likes than this threshold.
    c._hotLikes = likes[likes.size() / 3];
    return c;
}

// Depends on nothing but the entropy and the seed, so a caller that hits a used link must pass
// other entropy. The remainder picks a letter, with 0 to 25 for a to z and 26 to 35 for the
// digits: entropy 0 with seed 27 starts with '1'.
std::string Catalogue::NewPermalink(std::uint32_t entropy) const {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string link;
    std::uint64_t x = entropy * 0x9E3779B97F4A7C15ULL + _seed;
    for (int k = 0; k < 8; ++k) {
        link.push_back(kAlphabet[x % 36]);
        x /= 36;
        // Stirs the state between letters; unsigned arithmetic wraps, so the overflow here is well
        // defined.
        x ^= x << 13;
        x += 0x632BE59BD9B4E019ULL;
    }
    return link;
}

const ClipInfo* Catalogue::ClipById(std::int64_t id) const {
    return FindFirst(_clips, [&](const ClipInfo& clip) { return clip.id == id; });
}

const ClipInfo* Catalogue::FindClip(std::string_view idOrPermalink) const {
    return ByIdOrPermalink(_clips, idOrPermalink);
}

const ChannelInfo* Catalogue::ChannelById(std::int64_t id) const {
    return FindFirst(_channels, [&](const ChannelInfo& ch) { return ch.id == id; });
}

const ChannelInfo* Catalogue::FindChannel(std::string_view idOrPermalink) const {
    return ByIdOrPermalink(_channels, idOrPermalink);
}

// Accepts the title or the value, so "ac/dc" and "ac-dc" find the same tag. The title is compared
// as stored, which relies on titles being kept in lower case.
const TagInfo* Catalogue::FindTag(std::string_view name) const {
    std::string lowered = detail::LowerUtf8(name);
    return FindFirst(_tags, [&](const TagInfo& tag) {
        return tag.title == lowered || detail::LowerUtf8(tag.value) == lowered;
    });
}

const TagInfo* Catalogue::TagById(std::int64_t id) const {
    return FindFirst(_tags, [&](const TagInfo& tag) { return tag.id == id; });
}

const CategoryInfo* Catalogue::CategoryById(std::int64_t id) const {
    return FindFirst(_categories, [&](const CategoryInfo& category) { return category.id == id; });
}

// Includes the channel's re-posts, which ReploksCount counts separately.
std::int32_t Catalogue::PloksCount(std::int64_t channelId) const {
    return static_cast<std::int32_t>(std::count_if(
        _clips.begin(), _clips.end(), [&](const ClipInfo& c) { return c.channelId == channelId; }));
}

std::int32_t Catalogue::ReploksCount(std::int64_t channelId) const {
    return static_cast<std::int32_t>(std::count_if(
        _clips.begin(), _clips.end(),
        [&](const ClipInfo& c) { return c.channelId == channelId && c.replokToId.has_value(); }));
}

// Reorders positions in the clip list, so each index must be below its size. Every order ends in a
// comparison of ids, which gives ties a fixed order although std::sort is not stable.
void Catalogue::Sort(std::vector<std::size_t>& indices, FeedOrder order) const {
    auto key = [&](std::size_t i) -> const ClipInfo& { return _clips[i]; };
    auto byNewest = [&](std::size_t a, std::size_t b) {
        const auto& x = key(a);
        const auto& y = key(b);
        if (x.createdAt.unixSeconds != y.createdAt.unixSeconds) {
            return x.createdAt.unixSeconds > y.createdAt.unixSeconds;
        }
        return x.id > y.id;
    };
    switch (order) {
        case FeedOrder::Newest: std::sort(indices.begin(), indices.end(), byNewest); break;
        case FeedOrder::Oldest:
            // Swapping the arguments gives the exact reverse, ties included. Negating the result
            // instead would call equal items less than each other, which std::sort forbids.
            std::sort(indices.begin(), indices.end(),
                      [&](std::size_t a, std::size_t b) { return byNewest(b, a); });
            break;
        case FeedOrder::NewestPopular:
            // Month by month from the newest, the most liked first within a month.
            std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
                // Months are 30-day blocks counted from 1970, not calendar months: 2015-06-01 lies
                // in block 552 and 2015-06-04 opens block 553.
                std::int64_t ma = key(a).createdAt.unixSeconds / (30 * kDay);
                std::int64_t mb = key(b).createdAt.unixSeconds / (30 * kDay);
                if (ma != mb) {
                    return ma > mb;
                }
                if (key(a).likesCount != key(b).likesCount) {
                    return key(a).likesCount > key(b).likesCount;
                }
                return key(a).id < key(b).id;
            });
            break;
        case FeedOrder::LikesCount:
            std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
                if (key(a).likesCount != key(b).likesCount) {
                    return key(a).likesCount > key(b).likesCount;
                }
                return key(a).id < key(b).id;
            });
            break;
        case FeedOrder::ViewsCount:
            std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
                // A clip without a view count sorts after one with zero views.
                std::int64_t va = key(a).viewsCount.value_or(-1);
                std::int64_t vb = key(b).viewsCount.value_or(-1);
                if (va != vb) {
                    return va > vb;
                }
                return key(a).id < key(b).id;
            });
            break;
        case FeedOrder::PlokOfTheDay:
            std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
                // Clips without such a moment count as 0 and go last; they are not filtered out.
                std::int64_t ta = key(a).plokOfTheDayAt ? key(a).plokOfTheDayAt->unixSeconds : 0;
                std::int64_t tb = key(b).plokOfTheDayAt ? key(b).plokOfTheDayAt->unixSeconds : 0;
                if (ta != tb) {
                    return ta > tb;
                }
                return key(a).id < key(b).id;
            });
            break;
    }
}

// Returns the moment together with its clip's offset. Among equal times the first clip wins, and
// with no clips the result is a default Moment.
Moment Catalogue::NewestCreatedAt() const {
    Moment newest;
    for (const auto& clip : _clips) {
        if (clip.createdAt.unixSeconds > newest.unixSeconds) {
            newest = clip.createdAt;
        }
    }
    return newest;
}

ClipInfo* Catalogue::MutableClip(std::int64_t id) {
    // Reuses the const lookup; casting is allowed because this method is non-const and the clips
    // themselves are not const.
    return const_cast<ClipInfo*>(ClipById(id));
}

// Compares titles alone, unlike FindTag, so "cafe" gets a tag of its own beside "café". The
// returned reference lasts until another tag is added.
const TagInfo& Catalogue::FindOrAddTag(std::string_view title) {
    std::string lowered = detail::LowerUtf8(title);
    if (const TagInfo* tag =
            FindFirst(_tags, [&](const TagInfo& known) { return known.title == lowered; })) {
        return *tag;
    }
    // Relies on the last tag having the highest id, which holds while tags are appended here: 14
    // tags give 15.
    std::int64_t id = _tags.empty() ? 1 : _tags.back().id + 1;
    _tags.push_back({id, lowered, lowered});
    return _tags.back();
}

// Checks both ids before changing anything, so a throw leaves the catalogue as it was. The
// original may itself be a re-post; the new clip then points to that re-post, not to the root.
const ClipInfo& Catalogue::AddReplok(std::int64_t originalId, std::int64_t channelId, Moment now) {
    ClipInfo* original = MutableClip(originalId);
    if (original == nullptr || ChannelById(channelId) == nullptr) {
        throw std::invalid_argument("no such clip or channel");
    }
    original->reploksCount += 1;
    // Copies the title, tags, media and other fields not reset below. The original's count is
    // raised first through the pointer, which must not be used after the push_back.
    ClipInfo clip = *original;
    std::int64_t maxId = 0;
    std::unordered_set<std::string> permalinks;
    for (const auto& c : _clips) {
        maxId = std::max(maxId, c.id);
        permalinks.insert(c.permalink);
    }
    clip.id = maxId + 1;
    std::uint32_t salt = static_cast<std::uint32_t>(clip.id);
    do {
        // The odd multiplier maps different salts to different 32-bit values, so a retry brings
        // new entropy. Starting from the id instead of a random draw makes the same series of
        // edits give the same links.
        clip.permalink = NewPermalink(salt++ * 2654435761U);
    } while (permalinks.count(clip.permalink) != 0);
    clip.type = "replok";
    clip.channelId = static_cast<std::int32_t>(channelId);
    clip.replokToId = originalId;
    clip.createdAt = clip.updatedAt = clip.publishedAt = now;
    clip.plokOfTheDayAt.reset();
    // Zero, not empty, so a fresh re-post has a known view count even if the original has none.
    clip.viewsCount = 0;
    clip.likesCount = clip.reploksCount = clip.remixesCount = 0;
    clip.rawVideoId.reset();
    clip.likedByUser = false;
    clip.inMyBest2015 = false;
    _clips.push_back(std::move(clip));
    // Valid until another clip is appended.
    return _clips.back();
}

}  // namespace PlokSample
