/*
 * Holds one clip as a tree of records: scalars lie in the clip itself, while nested records hang
 * on shared pointers that are null until filled. Copying a clip therefore copies the scalars but
 * shares the nested records with the original, and a change made through one copy shows in the
 * other.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_client/model/category.h"
#include "api_client/model/channel.h"
#include "api_client/model/date_time_offset.h"
#include "api_client/model/dimensions.h"
#include "api_client/model/tag.h"
#include "api_client/model/versions/audio_versions.h"
#include "api_client/model/versions/external_download.h"
#include "api_client/model/versions/file_versions.h"
#include "api_client/model/versions/image_versions.h"

namespace PlokApi::Model {

// One clip. Members whose name differs from their JSON key say so; the rest use the key's
// words ("audio_file_url" is AudioFileUrl). Types are qualified where a member shares the name
// of its type.
struct Plok {
    std::optional<std::string> Flag;
    std::optional<std::string> Abuses;
    std::optional<std::string> ReploksByUsersChannels;
    std::optional<std::string> Replok;
    std::optional<std::string> Like;
    std::optional<std::string> AudioFileUrl;
    // Not optional, so a clip that was never given this value reads the same as one with false.
    bool InMyBest2015 = false;
    int64_t Id = 0;
    std::optional<std::string> Type;
    std::optional<std::string> Permalink;
    std::optional<std::string> Title;
    std::optional<std::string> VisibilityType;
    // Kept as text, so a name the enum lacks can still be held; Enums::ParseOriginalVisibilityType
    // gives the enum value, or nothing for such a name.
    std::optional<std::string> OriginalVisibilityType;
    int32_t ChannelId = 0;
    std::optional<DateTimeOffset> CreatedAt;
    std::optional<DateTimeOffset> UpdatedAt;
    // Like the other optional flags here, this has three states. Testing the optional itself only
    // asks whether a value is present: one that holds false still passes `if (IsDone)`, so use
    // `value_or(false)` to read the flag.
    std::optional<bool> IsDone;
    std::optional<int32_t> ViewsCount;
    std::optional<bool> PlokOfTheDay;              // JSON "cotd"
    std::optional<DateTimeOffset> PlokOfTheDayAt;  // JSON "cotd_at"
    bool Published = false;
    std::optional<DateTimeOffset> PublishedAt;
    std::optional<bool> Reversed;
    std::optional<bool> FormEditorV2;  // JSON "from_editor_v2"
    std::optional<bool> IsEditable;
    std::optional<bool> OriginalSound;
    std::optional<bool> HasSound;
    // A pointer because a struct can't contain itself by value; null unless set. The held clip has
    // its own ReplokTo, so code that follows the chain must test each link.
    std::shared_ptr<Plok> ReplokTo;  // a re-post holds the whole clip it re-posts
    std::optional<int32_t> ReploksCount;
    std::optional<int32_t> RemixesCount;
    std::optional<int32_t> LikesCount;
    std::optional<int64_t> RawVideoId;
    std::optional<bool> UploadedByIosApp;
    std::optional<bool> UploadedByAndroidApp;
    std::optional<std::string> RawVideoThumbnailUrl;
    std::optional<std::string> RawVideoTitle;
    std::optional<bool> VideoBlockBanned;
    std::optional<std::string> Duration;  // seconds as decimal text, also when sent as a number
    std::optional<bool> PromoWinner;
    std::optional<std::string> PromoHint;
    std::optional<std::string> AudioCopyrightClaim;
    std::optional<bool> AdsDisabled;
    std::shared_ptr<Versions::FileVersions> FileVersions;
    // Absence can occur at two levels: the list itself may be missing, which differs from an empty
    // list, and an element may be a null pointer.
    std::optional<std::vector<std::shared_ptr<Tag>>> Tags;
    std::optional<std::vector<std::shared_ptr<PlokApi::Model::Category>>> Categories;
    std::shared_ptr<Versions::ImageVersions> ImageVersions;
    // The full qualification is needed because, inside the struct, the bare name Channel means
    // this member.
    std::shared_ptr<PlokApi::Model::Channel> Channel;
    std::shared_ptr<Versions::AudioVersions> AudioVersions;
    std::shared_ptr<Versions::FlvAudioVersions> FlvAudioVersions;
    std::shared_ptr<Versions::FirstFrameVersions> FirstFrameVersions;
    std::shared_ptr<PlokApi::Model::Dimensions> Dimensions;
    std::optional<bool> AgeRestricted;
    std::optional<bool> AgeRestrictedByAdmin;
    std::optional<bool> NotSafeForWork;
    std::optional<bool> AllowReuse;
    std::optional<bool> Banned;
    // A present record need not carry a link: one made by ExternalDownload::FromBool(true) has
    // neither Type nor Url, so test Url before using it.
    std::shared_ptr<Versions::ExternalDownload> ExternalDownload;  // false/true accepted too
    std::optional<std::string> Picture;
    std::optional<std::string> TimelinePicture;
    std::optional<std::string> SmallPicture;
    std::optional<int32_t> PercentDone;
};

}  // namespace PlokApi::Model
