#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PlokApi::Json {

// Decodes `text` into a record of type Record (any record of PlokApi::Model, its Versions,
// PlokApi::Dto or ::ShareFileVersion). Strict JSON: malformed text anywhere, also inside values
// that no member reads, content after the one value, invalid UTF-8 or nesting deeper than
// MaxDepth fail. Keys match the record's JSON names exactly, else ignoring letter case; unknown
// keys are skipped with their whole value. Empty text (or only white space) and the literal null
// give no record. Failure: DecodeException with the reader's message and the path of the value.
// Never returns a partly filled record.
template <class Record>
std::shared_ptr<Record> Decode(std::string_view text);

// Decodes a top-level JSON array of records (the tag search answer), in array order. Empty text
// and null give no sequence; a null element gives an empty pointer.
template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequence(std::string_view text);

enum class Style { Compact, Indented };

// Writes every member under its JSON name in the record's order: absent values as null, texts
// as strings, date-times as ISO 8601 text with their offset, nested records and sequences
// likewise. Indented uses two spaces per level.
template <class Record>
std::string Encode(const Record& record, Style style = Style::Compact);

template <class Record>
std::string EncodeSequence(const std::vector<std::shared_ptr<Record>>& records,
                           Style style = Style::Compact);

// Re-indents one JSON text by two spaces per level. Numbers, strings and keys stay exactly as
// written (duplicates and order kept); only white space between tokens changes. Text that is
// not JSON fails with DecodeException, by the decoder's grammar: nesting deeper than MaxDepth
// fails, and so do a byte order mark (RFC 8259 lets a reader refuse one) and an escaped
// surrogate without its pair. A number is kept as text whatever its size, also one that no
// double holds.
std::string Prettify(std::string_view text);

inline constexpr int MaxDepth = 256;

}  // namespace PlokApi::Json
