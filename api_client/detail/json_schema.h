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

template <class Owner, class Member>
struct Field {
    std::string_view name;
    Member Owner::*member;
};

template <class Owner, class Member>
Field(std::string_view, Member Owner::*) -> Field<Owner, Member>;

// Specialised once per record: `fields` (a tuple of Field) and `typeName`.
template <class Record>
struct Schema;

using namespace PlokApi::Model;
using namespace PlokApi::Model::Versions;

template <>
struct Schema<Plok> {
    static constexpr std::string_view typeName = "PlokApi.Model.Plok";
    static constexpr auto fields = std::tuple{
        Field{"flag", &Plok::Flag},
        Field{"abuses", &Plok::Abuses},
        Field{"reploks_by_users_channels", &Plok::ReploksByUsersChannels},
        Field{"replok", &Plok::Replok},
        Field{"like", &Plok::Like},
        Field{"audio_file_url", &Plok::AudioFileUrl},
        Field{"in_my_best2015", &Plok::InMyBest2015},
        Field{"id", &Plok::Id},
        Field{"type", &Plok::Type},
        Field{"permalink", &Plok::Permalink},
        Field{"title", &Plok::Title},
        Field{"visibility_type", &Plok::VisibilityType},
        Field{"original_visibility_type", &Plok::OriginalVisibilityType},
        Field{"channel_id", &Plok::ChannelId},
        Field{"created_at", &Plok::CreatedAt},
        Field{"updated_at", &Plok::UpdatedAt},
        Field{"is_done", &Plok::IsDone},
        Field{"views_count", &Plok::ViewsCount},
        Field{"cotd", &Plok::PlokOfTheDay},
        Field{"cotd_at", &Plok::PlokOfTheDayAt},
        Field{"published", &Plok::Published},
        Field{"published_at", &Plok::PublishedAt},
        Field{"reversed", &Plok::Reversed},
        Field{"from_editor_v2", &Plok::FormEditorV2},
        Field{"is_editable", &Plok::IsEditable},
        Field{"original_sound", &Plok::OriginalSound},
        Field{"has_sound", &Plok::HasSound},
        Field{"replok_to", &Plok::ReplokTo},
        Field{"reploks_count", &Plok::ReploksCount},
        Field{"remixes_count", &Plok::RemixesCount},
        Field{"likes_count", &Plok::LikesCount},
        Field{"raw_video_id", &Plok::RawVideoId},
        Field{"uploaded_by_ios_app", &Plok::UploadedByIosApp},
        Field{"uploaded_by_android_app", &Plok::UploadedByAndroidApp},
        Field{"raw_video_thumbnail_url", &Plok::RawVideoThumbnailUrl},
        Field{"raw_video_title", &Plok::RawVideoTitle},
        Field{"video_block_banned", &Plok::VideoBlockBanned},
        Field{"duration", &Plok::Duration},
        Field{"promo_winner", &Plok::PromoWinner},
        Field{"promo_hint", &Plok::PromoHint},
        Field{"audio_copyright_claim", &Plok::AudioCopyrightClaim},
        Field{"ads_disabled", &Plok::AdsDisabled},
        Field{"file_versions", &Plok::FileVersions},
        Field{"tags", &Plok::Tags},
        Field{"categories", &Plok::Categories},
        Field{"image_versions", &Plok::ImageVersions},
        Field{"channel", &Plok::Channel},
        Field{"audio_versions", &Plok::AudioVersions},
        Field{"flv_audio_versions", &Plok::FlvAudioVersions},
        Field{"first_frame_versions", &Plok::FirstFrameVersions},
        Field{"dimensions", &Plok::Dimensions},
        Field{"age_restricted", &Plok::AgeRestricted},
        Field{"age_restricted_by_admin", &Plok::AgeRestrictedByAdmin},
        Field{"not_safe_for_work", &Plok::NotSafeForWork},
        Field{"allow_reuse", &Plok::AllowReuse},
        Field{"banned", &Plok::Banned},
        Field{"external_download", &Plok::ExternalDownload},
        Field{"picture", &Plok::Picture},
        Field{"timeline_picture", &Plok::TimelinePicture},
        Field{"small_picture", &Plok::SmallPicture},
        Field{"percent_done", &Plok::PercentDone},
    };
};

// `json` is not read from any key and not written.
template <>
struct Schema<Timeline> {
    static constexpr std::string_view typeName = "PlokApi.Model.Timeline";
    static constexpr auto fields = std::tuple{
        Field{"page", &Timeline::Page},
        Field{"total_pages", &Timeline::TotalPages},
        Field{"per_page", &Timeline::PerPage},
        Field{"ploks", &Timeline::Ploks},
    };
};

template <>
struct Schema<GeneralSearchResult> {
    static constexpr std::string_view typeName = "PlokApi.Model.GeneralSearchResult";
    static constexpr auto fields = std::tuple{
        Field{"channels", &GeneralSearchResult::Channels},
        Field{"ploks", &GeneralSearchResult::Ploks},
        Field{"page", &GeneralSearchResult::Page},
        Field{"per_page", &GeneralSearchResult::PerPage},
        Field{"total_pages", &GeneralSearchResult::PagesCount},
    };
};

template <>
struct Schema<Channel> {
    static constexpr std::string_view typeName = "PlokApi.Model.Channel";
    static constexpr auto fields = std::tuple{
        Field{"id", &Channel::Id},
        Field{"permalink", &Channel::Permalink},
        Field{"title", &Channel::Title},
        Field{"description", &Channel::Description},
        Field{"followers_count", &Channel::FollowersCount},
        Field{"following_count", &Channel::FollowingCount},
        Field{"likes_count", &Channel::LikesCount},
        Field{"background_image", &Channel::BackgroundImageUrl},
        Field{"ploks_count", &Channel::PloksCount},
        Field{"reploks_count", &Channel::ReploksCount},
        Field{"i_follow_him", &Channel::IFollowHim},
        Field{"he_follows_me", &Channel::HeFollowsMe},
        Field{"simple_ploks_count", &Channel::SimplePloksCount},
        Field{"created_at", &Channel::CreatedAt},
        Field{"updated_at", &Channel::UpdatedAt},
    };
};

template <>
struct Schema<Category> {
    static constexpr std::string_view typeName = "PlokApi.Model.Category";
    static constexpr auto fields = std::tuple{
        Field{"id", &Category::Id},
        Field{"title", &Category::Title},
        Field{"visible", &Category::Visible},
        Field{"permalink", &Category::Permalink},
    };
};

template <>
struct Schema<Tag> {
    static constexpr std::string_view typeName = "PlokApi.Model.Tag";
    static constexpr auto fields = std::tuple{
        Field{"id", &Tag::Id},
        Field{"title", &Tag::Title},
        Field{"value", &Tag::Value},
    };
};

template <>
struct Schema<Dimensions> {
    static constexpr std::string_view typeName = "PlokApi.Model.Dimensions";
    static constexpr auto fields = std::tuple{
        Field{"big", &Dimensions::Big},
        Field{"med", &Dimensions::Medium},
        Field{"small", &Dimensions::Small},
    };
};

template <>
struct Schema<Authorization> {
    static constexpr std::string_view typeName = "PlokApi.Model.Authorization";
    static constexpr auto fields = std::tuple{
        Field{"access_token", &Authorization::AccessToken},
        Field{"token_type", &Authorization::TokenType},
        Field{"expires_in", &Authorization::Expires},
        Field{"scope", &Authorization::Scope},
        Field{"created_at", &Authorization::CreatedAt},
    };
};

template <>
struct Schema<EditPlok> {
    static constexpr std::string_view typeName = "PlokApi.Model.EditPlok";
    static constexpr auto fields = std::tuple{
        Field{"original_visibility_type", &EditPlok::OriginalVisibilityType},
        Field{"title", &EditPlok::Title},
        Field{"channel_id", &EditPlok::ChannelId},
        Field{"tags", &EditPlok::Tags},
    };
};

template <>
struct Schema<PlokApi::Dto::MakeReplokDto> {
    static constexpr std::string_view typeName = "PlokApi.Dto.MakeReplokDto";
    static constexpr auto fields = std::tuple{
        Field{"replok_to_id", &PlokApi::Dto::MakeReplokDto::ReplokToId},
        Field{"channel_id", &PlokApi::Dto::MakeReplokDto::ChannelId},
    };
};

template <>
struct Schema<FileVersions> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.FileVersions";
    static constexpr auto fields = std::tuple{
        Field{"web", &FileVersions::Web},       Field{"web_chunks", &FileVersions::WebChunks},
        Field{"html5", &FileVersions::Html5},   Field{"iphone", &FileVersions::Iphone},
        Field{"mobile", &FileVersions::mobile}, Field{"share", &FileVersions::share},
    };
};

template <>
struct Schema<::ShareFileVersion> {
    static constexpr std::string_view typeName = "ShareFileVersion";
    static constexpr auto fields = std::tuple{
        Field{"default", &::ShareFileVersion::Url},
    };
};

template <>
struct Schema<WebFileVersion> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.WebFileVersion";
    static constexpr auto fields = std::tuple{
        Field{"template", &WebFileVersion::Template},
        Field{"types", &WebFileVersion::Types},
        Field{"version", &WebFileVersion::Versions},
    };
};

// The three inherited fields first, under the same keys.
template <>
struct Schema<WebChunkFileVersion> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.WebChunkFileVersion";
    static constexpr auto fields = std::tuple{
        Field<WebChunkFileVersion, std::optional<std::string>>{"template",
                                                               &WebChunkFileVersion::Template},
        Field<WebChunkFileVersion, std::optional<std::vector<std::optional<std::string>>>>{
            "types", &WebChunkFileVersion::Types},
        Field<WebChunkFileVersion, std::optional<std::vector<std::optional<std::string>>>>{
            "version", &WebChunkFileVersion::Versions},
        Field{"chunks", &WebChunkFileVersion::Chunks},
    };
};

template <>
struct Schema<Html5FileVersion> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.Html5FileVersion";
    static constexpr auto fields = std::tuple{
        Field{"video", &Html5FileVersion::Video},
        Field{"audio", &Html5FileVersion::Audio},
    };
};

template <>
struct Schema<QualityVersions> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.QualityVersions";
    static constexpr auto fields = std::tuple{
        Field{"higher", &QualityVersions::High},
        Field{"high", &QualityVersions::Medium},
        Field{"med", &QualityVersions::Small},
    };
};

template <>
struct Schema<UrlVersions> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.UrlVersions";
    static constexpr auto fields = std::tuple{
        Field{"size", &UrlVersions::Size},
        Field{"url", &UrlVersions::Url},
    };
};

template <>
struct Schema<IphoneFileVersion> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.IphoneFileVersion";
    static constexpr auto fields = std::tuple{
        Field{"url", &IphoneFileVersion::Url},
    };
};

template <>
struct Schema<MobileFileVersion> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.MobileFileVersion";
    static constexpr auto fields = std::tuple{
        Field{"audio", &MobileFileVersion::AudioUrls},
        Field{"video", &MobileFileVersion::videourl},
    };
};

template <>
struct Schema<AudioVersions> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.AudioVersions";
    static constexpr auto fields = std::tuple{
        Field{"template", &AudioVersions::Template},
        Field{"versions", &AudioVersions::Versions},
        Field{"chunks", &AudioVersions::ChunksList},
    };
};

template <>
struct Schema<AudioVersions::Chunks> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.AudioVersions.Chunks";
    static constexpr auto fields = std::tuple{
        Field{"template", &AudioVersions::Chunks::Template},
        Field{"versions", &AudioVersions::Chunks::Versions},
        Field{"chunks", &AudioVersions::Chunks::ChunksList},
    };
};

template <>
struct Schema<FlvAudioVersions> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.FlvAudioVersions";
    static constexpr auto fields = std::tuple{
        Field{"template", &FlvAudioVersions::Template},
        Field{"version", &FlvAudioVersions::Versions},
        Field{"chunks", &FlvAudioVersions::ChunksList},
    };
};

template <>
struct Schema<FlvAudioVersions::Chunks> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.FlvAudioVersions.Chunks";
    static constexpr auto fields = std::tuple{
        Field{"template", &FlvAudioVersions::Chunks::Template},
        Field{"version", &FlvAudioVersions::Chunks::Versions},
        Field{"chunks", &FlvAudioVersions::Chunks::ChunksList},
    };
};

template <>
struct Schema<ImageVersions> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.ImageVersions";
    static constexpr auto fields = std::tuple{
        Field{"template", &ImageVersions::Template},
        Field{"versions", &ImageVersions::Versions},
    };
};

template <>
struct Schema<FirstFrameVersions> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.FirstFrameVersions";
    static constexpr auto fields = std::tuple{
        Field{"template", &FirstFrameVersions::Template},
        Field{"versions", &FirstFrameVersions::Versions},
    };
};

template <>
struct Schema<ExternalDownload> {
    static constexpr std::string_view typeName = "PlokApi.Model.Versions.ExternalDownload";
    static constexpr auto fields = std::tuple{
        Field{"type", &ExternalDownload::Type},
        Field{"url", &ExternalDownload::Url},
    };
};

}  // namespace PlokApi::Json::detail

// Every record the JSON layer reads and writes, for the explicit instantiations.
#define PLOK_JSON_FOR_EACH_RECORD(X)             \
    X(Model::Plok)                               \
    X(Model::Timeline)                           \
    X(Model::GeneralSearchResult)                \
    X(Model::Channel)                            \
    X(Model::Category)                           \
    X(Model::Tag)                                \
    X(Model::Dimensions)                         \
    X(Model::Authorization)                      \
    X(Model::EditPlok)                           \
    X(Dto::MakeReplokDto)                        \
    X(Model::Versions::FileVersions)             \
    X(::ShareFileVersion)                        \
    X(Model::Versions::WebFileVersion)           \
    X(Model::Versions::WebChunkFileVersion)      \
    X(Model::Versions::Html5FileVersion)         \
    X(Model::Versions::QualityVersions)          \
    X(Model::Versions::UrlVersions)              \
    X(Model::Versions::IphoneFileVersion)        \
    X(Model::Versions::MobileFileVersion)        \
    X(Model::Versions::AudioVersions)            \
    X(Model::Versions::AudioVersions::Chunks)    \
    X(Model::Versions::FlvAudioVersions)         \
    X(Model::Versions::FlvAudioVersions::Chunks) \
    X(Model::Versions::ImageVersions)            \
    X(Model::Versions::FirstFrameVersions)       \
    X(Model::Versions::ExternalDownload)
