/*
 * Binds JSON keys to C++ members at compile time: the record type picks a Schema specialisation,
 * its `fields` tuple lists the keys, and each Field carries a member pointer through which an
 * object's value can be read or set. The tables hold no mutable state, so changing a mapping means
 * changing one row. The key strings are the contract with the JSON and stay as they are when a C++
 * member is renamed; several keys bind to members of quite another name.
 */
#pragma once

// The JSON names of every record: one table per record, JSON name -> member, in the record's
// order. The generic decoder and encoder (json.cpp) are driven by these tables alone.

#include <string_view>
#include <tuple>

#include "api_client/model/authorization.h"
#include "api_client/model/category.h"
#include "api_client/model/channel.h"
#include "api_client/model/dimensions.h"
#include "api_client/model/edit_plok.h"
#include "api_client/model/general_search_result.h"
#include "api_client/model/make_replok_dto.h"
#include "api_client/model/plok.h"
#include "api_client/model/tag.h"
#include "api_client/model/timeline.h"
#include "api_client/model/versions/audio_versions.h"
#include "api_client/model/versions/external_download.h"
#include "api_client/model/versions/file_versions.h"
#include "api_client/model/versions/image_versions.h"
#include "api_client/model/versions/share_file_version.h"
#include "api_client/model/versions/url_versions.h"

namespace PlokApi::Json::detail {

// One row of a table. Owner and Member are part of the type, so rows for members of different
// types are different types themselves. That is why `fields` is a std::tuple and not an array, and
// why code walking it knows each member's type without a run-time switch.
template <class Owner, class Member>
struct Field {
    // A view, not a copy: the text must outlive the table. The string literals below have static
    // storage, which also allows the tables to be constexpr.
    std::string_view name;
    // Yields a value only together with an object, as in `record.*member`.
    Member Owner::*member;
};

// Lets a row be written as Field{"id", &R::Id}: both template arguments come from the member
// pointer, and the literal converts to string_view. Owner is deduced as the class that declares
// the member, which matters for inherited ones; see WebChunkFileVersion.
template <class Owner, class Member>
Field(std::string_view, Member Owner::*) -> Field<Owner, Member>;

// Specialised once per record: `fields` (a tuple of Field) and `typeName`; `R` names the record
// inside, so that the table reads as JSON name -> member.
template <class Record>
struct Schema;

// A member without a row is neither read nor written, and the compiler does not complain, so a new
// member of the record needs its row here as well.
template <>
struct Schema<Model::Plok> {
    using R = Model::Plok;
    // Spelled by hand, not derived from the C++ type: renaming a record or its namespace leaves
    // this text as it was.
    static constexpr std::string_view typeName = "PlokApi.Model.Plok";
    // Some keys are not the snake_case of their member: `cotd` and `cotd_at` fill PlokOfTheDay and
    // PlokOfTheDayAt, and `from_editor_v2` fills FormEditorV2. Neighbours such as `replok` and
    // `replok_to`, or `visibility_type` and `original_visibility_type`, are separate rows.
    // Exchanging the pointers of two members of the same type still compiles and shows only as
    // wrong values.
    static constexpr auto fields = std::tuple{
        Field{"flag", &R::Flag},
        Field{"abuses", &R::Abuses},
        Field{"reploks_by_users_channels", &R::ReploksByUsersChannels},
        Field{"replok", &R::Replok},
        Field{"like", &R::Like},
        Field{"audio_file_url", &R::AudioFileUrl},
        Field{"in_my_best2015", &R::InMyBest2015},
        Field{"id", &R::Id},
        Field{"type", &R::Type},
        Field{"permalink", &R::Permalink},
        Field{"title", &R::Title},
        Field{"visibility_type", &R::VisibilityType},
        Field{"original_visibility_type", &R::OriginalVisibilityType},
        Field{"channel_id", &R::ChannelId},
        Field{"created_at", &R::CreatedAt},
        Field{"updated_at", &R::UpdatedAt},
        Field{"is_done", &R::IsDone},
        Field{"views_count", &R::ViewsCount},
        Field{"cotd", &R::PlokOfTheDay},
        Field{"cotd_at", &R::PlokOfTheDayAt},
        Field{"published", &R::Published},
        Field{"published_at", &R::PublishedAt},
        Field{"reversed", &R::Reversed},
        Field{"from_editor_v2", &R::FormEditorV2},
        Field{"is_editable", &R::IsEditable},
        Field{"original_sound", &R::OriginalSound},
        Field{"has_sound", &R::HasSound},
        Field{"replok_to", &R::ReplokTo},
        Field{"reploks_count", &R::ReploksCount},
        Field{"remixes_count", &R::RemixesCount},
        Field{"likes_count", &R::LikesCount},
        Field{"raw_video_id", &R::RawVideoId},
        Field{"uploaded_by_ios_app", &R::UploadedByIosApp},
        Field{"uploaded_by_android_app", &R::UploadedByAndroidApp},
        Field{"raw_video_thumbnail_url", &R::RawVideoThumbnailUrl},
        Field{"raw_video_title", &R::RawVideoTitle},
        Field{"video_block_banned", &R::VideoBlockBanned},
        Field{"duration", &R::Duration},
        Field{"promo_winner", &R::PromoWinner},
        Field{"promo_hint", &R::PromoHint},
        Field{"audio_copyright_claim", &R::AudioCopyrightClaim},
        Field{"ads_disabled", &R::AdsDisabled},
        Field{"file_versions", &R::FileVersions},
        Field{"tags", &R::Tags},
        Field{"categories", &R::Categories},
        Field{"image_versions", &R::ImageVersions},
        Field{"channel", &R::Channel},
        Field{"audio_versions", &R::AudioVersions},
        Field{"flv_audio_versions", &R::FlvAudioVersions},
        Field{"first_frame_versions", &R::FirstFrameVersions},
        Field{"dimensions", &R::Dimensions},
        Field{"age_restricted", &R::AgeRestricted},
        Field{"age_restricted_by_admin", &R::AgeRestrictedByAdmin},
        Field{"not_safe_for_work", &R::NotSafeForWork},
        Field{"allow_reuse", &R::AllowReuse},
        Field{"banned", &R::Banned},
        Field{"external_download", &R::ExternalDownload},
        Field{"picture", &R::Picture},
        Field{"timeline_picture", &R::TimelinePicture},
        Field{"small_picture", &R::SmallPicture},
        Field{"percent_done", &R::PercentDone},
    };
};

// `json` is not read from any key and not written.
template <>
struct Schema<Model::Timeline> {
    using R = Model::Timeline;
    static constexpr std::string_view typeName = "PlokApi.Model.Timeline";
    // GeneralSearchResult uses the same three paging keys in another order, as each table follows
    // its own record.
    static constexpr auto fields = std::tuple{
        Field{"page", &R::Page},
        Field{"total_pages", &R::TotalPages},
        Field{"per_page", &R::PerPage},
        Field{"ploks", &R::Ploks},
    };
};

template <>
struct Schema<Model::GeneralSearchResult> {
    using R = Model::GeneralSearchResult;
    static constexpr std::string_view typeName = "PlokApi.Model.GeneralSearchResult";
    // `total_pages` fills PagesCount here, but TotalPages in Timeline: one key, two member names.
    static constexpr auto fields = std::tuple{
        Field{"channels", &R::Channels},
        Field{"ploks", &R::Ploks},
        Field{"page", &R::Page},
        Field{"per_page", &R::PerPage},
        Field{"total_pages", &R::PagesCount},
    };
};

template <>
struct Schema<Model::Channel> {
    using R = Model::Channel;
    static constexpr std::string_view typeName = "PlokApi.Model.Channel";
    // `background_image` fills BackgroundImageUrl; the other keys follow their members.
    // `followers_count` and `following_count` are easily confused, and so are `ploks_count` and
    // `simple_ploks_count`.
    static constexpr auto fields = std::tuple{
        Field{"id", &R::Id},
        Field{"permalink", &R::Permalink},
        Field{"title", &R::Title},
        Field{"description", &R::Description},
        Field{"followers_count", &R::FollowersCount},
        Field{"following_count", &R::FollowingCount},
        Field{"likes_count", &R::LikesCount},
        Field{"background_image", &R::BackgroundImageUrl},
        Field{"ploks_count", &R::PloksCount},
        Field{"reploks_count", &R::ReploksCount},
        Field{"i_follow_him", &R::IFollowHim},
        Field{"he_follows_me", &R::HeFollowsMe},
        Field{"simple_ploks_count", &R::SimplePloksCount},
        Field{"created_at", &R::CreatedAt},
        Field{"updated_at", &R::UpdatedAt},
    };
};

template <>
struct Schema<Model::Category> {
    using R = Model::Category;
    static constexpr std::string_view typeName = "PlokApi.Model.Category";
    // `id`, `title` and `permalink` also occur in Plok and Channel, but no table refers to
    // another: changing a key here leaves theirs alone.
    static constexpr auto fields = std::tuple{
        Field{"id", &R::Id},
        Field{"title", &R::Title},
        Field{"visible", &R::Visible},
        Field{"permalink", &R::Permalink},
    };
};

template <>
struct Schema<Model::Tag> {
    using R = Model::Tag;
    static constexpr std::string_view typeName = "PlokApi.Model.Tag";
    // The rows say nothing of the members' types. Those come from the record's own header through
    // the member pointers, so a changed type needs no edit here.
    static constexpr auto fields = std::tuple{
        Field{"id", &R::Id},
        Field{"title", &R::Title},
        Field{"value", &R::Value},
    };
};

template <>
struct Schema<Model::Dimensions> {
    using R = Model::Dimensions;
    static constexpr std::string_view typeName = "PlokApi.Model.Dimensions";
    // `med` fills Medium here, while the same key fills Small in QualityVersions, so rows must not
    // be copied between the two.
    static constexpr auto fields = std::tuple{
        Field{"big", &R::Big},
        Field{"med", &R::Medium},
        Field{"small", &R::Small},
    };
};

template <>
struct Schema<Model::Authorization> {
    using R = Model::Authorization;
    static constexpr std::string_view typeName = "PlokApi.Model.Authorization";
    // Where two rows share a line, the order runs left to right and then down: `token_type` is
    // second and `expires_in`, which fills Expires, is third.
    static constexpr auto fields = std::tuple{
        Field{"access_token", &R::AccessToken}, Field{"token_type", &R::TokenType},
        Field{"expires_in", &R::Expires},       Field{"scope", &R::Scope},
        Field{"created_at", &R::CreatedAt},
    };
};

template <>
struct Schema<Model::EditPlok> {
    using R = Model::EditPlok;
    static constexpr std::string_view typeName = "PlokApi.Model.EditPlok";
    // All four keys occur in Plok too, with the same member names, but in a different order:
    // `original_visibility_type` comes first here.
    static constexpr auto fields = std::tuple{
        Field{"original_visibility_type", &R::OriginalVisibilityType},
        Field{"title", &R::Title},
        Field{"channel_id", &R::ChannelId},
        Field{"tags", &R::Tags},
    };
};

// This record lives in Dto, not Model, and its typeName says so. Its `replok_to_id` is a different
// key from Plok's `replok_to`.
template <>
struct Schema<Dto::MakeReplokDto> {
    using R = Dto::MakeReplokDto;
    static constexpr std::string_view typeName = "PlokApi.Dto.MakeReplokDto";
    static constexpr auto fields = std::tuple{
        Field{"replok_to_id", &R::ReplokToId},
        Field{"channel_id", &R::ChannelId},
    };
};

template <>
struct Schema<Model::Versions::FileVersions> {
    using R = Model::Versions::FileVersions;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.FileVersions";
    // Read left to right, then down: `html5` is third and `iphone` fourth. The members `mobile`
    // and `share` are in lower case in the record, unlike the other four.
    static constexpr auto fields = std::tuple{
        Field{"web", &R::Web},       Field{"web_chunks", &R::WebChunks}, Field{"html5", &R::Html5},
        Field{"iphone", &R::Iphone}, Field{"mobile", &R::mobile},        Field{"share", &R::share},
    };
};

// The leading `::` names a type in the global namespace, outside PlokApi, which is why its
// typeName has no prefix.
template <>
struct Schema<::ShareFileVersion> {
    using R = ::ShareFileVersion;
    static constexpr std::string_view typeName = "ShareFileVersion";
    // `default` is a C++ keyword and cannot name a member, so key and member have to differ.
    static constexpr auto fields = std::tuple{
        Field{"default", &R::Url},
    };
};

template <>
struct Schema<Model::Versions::WebFileVersion> {
    using R = Model::Versions::WebFileVersion;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.WebFileVersion";
    // The key is the singular `version` although the member is Versions.
    static constexpr auto fields = std::tuple{
        Field{"template", &R::Template},
        Field{"types", &R::Types},
        Field{"version", &R::Versions},
    };
};

// The three inherited fields first, under the same keys.
template <>
struct Schema<Model::Versions::WebChunkFileVersion> {
    using R = Model::Versions::WebChunkFileVersion;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.WebChunkFileVersion";
    // For an inherited member, &R::Template is a pointer into the base class that declares it, and
    // deduction would make that base the Owner. Naming R explicitly converts the pointer, so that
    // the rows share one Owner. The member types spelled out here must match the declarations
    // exactly, or the row does not compile. `chunks` can leave both to deduction.
    static constexpr auto fields = std::tuple{
        Field<R, std::optional<std::string>>{"template", &R::Template},
        Field<R, std::optional<std::vector<std::optional<std::string>>>>{"types", &R::Types},
        Field<R, std::optional<std::vector<std::optional<std::string>>>>{"version", &R::Versions},
        Field{"chunks", &R::Chunks},
    };
};

template <>
struct Schema<Model::Versions::Html5FileVersion> {
    using R = Model::Versions::Html5FileVersion;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.Html5FileVersion";
    // MobileFileVersion has the same two keys in the opposite order, bound to members of other
    // names.
    static constexpr auto fields = std::tuple{
        Field{"video", &R::Video},
        Field{"audio", &R::Audio},
    };
};

template <>
struct Schema<Model::Versions::QualityVersions> {
    using R = Model::Versions::QualityVersions;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.QualityVersions";
    // Keys and members are one step apart: `higher` fills High, `high` fills Medium and `med`
    // fills Small. From {"higher": a, "high": b, "med": c} the record gets High = a, Medium = b,
    // Small = c. Matching them by name would put b into High.
    static constexpr auto fields = std::tuple{
        Field{"higher", &R::High},
        Field{"high", &R::Medium},
        Field{"med", &R::Small},
    };
};

template <>
struct Schema<Model::Versions::UrlVersions> {
    using R = Model::Versions::UrlVersions;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.UrlVersions";
    static constexpr auto fields = std::tuple{
        Field{"size", &R::Size},
        Field{"url", &R::Url},
    };
};

template <>
struct Schema<Model::Versions::IphoneFileVersion> {
    using R = Model::Versions::IphoneFileVersion;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.IphoneFileVersion";
    // A record with one key is still a JSON object, with `url` inside it, and not a bare string.
    static constexpr auto fields = std::tuple{
        Field{"url", &R::Url},
    };
};

template <>
struct Schema<Model::Versions::MobileFileVersion> {
    using R = Model::Versions::MobileFileVersion;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.MobileFileVersion";
    // `audio` fills AudioUrls and `video` fills videourl, which the record spells in lower case
    // throughout.
    static constexpr auto fields = std::tuple{
        Field{"audio", &R::AudioUrls},
        Field{"video", &R::videourl},
    };
};

template <>
struct Schema<Model::Versions::AudioVersions> {
    using R = Model::Versions::AudioVersions;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.AudioVersions";
    // `chunks` fills ChunksList; Chunks is the name of the nested type, which has the next table.
    static constexpr auto fields = std::tuple{
        Field{"template", &R::Template},
        Field{"versions", &R::Versions},
        Field{"chunks", &R::ChunksList},
    };
};

template <>
struct Schema<Model::Versions::AudioVersions::Chunks> {
    using R = Model::Versions::AudioVersions::Chunks;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.AudioVersions.Chunks";
    // The keys equal those of the enclosing record, but a specialisation covers exactly one type,
    // so the nested class needs its own.
    static constexpr auto fields = std::tuple{
        Field{"template", &R::Template},
        Field{"versions", &R::Versions},
        Field{"chunks", &R::ChunksList},
    };
};

template <>
struct Schema<Model::Versions::FlvAudioVersions> {
    using R = Model::Versions::FlvAudioVersions;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.FlvAudioVersions";
    // The key is `version` here and `versions` in AudioVersions. The tables otherwise look alike,
    // and a row copied from one to the other would compile but look for the wrong key.
    static constexpr auto fields = std::tuple{
        Field{"template", &R::Template},
        Field{"version", &R::Versions},
        Field{"chunks", &R::ChunksList},
    };
};

template <>
struct Schema<Model::Versions::FlvAudioVersions::Chunks> {
    using R = Model::Versions::FlvAudioVersions::Chunks;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.FlvAudioVersions.Chunks";
    // The nested chunks keep the singular `version` of their enclosing record.
    static constexpr auto fields = std::tuple{
        Field{"template", &R::Template},
        Field{"version", &R::Versions},
        Field{"chunks", &R::ChunksList},
    };
};

template <>
struct Schema<Model::Versions::ImageVersions> {
    using R = Model::Versions::ImageVersions;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.ImageVersions";
    // FirstFrameVersions has the same two keys; being a separate type, it repeats them in a table
    // of its own.
    static constexpr auto fields = std::tuple{
        Field{"template", &R::Template},
        Field{"versions", &R::Versions},
    };
};

template <>
struct Schema<Model::Versions::FirstFrameVersions> {
    using R = Model::Versions::FirstFrameVersions;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.FirstFrameVersions";
    static constexpr auto fields = std::tuple{
        Field{"template", &R::Template},
        Field{"versions", &R::Versions},
    };
};

template <>
struct Schema<Model::Versions::ExternalDownload> {
    using R = Model::Versions::ExternalDownload;
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.ExternalDownload";
    // A further record needs the same three parts, R, typeName and fields, inside this namespace,
    // and its header among the includes.
    static constexpr auto fields = std::tuple{
        Field{"type", &R::Type},
        Field{"url", &R::Url},
    };
};

}  // namespace PlokApi::Json::detail
