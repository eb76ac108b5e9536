/*
 * Renders catalogue records as the JSON objects of the API. ClipJson does the main work: it
 * derives paths and URLs from the clip's media entry, then pulls in tags, category and channel
 * through catalogue lookups, and calls itself for the original of a re-post. Nothing here changes
 * the catalogue, and the pointers from its lookups are used only while rendering, so the catalogue
 * must stay unchanged during a call.
 */
#include "service/detail/clip_json.h"

#include <algorithm>

#include "service/detail/ascii.h"

namespace PlokSample::detail {

namespace {

Json Nullable(const std::optional<std::int32_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The length in seconds; the plan's lengths are checked when it is read.
double Seconds(const MediaEntry& media) {
    return ParseNumber<double>(media.duration).value_or(0);
}

// The length as a JSON number: an integer where the text has no fraction, so "15" stays 15.
Json DurationNumber(const MediaEntry& media) {
    if (auto whole = ParseNumber<long long>(media.duration)) {
        return Json(*whole);
    }
    return Json(Seconds(media));
}

// The table is keyed by the path under the media folder, such as "video/coral-3.5.mp4", not by
// URL. Without a table, or without an entry for the path, the estimate is used.
std::int32_t SizeOf(const MediaLinks& links, const std::string& path, std::int32_t estimate) {
    if (links.sizes != nullptr) {
        auto found = links.sizes->find(path);
        if (found != links.sizes->end()) {
            return found->second;
        }
    }
    return estimate;
}

// Takes path and URL separately because the URL may carry a query such as "?mobile", which would
// miss in the size table.
Json Quality(const MediaLinks& links, const std::string& path, const std::string& url,
             std::int32_t estimate) {
    Json q;
    q["size"] = SizeOf(links, path, estimate);
    q["url"] = url;
    return q;
}

}  // namespace

Json TagJson(const TagInfo& tag) {
    Json t;
    t["id"] = tag.id;
    t["title"] = tag.title;
    t["value"] = tag.value;
    return t;
}

// Without `iFollowHim` both follow members are null, as in the channel inside a clip. With it,
// `he_follows_me` comes from the id alone, so it is stable between calls: true for 102, false for
// 101.
Json ChannelJson(const Catalogue& catalogue, const ChannelInfo& channel,
                 std::optional<bool> iFollowHim) {
    Json ch;
    std::int32_t reploks = catalogue.ReploksCount(channel.id);
    std::int32_t ploks = catalogue.PloksCount(channel.id);
    ch["id"] = channel.id;
    ch["permalink"] = channel.permalink;
    ch["title"] = channel.title;
    ch["description"] = channel.description;
    ch["followers_count"] = channel.followersCount;
    ch["following_count"] = channel.followingCount;
    ch["likes_count"] = channel.likesCount;
    ch["background_image"] = nullptr;
    ch["ploks_count"] = ploks;
    ch["reploks_count"] = reploks;
    if (iFollowHim) {
        ch["i_follow_him"] = *iFollowHim;
        ch["he_follows_me"] = channel.id % 3 == 0;
    } else {
        ch["i_follow_him"] = nullptr;
        ch["he_follows_me"] = nullptr;
    }
    // The difference is right only if PloksCount includes the re-posts: 10 ploks with 4 reploks
    // leave 6.
    ch["simple_ploks_count"] = ploks - reploks;
    ch["created_at"] = FormatMoment(channel.createdAt);
    ch["updated_at"] = FormatMoment(channel.updatedAt);
    return ch;
}

// `depth` counts the re-posts already followed, so a call for a clip of its own starts at 0.
Json ClipJson(const Catalogue& catalogue, const ClipInfo& clip, const MediaLinks& links,
              int depth) {
    // `at` throws std::out_of_range when the clip's index lies outside the pool, so the index must
    // be valid before rendering.
    const MediaEntry& media = MediaPool().at(clip.media);
    const std::string videoPath = "video/" + media.stem + ".mp4";
    const std::string audioPath = "audio/" + media.stem + ".mp3";
    const std::string imagePath = "images/" + media.stem + ".jpg";
    const std::string video = links.base + "/media/" + videoPath;
    const std::string audio = links.base + "/media/" + audioPath;
    const std::string image = links.base + "/media/" + imagePath;
    const double seconds = Seconds(media);
    // Rough sizes for files the size table does not hold: 3.5 seconds give 105000 for video and
    // 28000 for audio.
    const auto videoEstimate = static_cast<std::int32_t>(seconds * 30000);
    const auto audioEstimate = static_cast<std::int32_t>(seconds * 8000);

    Json p;
    p["flag"] = nullptr;
    p["abuses"] = 0;
    p["reploks_by_users_channels"] = nullptr;
    p["replok"] = nullptr;
    // The like is the text "true" or null, not a JSON boolean.
    p["like"] = clip.likedByUser ? Json("true") : Json(nullptr);
    p["audio_file_url"] = audio;
    p["in_my_best2015"] = clip.inMyBest2015;
    p["id"] = clip.id;
    p["type"] = clip.type;
    p["permalink"] = clip.permalink;
    p["title"] = clip.title;
    p["visibility_type"] = clip.visibility;
    p["original_visibility_type"] = clip.visibility;
    p["channel_id"] = clip.channelId;
    p["created_at"] = FormatMoment(clip.createdAt);
    p["updated_at"] = FormatMoment(clip.updatedAt);
    p["is_done"] = true;
    p["views_count"] = Nullable(clip.viewsCount);
    // Both members come from the same optional, so the flag and the moment cannot disagree.
    p["cotd"] = clip.plokOfTheDayAt.has_value();
    p["cotd_at"] = clip.plokOfTheDayAt ? Json(FormatMoment(*clip.plokOfTheDayAt)) : Json(nullptr);
    p["published"] = true;
    p["published_at"] = FormatMoment(clip.publishedAt);
    p["reversed"] = false;
    p["from_editor_v2"] = clip.fromEditorV2;
    p["is_editable"] = clip.channelId == Catalogue::kUserChannelId;
    p["original_sound"] = media.sound;
    p["has_sound"] = media.sound;
    // The depth limit ends long chains, and would end a circle of re-posts too. At the limit a
    // re-post shows null here although it has an original; an original that is not found gives
    // null as well.
    if (clip.replokToId && depth < kMaxReplokDepth) {
        const ClipInfo* original = catalogue.ClipById(*clip.replokToId);
        p["replok_to"] =
            original != nullptr ? ClipJson(catalogue, *original, links, depth + 1) : Json(nullptr);
    } else {
        p["replok_to"] = nullptr;
    }
    p["reploks_count"] = clip.reploksCount;
    p["remixes_count"] = clip.remixesCount;
    p["likes_count"] = clip.likesCount;
    p["raw_video_id"] = clip.rawVideoId ? Json(*clip.rawVideoId) : Json(nullptr);
    // The remainder of the id picks the source: 100 counts as iOS, 101 as Android, and 102 as
    // neither.
    p["uploaded_by_ios_app"] = clip.id % 3 == 1;
    p["uploaded_by_android_app"] = clip.id % 3 == 2;
    p["raw_video_thumbnail_url"] = image;
    p["raw_video_title"] = media.label;
    p["video_block_banned"] = false;
    // The same length goes out in one of two JSON types: "3.5" as text, or 3.5 as a number.
    p["duration"] = clip.durationAsNumber ? DurationNumber(media) : Json(media.duration);
    p["promo_winner"] = false;
    p["promo_hint"] = nullptr;
    p["audio_copyright_claim"] = nullptr;
    p["ads_disabled"] = false;

    Json files;
    // The words after a colon stay in the template for the client to fill from the lists beside
    // it: mp4 and high give STEM.mp4?v=high.
    files["web"] = {{"template", links.base + "/media/video/" + media.stem + ".:type?v=:version"},
                    {"types", {"mp4"}},
                    {"version", {"high", "med"}}};
    files["web_chunks"] = {
        {"template", links.base + "/media/video/" + media.stem + ".:type?v=:version&chunk=:chunk"},
        {"types", {"mp4"}},
        {"version", {"high"}},
        {"chunks", {0}}};
    Json html5;
    // All three video qualities name the same file and report the same size. "higher" differs from
    // "high" only by the suffix, and only for clips that have the flag.
    html5["video"]["higher"] =
        Quality(links, videoPath, clip.mobileSuffix ? video + "?mobile" : video, videoEstimate);
    html5["video"]["high"] = Quality(links, videoPath, video, videoEstimate);
    html5["video"]["med"] = Quality(links, videoPath, video, videoEstimate);
    html5["audio"]["higher"] = Quality(links, audioPath, audio, audioEstimate);
    html5["audio"]["high"] = Quality(links, audioPath, audio, audioEstimate);
    html5["audio"]["med"] = Quality(links, audioPath, audio + "?q=med", audioEstimate);
    files["html5"] = html5;
    files["iphone"] = {{"url", video}};
    // Players of clips with sound take the second entry, so there are always two.
    files["mobile"] = {{"audio", {audio + "?q=low", audio}}, {"video", video}};
    // `shareRecordMissing` matters only when there is no share URL; with one, the flag is ignored.
    if (clip.hasShareUrl) {
        files["share"] = {{"default", video}};
    } else if (!clip.shareRecordMissing) {
        files["share"] = {{"default", nullptr}};
    }
    // This stores a copy, so whatever belongs under file_versions must be in `files` before this
    // line.
    p["file_versions"] = files;

    Json tags = Json::array();
    // Tags keep the order of the clip's ids. An id without a tag is skipped, so the list may be
    // shorter than `tagIds`.
    for (std::int64_t id : clip.tagIds) {
        if (const TagInfo* tag = catalogue.TagById(id)) {
            tags.push_back(TagJson(*tag));
        }
    }
    p["tags"] = tags;
    Json categories = Json::array();
    // The member is an array in either case: one entry for a known category, none for an unknown
    // id. Its "visible" is text, not a boolean.
    if (const CategoryInfo* category = catalogue.CategoryById(clip.categoryId)) {
        categories.push_back({{"id", category->id},
                              {"title", category->title},
                              {"visible", "true"},
                              {"permalink", category->permalink}});
    }
    p["categories"] = categories;
    p["image_versions"] = {{"template", image + "?v=:version"},
                           {"versions", {"big", "med", "small"}}};
    const ChannelInfo* channel = catalogue.ChannelById(clip.channelId);
    // Passing nothing for the follow state makes both follow members null here.
    p["channel"] =
        channel != nullptr ? ChannelJson(catalogue, *channel, std::nullopt) : Json(nullptr);
    p["audio_versions"] = {{"template", audio + "?v=:version"},
                           {"versions", {"high", "low"}},
                           {"chunks",
                            {{"template", audio + "?v=:version&chunk=:chunk"},
                             {"versions", {"high"}},
                             {"chunks", {0}}}}};
    // The list is called "version" here but "versions" in audio_versions, so a reader cannot use
    // one key for both.
    p["flv_audio_versions"] = {{"template", audio + "?flv=:version"},
                               {"version", {"high"}},
                               {"chunks",
                                {{"template", audio + "?flv=:version&chunk=:chunk"},
                                 {"version", {"high"}},
                                 {"chunks", {0}}}}};
    p["first_frame_versions"] = {{"template", image + "?frame=:version"},
                                 {"versions", {"big", "small"}}};
    p["dimensions"] = {{"big", {240, 426}}, {"med", {180, 320}}, {"small", {90, 160}}};
    p["age_restricted"] = false;
    p["age_restricted_by_admin"] = false;
    p["not_safe_for_work"] = false;
    p["allow_reuse"] = true;
    p["banned"] = false;
    // Needs both flags: a clip without a share URL gets false even when `externalDownload` is set.
    // The member is thus an object or a boolean.
    if (clip.externalDownload && clip.hasShareUrl) {
        p["external_download"] = {{"type", "direct"}, {"url", video}};
    } else {
        p["external_download"] = false;
    }
    p["picture"] = image;
    // The smaller pictures differ only in the query; all three members point to the same JPG.
    p["timeline_picture"] = image + "?v=med";
    p["small_picture"] = image + "?v=small";
    p["percent_done"] = 100;
    return p;
}

}  // namespace PlokSample::detail
