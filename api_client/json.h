#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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

// Every record that the functions below read and write, the one list of them: `Records` is made
// from it, and so are the library's instantiations of the functions for each record (explicit
// instantiation needs each type named, which only a macro can do from a list).
#define PLOK_JSON_FOR_EACH_RECORD(X)                        \
    X(::PlokApi::Model::Plok)                               \
    X(::PlokApi::Model::Timeline)                           \
    X(::PlokApi::Model::GeneralSearchResult)                \
    X(::PlokApi::Model::Channel)                            \
    X(::PlokApi::Model::Category)                           \
    X(::PlokApi::Model::Tag)                                \
    X(::PlokApi::Model::Dimensions)                         \
    X(::PlokApi::Model::Authorization)                      \
    X(::PlokApi::Model::EditPlok)                           \
    X(::PlokApi::Dto::MakeReplokDto)                        \
    X(::PlokApi::Model::Versions::FileVersions)             \
    X(::ShareFileVersion)                                   \
    X(::PlokApi::Model::Versions::WebFileVersion)           \
    X(::PlokApi::Model::Versions::WebChunkFileVersion)      \
    X(::PlokApi::Model::Versions::Html5FileVersion)         \
    X(::PlokApi::Model::Versions::QualityVersions)          \
    X(::PlokApi::Model::Versions::UrlVersions)              \
    X(::PlokApi::Model::Versions::IphoneFileVersion)        \
    X(::PlokApi::Model::Versions::MobileFileVersion)        \
    X(::PlokApi::Model::Versions::AudioVersions)            \
    X(::PlokApi::Model::Versions::AudioVersions::Chunks)    \
    X(::PlokApi::Model::Versions::FlvAudioVersions)         \
    X(::PlokApi::Model::Versions::FlvAudioVersions::Chunks) \
    X(::PlokApi::Model::Versions::ImageVersions)            \
    X(::PlokApi::Model::Versions::FirstFrameVersions)       \
    X(::PlokApi::Model::Versions::ExternalDownload)

namespace PlokApi::Json {

// The list above as a type: std::tuple<Model::Plok, Model::Timeline, ...>, in its order.
#define PLOK_JSON_ONE_RECORD_TUPLE(Record) std::declval<std::tuple<Record>>(),
using Records =
    decltype(std::tuple_cat(PLOK_JSON_FOR_EACH_RECORD(PLOK_JSON_ONE_RECORD_TUPLE) std::tuple<>()));
#undef PLOK_JSON_ONE_RECORD_TUPLE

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
