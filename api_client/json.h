#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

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

namespace PlokApi::Json {

// Every record that the functions below read and write.
using Records =
    std::tuple<Model::Plok, Model::Timeline, Model::GeneralSearchResult, Model::Channel,
               Model::Category, Model::Tag, Model::Dimensions, Model::Authorization,
               Model::EditPlok, Dto::MakeReplokDto, Model::Versions::FileVersions,
               ::ShareFileVersion, Model::Versions::WebFileVersion,
               Model::Versions::WebChunkFileVersion, Model::Versions::Html5FileVersion,
               Model::Versions::QualityVersions, Model::Versions::UrlVersions,
               Model::Versions::IphoneFileVersion, Model::Versions::MobileFileVersion,
               Model::Versions::AudioVersions, Model::Versions::AudioVersions::Chunks,
               Model::Versions::FlvAudioVersions, Model::Versions::FlvAudioVersions::Chunks,
               Model::Versions::ImageVersions, Model::Versions::FirstFrameVersions,
               Model::Versions::ExternalDownload>;

namespace detail {
template <class T, class List>
inline constexpr bool kListed = false;
template <class T, class... Listed>
inline constexpr bool kListed<T, std::tuple<Listed...>> = (std::is_same_v<T, Listed> || ...);
}  // namespace detail

// A type that the JSON layer knows; any other is refused where it is named, at compile time.
template <class T>
concept JsonRecord = detail::kListed<T, Records>;

// Decodes `text` into a record of type Record (any record of PlokApi::Model, its Versions,
// PlokApi::Dto or ::ShareFileVersion). Strict JSON: malformed text anywhere, also inside values
// that no member reads, content after the one value, invalid UTF-8 or nesting deeper than
// MaxDepth fail. Keys match the record's JSON names exactly, else ignoring letter case; unknown
// keys are skipped with their whole value. Empty text (or only white space) and the literal null
// give no record. Failure: DecodeException with the reader's message and the path of the value.
// Never returns a partly filled record.
template <JsonRecord Record>
std::shared_ptr<Record> Decode(std::string_view text);

// Decodes a top-level JSON array of records (the tag search answer), in array order. Empty text
// and null give no sequence; a null element gives an empty pointer.
template <JsonRecord Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequence(std::string_view text);

enum class Style { Compact, Indented };

// Writes every member under its JSON name in the record's order: absent values as null, texts
// as strings, date-times as ISO 8601 text with their offset, nested records and sequences
// likewise. Indented uses two spaces per level.
template <JsonRecord Record>
std::string Encode(const Record& record, Style style = Style::Compact);

template <JsonRecord Record>
std::string EncodeSequence(const std::vector<std::shared_ptr<Record>>& records,
                           Style style = Style::Compact);

// Re-indents one JSON text by two spaces per level. Numbers, strings and keys stay exactly as
// written (duplicates and order kept); only white space between tokens changes. Text that is
// not JSON fails with DecodeException, by the decoder's grammar: nesting deeper than MaxDepth
// fails, and so do a byte order mark (RFC 8259 lets a reader refuse one) and an escaped
// surrogate without its pair. A number is kept as text whatever its size, also one that no
// double holds.
std::string Prettify(std::string_view text);

// The same for the text read from `in` to its end, written to `out` a piece at a time once the
// whole text is known to be JSON: for text that is not, nothing is written. Holds the text once
// and little else, so that a large text takes hardly more memory than itself. Fails with
// DecodeException as above, or TransportException when `out` fails.
void Prettify(std::istream& in, std::ostream& out);

inline constexpr int MaxDepth = 256;

}  // namespace PlokApi::Json
