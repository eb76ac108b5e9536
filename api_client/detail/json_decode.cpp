// Decoding JSON text into records.
//
// simdjson's stage 1 (chosen at run time for the CPU: AVX2 where there is one) validates the
// UTF-8, finds every string and control character, and lists the position of every token. The
// pass below walks that list once, driven by the record tables, and fills the records directly:
// no document tree, no second look at a value. It is strict JSON all the same: the grammar is
// checked token by token, values that no member reads are still walked, every escape sequence is
// checked, and anything after the one value fails.

#include "api_client/detail/json_decode.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api_client/detail/json_schema.h"
#include "api_client/detail/record_arena.h"
#include "api_client/errors.h"
#include "api_client/json.h"

namespace PlokApi::Json {

namespace {

using detail::Failure;
using detail::IndexSegment;
using detail::IsBlank;
using detail::IsJsonNumber;
using detail::JoinPath;

using detail::RecordArena;
using detail::Schema;
using simdjson::error_code;
using Indexer = simdjson::internal::dom_parser_implementation;

static_assert(detail::kReadPadding >= simdjson::SIMDJSON_PADDING);

// The steps taken for every token: inlined into the member decoders whatever their size.
#define PLOK_HOT [[gnu::always_inline]] inline

[[noreturn, gnu::cold, gnu::noinline]] void Fail(std::string message) {
    throw Failure{std::move(message), {}};
}
[[noreturn, gnu::cold, gnu::noinline]] void Fail(error_code error) {
    Fail(simdjson::error_message(error));
}

PLOK_HOT bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The reader refuses a root null followed by white space; both mean no record.
bool IsNullLiteral(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return first != std::string_view::npos && text.substr(first, last - first + 1) == "null";
}

PLOK_HOT bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

namespace detail {

std::string JoinPath(const std::vector<std::string>& reversed) {
    std::string path;
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        if (!path.empty() && it->front() != '[') path += '.';
        path += *it;
    }
    return path;
}

std::string IndexSegment(std::size_t index) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + text + "]".
    std::string segment = "[";
    segment += std::to_string(index);
    segment += ']';
    return segment;
}

bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The JSON number grammar. Text fields and skipped values take any valid number, also one that
// fits neither a double nor a 64-bit integer.
bool IsJsonNumber(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && s[i] == '-') ++i;
    if (i >= n) return false;
    if (s[i] == '0') {
        ++i;
    } else if (IsDigit(s[i])) {
        while (i < n && IsDigit(s[i])) ++i;
    } else {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !IsDigit(s[i])) return false;
        while (i < n && IsDigit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= n || !IsDigit(s[i])) return false;
        while (i < n && IsDigit(s[i])) ++i;
    }
    return i == n;
}

}  // namespace detail

namespace {

// The value of 1 to 8 decimal digits at p, or false when one of them is no digit. Loads eight
// bytes whatever the count: tokens lie in padded text.
PLOK_HOT bool ParseShortDigits(const char* p, std::size_t count, uint64_t& value) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // The digits to the top, '0's in front of them.
    const unsigned shift = static_cast<unsigned>(8 - count) * 8;
    word = shift == 0 ? word : (word << shift) | (0x3030303030303030ull >> (64 - shift));
    const uint64_t high = word & 0xF0F0F0F0F0F0F0F0ull;
    const uint64_t carried = ((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4;
    if ((high | carried) != 0x3333333333333333ull) return false;
    word = ((word & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    value = ((word & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    return true;
}

// An integer token that fits Int; a valid number that is no integer or does not fit fails with
// the reader's type or range message.
template <class Int>
PLOK_HOT Int ParseInteger(std::string_view token) {
    const char* p = token.data();
    const char* const end = p + token.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    uint64_t magnitude = 0;
    const auto count = static_cast<std::size_t>(end - digits);
    if constexpr (std::endian::native == std::endian::little) {
        if (count >= 1 && count <= 8 && (count == 1 || *digits != '0') &&
            ParseShortDigits(digits, count, magnitude)) {
            p = end;
        }
    }
    while (p != end && IsDigit(*p) && p - digits < 19) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p != end || p == digits || (*digits == '0' && p - digits > 1)) {
        if (!IsJsonNumber(token)) Fail(simdjson::NUMBER_ERROR);
        // 19 digits read and more to come: too large for any of our widths.
        bool integral = token.find_first_of(".eE") == std::string_view::npos;
        Fail(integral ? simdjson::NUMBER_OUT_OF_RANGE : simdjson::INCORRECT_TYPE);
    }
    using Wide = std::make_unsigned_t<Int>;
    const uint64_t limit = negative
                               ? static_cast<uint64_t>(std::numeric_limits<Wide>::max() / 2) + 1
                               : static_cast<uint64_t>(std::numeric_limits<Int>::max());
    if (magnitude > limit) Fail(simdjson::NUMBER_OUT_OF_RANGE);
    if (negative) return static_cast<Int>(static_cast<Wide>(0) - static_cast<Wide>(magnitude));
    return static_cast<Int>(magnitude);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

[[noreturn, gnu::cold, gnu::noinline]] void FailDepth() {
    Fail("JSON nested deeper than " + std::to_string(MaxDepth) + " levels");
}

PLOK_HOT void CheckDepth(int depth) {
    if (depth > MaxDepth) FailDepth();
}

// The form the service writes, "2016-03-10T17:44:40+03:00" or "...Z", read in one go. Anything
// else, or anything out of range, is left to DateTimeOffset::Parse, which has the last word.
bool ParseCommonDateTime(std::string_view text, DateTimeOffset& out) {
    if (text.size() != 20 && text.size() != 25) return false;
    const char* t = text.data();
    auto digits = [t](std::size_t at, std::size_t count, int32_t& value) {
        value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (!IsDigit(t[i])) return false;
            value = value * 10 + (t[i] - '0');
        }
        return true;
    };
    DateTimeOffset v;
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    if (!digits(0, 4, v.year) || !digits(5, 2, v.month) || !digits(8, 2, v.day) ||
        !digits(11, 2, v.hour) || !digits(14, 2, v.minute) || !digits(17, 2, v.second)) {
        return false;
    }
    static constexpr int32_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February 29th goes the long way, which knows the leap years.
    if (v.year < 1 || v.month < 1 || v.month > 12 || v.day < 1 || v.day > kDays[v.month - 1] ||
        (v.month == 2 && v.day == 29) || v.hour > 23 || v.minute > 59 || v.second > 59) {
        return false;
    }
    if (text.size() == 20) {
        if (t[19] != 'Z') return false;
    } else {
        int32_t hours = 0, minutes = 0;
        if ((t[19] != '+' && t[19] != '-') || t[22] != ':' || !digits(20, 2, hours) ||
            !digits(23, 2, minutes) || minutes > 59 || hours * 60 + minutes > 14 * 60) {
            return false;
        }
        v.offsetMinutes = (t[19] == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    out = v;
    return true;
}

// ---- the workspace: stage 1's index and the buffers, kept per thread ---------------------------

class Workspace {
public:
    // Indexes `length` bytes at `text` (padded) and returns the first of `count` token positions;
    // one more position, the end of the text, follows them.
    const uint32_t* Index(const uint8_t* text, std::size_t length, uint32_t& count) {
        EnsureIndexer(length);
        if (error_code error = _indexer->stage1(text, length, simdjson::stage1_mode::regular)) {
            Fail(error);
        }
        count = _indexer->n_structural_indexes;
        return _indexer->structural_indexes.get();
    }

    // A padded copy of `text`, ending in a NUL as the owned texts do.
    const uint8_t* Copy(std::string_view text) {
        Ensure(_copy, _copyCapacity, text.size() + simdjson::SIMDJSON_PADDING);
        std::memcpy(_copy.get(), text.data(), text.size());
        std::memset(_copy.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return _copy.get();
    }

    // Room for every unescaped string of a text of `length` bytes: unescaping never lengthens.
    uint8_t* Strings(std::size_t length) {
        Ensure(_strings, _stringCapacity, length + simdjson::SIMDJSON_PADDING);
        return _strings.get();
    }

    const Indexer& Unescaper() const { return *_indexer; }

private:
    // Buffers grow to the largest text seen, and shrink again after a much larger one.
    static constexpr std::size_t kKeep = std::size_t{4} << 20;

    static bool NeedsNew(std::size_t capacity, std::size_t wanted) {
        return wanted > capacity || (capacity > kKeep && wanted < capacity / 8);
    }
    static std::size_t Grown(std::size_t wanted) {
        std::size_t size = 4096;
        while (size < wanted) size *= 2;
        return size;
    }

    static void Ensure(std::unique_ptr<uint8_t[]>& buffer, std::size_t& capacity,
                       std::size_t wanted) {
        if (!NeedsNew(capacity, wanted)) return;
        capacity = 0;
        buffer.reset();
        std::size_t size = Grown(wanted);
        buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
        capacity = size;
    }

    void EnsureIndexer(std::size_t length) {
        if (length > simdjson::SIMDJSON_MAXSIZE_BYTES) Fail(simdjson::CAPACITY);
        if (_indexer && !NeedsNew(_indexerCapacity, length)) return;
        std::size_t size = std::min(Grown(length), simdjson::SIMDJSON_MAXSIZE_BYTES);
        error_code error = simdjson::SUCCESS;
        if (_indexer) {
            _indexerCapacity = 0;
            error = _indexer->set_capacity(size);
        } else {
            error = simdjson::get_active_implementation()->create_dom_parser_implementation(
                size, MaxDepth, _indexer);
        }
        if (error) {
            _indexer.reset();
            Fail(error);
        }
        _indexerCapacity = size;
    }

    std::unique_ptr<Indexer> _indexer;
    std::size_t _indexerCapacity = 0;
    std::unique_ptr<uint8_t[]> _copy;
    std::size_t _copyCapacity = 0;
    std::unique_ptr<uint8_t[]> _strings;
    std::size_t _stringCapacity = 0;
};

Workspace& ThreadWorkspace() {
    thread_local Workspace workspace;
    return workspace;
}

// ---- the token reader -----------------------------------------------------------------------

// A cursor over stage 1's token positions. Every token starts at its position; a scalar ends
// before the next position (less trailing white space), and a string at the last quote before
// it. The position after the last token is the end of the text, where a NUL stands: peeking
// there gives a character that starts no token, so running off the end fails like any other
// misplaced token.
class Reader {
public:
    Reader(const uint8_t* text, std::size_t length, const uint32_t* first, uint32_t count,
           const Indexer& unescaper, uint8_t* strings, RecordArena& arena)
        : _text(text),
          _textEnd(text + length),
          _nextBackslash(text),
          _at(first),
          _end(first + count),
          _unescaper(unescaper),
          _strings(strings),
          _arena(arena) {}

    RecordArena& Arena() { return _arena; }

    char Peek() const { return static_cast<char>(_text[*_at]); }
    const char* Here() const { return reinterpret_cast<const char*>(_text + *_at); }
    void Advance() { ++_at; }
    bool AtEnd() const { return _at == _end; }

    // Consumes the expected character or fails with the structure message.
    PLOK_HOT void Expect(char c) {
        if (Peek() != c) Fail(simdjson::TAPE_ERROR);
        ++_at;
    }

    // The raw content of the string token here, escapes as written; does not advance.
    PLOK_HOT std::string_view RawString() const {
        const uint8_t* open = _text + _at[0];
        const uint8_t* close = _text + _at[1];
        do --close;
        while (IsSpace(*close));
        if (close == open || *close != '"') Fail(simdjson::STRING_ERROR);
        return std::string_view(reinterpret_cast<const char*>(open + 1),
                                static_cast<std::size_t>(close - open - 1));
    }

    // `raw` (from RawString) with its escapes resolved and checked. The result stays valid for
    // the whole decode.
    PLOK_HOT std::string_view Unescaped(std::string_view raw) {
        const auto* source = reinterpret_cast<const uint8_t*>(raw.data());
        if (!HasBackslash(source, source + raw.size())) return raw;
        return Unescape(source);
    }

    // The string token here, unescaped; advances past it.
    PLOK_HOT std::string_view TakeString() {
        std::string_view text = Unescaped(RawString());
        ++_at;
        return text;
    }

    // The text of the scalar token here; advances past it.
    PLOK_HOT std::string_view TakeScalar() {
        const uint8_t* start = _text + _at[0];
        const uint8_t* stop = _text + _at[1];
        while (stop > start && IsSpace(stop[-1])) --stop;
        ++_at;
        return std::string_view(reinterpret_cast<const char*>(start),
                                static_cast<std::size_t>(stop - start));
    }

    PLOK_HOT std::string_view TakeNumber() {
        std::string_view token = TakeScalar();
        if (!IsJsonNumber(token)) Fail(simdjson::NUMBER_ERROR);
        return token;
    }

    // true, false or null, exactly; advances past it.
    PLOK_HOT bool TakeBool() {
        char first = Peek();
        std::string_view token = TakeScalar();
        if (first == 't') {
            if (token != "true") Fail(simdjson::T_ATOM_ERROR);
            return true;
        }
        if (token != "false") Fail(simdjson::F_ATOM_ERROR);
        return false;
    }
    PLOK_HOT void TakeNull() {
        if (TakeScalar() != "null") Fail(simdjson::N_ATOM_ERROR);
    }

    // At the first element of an array of scalars: how many elements it has, where every
    // element is one token. Only a hint for reserving room: a malformed array fails anyway.
    std::size_t CountScalarItems() const {
        std::size_t count = 1;
        for (const uint32_t* p = _at + 1; p < _end && _text[*p] == ','; p += 2) ++count;
        return count;
    }

private:
    [[gnu::noinline]] std::string_view Unescape(const uint8_t* source) {
        uint8_t* start = _strings;
        uint8_t* end = _unescaper.parse_string(source, start);
        if (end == nullptr) Fail(simdjson::STRING_ERROR);
        _strings = end;
        return std::string_view(reinterpret_cast<const char*>(start),
                                static_cast<std::size_t>(end - start));
    }

    // Strings are met in text order, so one forward search finds every backslash: most texts
    // have none, and most strings then need no look of their own.
    PLOK_HOT bool HasBackslash(const uint8_t* begin, const uint8_t* end) {
        if (_nextBackslash < begin) [[unlikely]] {
            const void* found =
                std::memchr(begin, '\\', static_cast<std::size_t>(_textEnd - begin));
            _nextBackslash = found != nullptr ? static_cast<const uint8_t*>(found) : _textEnd;
        }
        return _nextBackslash < end;
    }

    const uint8_t* _text;
    const uint8_t* _textEnd;
    const uint8_t* _nextBackslash;
    const uint32_t* _at;
    const uint32_t* _end;
    const Indexer& _unescaper;
    uint8_t* _strings;
    RecordArena& _arena;
};

PLOK_HOT bool StartsNumber(char c) {
    return c == '-' || IsDigit(c);
}

// Walks a value that no member reads, so that malformed JSON inside it still fails.
void Validate(Reader& r, int depth) {
    CheckDepth(depth);
    switch (r.Peek()) {
        case '{': {
            r.Advance();
            if (r.Peek() == '}') {
                r.Advance();
                return;
            }
            for (;;) {
                if (r.Peek() != '"') Fail(simdjson::TAPE_ERROR);
                std::string_view key = r.TakeString();
                r.Expect(':');
                try {
                    Validate(r, depth + 1);
                } catch (Failure& failure) {
                    failure.reversedPath.emplace_back(key);
                    throw;
                }
                char next = r.Peek();
                r.Advance();
                if (next == '}') return;
                if (next != ',') Fail(simdjson::TAPE_ERROR);
            }
        }
        case '[': {
            r.Advance();
            if (r.Peek() == ']') {
                r.Advance();
                return;
            }
            for (std::size_t index = 0;; ++index) {
                try {
                    Validate(r, depth + 1);
                } catch (Failure& failure) {
                    failure.reversedPath.push_back(IndexSegment(index));
                    throw;
                }
                char next = r.Peek();
                r.Advance();
                if (next == ']') return;
                if (next != ',') Fail(simdjson::TAPE_ERROR);
            }
        }
        case '"': r.TakeString(); return;
        case 't':
        case 'f': r.TakeBool(); return;
        case 'n': r.TakeNull(); return;
        default:
            if (!StartsNumber(r.Peek())) Fail(simdjson::TAPE_ERROR);
            r.TakeNumber();
            return;
    }
}

// ---- decoding by member type ---------------------------------------------------------------

template <class T>
struct Decoder;

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class Record>
void DecodeObject(Record& record, Reader& r, int depth);

// An empty JSON string where a record, a sequence, an optional value or a date-time stands
// means absent; any other string there fails.
void TakeEmptyString(Reader& r, const char* expected) {
    if (!r.TakeString().empty()) {
        Fail(std::string("expected ") + expected + ", found a non-empty string");
    }
}

// text
template <>
struct Decoder<std::optional<std::string>> {
    PLOK_HOT static void Decode(std::optional<std::string>& out, Reader& r, int) {
        if (r.Peek() == '"') [[likely]] {
            out.emplace(r.TakeString());
            return;
        }
        DecodeOther(out, r);
    }

private:
    [[gnu::noinline]] static void DecodeOther(std::optional<std::string>& out, Reader& r) {
        switch (r.Peek()) {
            case 't':
            case 'f': out.emplace(r.TakeBool() ? "true" : "false"); return;
            case 'n':
                r.TakeNull();
                out.reset();
                return;
            case '{':
            case '[': Fail("expected a string, a number or null for a text");
            default:
                if (!StartsNumber(r.Peek())) Fail(simdjson::TAPE_ERROR);
                out.emplace(r.TakeNumber());
                return;
        }
    }
};

// What stands where an integer or a boolean belongs, when it is none.
[[noreturn, gnu::noinline]] void FailInteger(Reader& r) {
    switch (r.Peek()) {
        case 'n': Fail("null where an integer is required");
        case '"':
            if (r.TakeString().empty()) Fail("empty string where an integer is required");
            Fail("expected an integer, found a string");
        case '{':
        case '[':
        case 't':
        case 'f': Fail("expected an integer");
        default: Fail(simdjson::TAPE_ERROR);
    }
}

[[noreturn, gnu::noinline]] void FailBool(Reader& r) {
    switch (r.Peek()) {
        case 'n': Fail("null where a boolean is required");
        case '"':
            if (r.TakeString().empty()) Fail("empty string where a boolean is required");
            Fail("expected a boolean, found a string");
        default:
            if (r.Peek() == '{' || r.Peek() == '[' || StartsNumber(r.Peek())) {
                Fail("expected a boolean");
            }
            Fail(simdjson::TAPE_ERROR);
    }
}

template <class Int>
PLOK_HOT Int DecodeInteger(Reader& r) {
    if (!StartsNumber(r.Peek())) [[unlikely]]
        FailInteger(r);
    return ParseInteger<Int>(r.TakeScalar());
}

PLOK_HOT bool DecodeBool(Reader& r) {
    char first = r.Peek();
    if (first != 't' && first != 'f') [[unlikely]]
        FailBool(r);
    return r.TakeBool();
}

template <>
struct Decoder<int32_t> {
    static void Decode(int32_t& out, Reader& r, int) { out = DecodeInteger<int32_t>(r); }
};
template <>
struct Decoder<int64_t> {
    static void Decode(int64_t& out, Reader& r, int) { out = DecodeInteger<int64_t>(r); }
};
template <>
struct Decoder<bool> {
    static void Decode(bool& out, Reader& r, int) { out = DecodeBool(r); }
};

// optional int32, int64, bool, date-time: null and "" give absent.
template <class T>
struct Decoder<std::optional<T>> {
    static void Decode(std::optional<T>& out, Reader& r, int depth) {
        char first = r.Peek();
        if (first == 'n') {
            r.TakeNull();
            out.reset();
            return;
        }
        if constexpr (std::is_same_v<T, DateTimeOffset>) {
            if (first != '"') {
                if (first == '{' || first == '[' || first == 't' || first == 'f' ||
                    StartsNumber(first)) {
                    Fail("expected a date-time string");
                }
                Fail(simdjson::TAPE_ERROR);
            }
            std::string_view text = r.TakeString();
            if (text.empty()) {
                out.reset();
                return;
            }
            DateTimeOffset common;
            if (ParseCommonDateTime(text, common)) {
                out = common;
                return;
            }
            out = DateTimeOffset::Parse(text);
            if (!out) Fail("date-time does not parse: " + std::string(text));
        } else {
            if (first == '"') {
                TakeEmptyString(r, "a value or null");
                out.reset();
                return;
            }
            T plain{};
            Decoder<T>::Decode(plain, r, depth);
            out = plain;
        }
    }
};

// sequence of X
template <class X>
struct Decoder<std::optional<std::vector<X>>> {
    static void Decode(std::optional<std::vector<X>>& out, Reader& r, int depth) {
        switch (r.Peek()) {
            case '[': DecodeItems(out, r, depth); return;
            case 'n':
                r.TakeNull();
                out.reset();
                return;
            case '"':
                TakeEmptyString(r, "an array or null");
                out.reset();
                return;
            case '{':
            case 't':
            case 'f': Fail("expected an array or null");
            default:
                if (StartsNumber(r.Peek())) Fail("expected an array or null");
                Fail(simdjson::TAPE_ERROR);
        }
    }

private:
    static void DecodeItems(std::optional<std::vector<X>>& out, Reader& r, int depth) {
        CheckDepth(depth + 1);
        r.Advance();
        std::vector<X> items;
        if (r.Peek() == ']') {
            r.Advance();
            out = std::move(items);
            return;
        }
        if constexpr (IsSharedPtr<X>::value) {
            items.reserve(4);  // most lists are short; saves the first regrowths
        } else {
            items.reserve(r.CountScalarItems());
        }
        for (;;) {
            X& item = items.emplace_back();
            try {
                Decoder<X>::Decode(item, r, depth + 1);
            } catch (Failure& failure) {
                failure.reversedPath.push_back(IndexSegment(items.size() - 1));
                throw;
            }
            char next = r.Peek();
            r.Advance();
            if (next == ']') break;
            if (next != ',') Fail(simdjson::TAPE_ERROR);
        }
        out = std::move(items);
    }
};

// a nested record
template <class Record>
struct Decoder<std::shared_ptr<Record>> {
    static void Decode(std::shared_ptr<Record>& out, Reader& r, int depth) {
        switch (r.Peek()) {
            case '{': {
                auto record = r.Arena().Make<Record>();
                DecodeObject(*record, r, depth + 1);
                out = std::move(record);
                return;
            }
            case 'n':
                r.TakeNull();
                out.reset();
                return;
            case '"':
                TakeEmptyString(r, "an object or null");
                out.reset();
                return;
            case 't':
            case 'f':
                // The service may send a boolean where the external download link would stand.
                if constexpr (std::is_same_v<Record, Model::Versions::ExternalDownload>) {
                    out = Model::Versions::ExternalDownload::FromBool(r.TakeBool());
                    return;
                }
                Fail("expected an object or null");
            case '[': Fail("expected an object or null");
            default:
                if (StartsNumber(r.Peek())) Fail("expected an object or null");
                Fail(simdjson::TAPE_ERROR);
        }
    }
};

// ---- the field tables, turned into arrays of plain function pointers ------------------------

template <class Record>
struct Entry {
    std::string_view name;
    void (*decode)(Record&, Reader&, int);
};

template <class Record, std::size_t I>
void DecodeMember(Record& record, Reader& r, int depth) {
    constexpr auto field = std::get<I>(Schema<Record>::fields);
    using Member = std::remove_reference_t<decltype(record.*(field.member))>;
    Decoder<Member>::Decode(record.*(field.member), r, depth);
}

template <class Record, std::size_t... I>
constexpr auto MakeEntries(std::index_sequence<I...>) {
    return std::array<Entry<Record>, sizeof...(I)>{
        Entry<Record>{std::get<I>(Schema<Record>::fields).name, &DecodeMember<Record, I>}...};
}

template <class Record>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Schema<Record>::fields)>;

template <class Record>
inline constexpr auto kEntries =
    MakeEntries<Record>(std::make_index_sequence<kFieldCount<Record>>{});

// The member a key names: its JSON name exactly, else one that differs only in letter case.
template <class Record>
const Entry<Record>* Lookup(std::string_view key) {
    for (const auto& candidate : kEntries<Record>) {
        if (candidate.name == key) return &candidate;
    }
    for (const auto& candidate : kEntries<Record>) {
        if (EqualsIgnoringAsciiCase(candidate.name, key)) return &candidate;
    }
    return nullptr;
}

// After a member's value: true at the object's end, false before the next member.
PLOK_HOT bool EndOfMembers(Reader& r) {
    char next = r.Peek();
    r.Advance();
    if (next == '}') return true;
    if (next != ',') Fail(simdjson::TAPE_ERROR);
    return false;
}

// The service writes the members in table order. Reads them so, each key compared with a name
// known at compile time and each value decoded inline, until a key comes out of order or the
// object ends. Gives true at the end of the object; else the cursor is at the key that did not
// follow the order, and `next` is the index of the member that was expected there.
template <class Record, std::size_t... I>
bool DecodeInOrder(Record& record, Reader& r, int depth, std::size_t& next,
                   std::index_sequence<I...>) {
    bool stopped = false;
    bool ended = false;
    auto member = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        if (stopped) return;
        constexpr auto field = std::get<K>(Schema<Record>::fields);
        constexpr std::string_view name = field.name;
        // The key's text starts after its quote. A name holds no quote and no backslash, so the
        // key is this name exactly when the name's bytes and then a quote follow there.
        if (r.Peek() != '"') Fail(simdjson::TAPE_ERROR);
        const char* key = r.Here() + 1;
        if (std::memcmp(key, name.data(), name.size()) != 0 || key[name.size()] != '"') {
            stopped = true;
            return;
        }
        r.Advance();
        r.Expect(':');
        using Member = std::remove_reference_t<decltype(record.*(field.member))>;
        try {
            Decoder<Member>::Decode(record.*(field.member), r, depth);
        } catch (Failure& failure) {
            failure.reversedPath.emplace_back(name);
            throw;
        }
        next = K + 1;
        if (EndOfMembers(r)) stopped = ended = true;
    };
    (member(std::integral_constant<std::size_t, I>{}), ...);
    return ended;
}

template <class Record>
void DecodeObject(Record& record, Reader& r, int depth) {
    CheckDepth(depth);
    r.Advance();
    if (r.Peek() == '}') {
        r.Advance();
        return;
    }
    std::size_t expected = 0;
    if (DecodeInOrder(record, r, depth, expected,
                      std::make_index_sequence<kFieldCount<Record>>{})) {
        return;
    }
    // Keys out of order, unknown, in another letter case or escaped; later duplicates.
    const auto& entries = kEntries<Record>;
    for (;;) {
        if (r.Peek() != '"') Fail(simdjson::TAPE_ERROR);
        std::string_view key = r.RawString();
        const Entry<Record>* entry = nullptr;
        if (expected < entries.size() && entries[expected].name == key) {
            entry = &entries[expected];
        } else {
            // A name holds no backslash, so a key that equals one as written needs no unescaping.
            key = r.Unescaped(key);
            entry = Lookup<Record>(key);
        }
        r.Advance();
        r.Expect(':');
        try {
            if (entry != nullptr) {
                entry->decode(record, r, depth);
                expected = static_cast<std::size_t>(entry - entries.data()) + 1;
            } else {
                Validate(r, depth + 1);
            }
        } catch (Failure& failure) {
            failure.reversedPath.emplace_back(key);
            throw;
        }
        if (EndOfMembers(r)) return;
    }
}

// ---- the documents ------------------------------------------------------------------------

// Runs `body` on a Reader over `text` (padded, NUL at its end), then checks that nothing follows
// the one value.
template <class Body>
auto WithReader(const uint8_t* text, std::size_t length, Body&& body) {
    try {
        Workspace& workspace = ThreadWorkspace();
        uint32_t count = 0;
        const uint32_t* first = workspace.Index(text, length, count);
        // Records take somewhat more room than their text.
        RecordArena arena(length + length / 2);
        Reader reader(text, length, first, count, workspace.Unescaper(), workspace.Strings(length),
                      arena);
        auto result = body(reader);
        if (!reader.AtEnd()) Fail("content after the JSON value");
        return result;
    } catch (Failure& failure) {
        throw DecodeException(std::move(failure.message), JoinPath(failure.reversedPath));
    }
}

// Owned texts keep a NUL at their end; their spare capacity is the padding.
template <class Body>
auto WithOwnedText(const std::string& text, Body&& body) {
    if (text.capacity() - text.size() >= detail::kReadPadding) {
        return WithReader(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                          std::forward<Body>(body));
    }
    const uint8_t* copy = ThreadWorkspace().Copy(text);
    return WithReader(copy, text.size(), std::forward<Body>(body));
}

template <class Record>
std::shared_ptr<Record> ReadRecord(Reader& r) {
    switch (r.Peek()) {
        case 'n': r.TakeNull(); return nullptr;
        case '{': {
            auto record = r.Arena().Make<Record>();
            DecodeObject(*record, r, 1);
            return record;
        }
        default: Fail("expected a JSON object or null");
    }
}

template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> ReadSequence(Reader& r) {
    using Sequence = std::optional<std::vector<std::shared_ptr<Record>>>;
    switch (r.Peek()) {
        case 'n': r.TakeNull(); return std::nullopt;
        case '[': {
            Sequence out;
            Decoder<Sequence>::Decode(out, r, 0);
            return out;
        }
        default: Fail("expected a JSON array or null");
    }
}

}  // namespace

template <class Record>
std::shared_ptr<Record> Decode(std::string_view text) {
    if (IsBlank(text) || IsNullLiteral(text)) return nullptr;
    const uint8_t* copy = ThreadWorkspace().Copy(text);
    return WithReader(copy, text.size(), ReadRecord<Record>);
}

template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequence(std::string_view text) {
    if (IsBlank(text) || IsNullLiteral(text)) return std::nullopt;
    const uint8_t* copy = ThreadWorkspace().Copy(text);
    return WithReader(copy, text.size(), ReadSequence<Record>);
}

namespace detail {

template <class Record>
std::shared_ptr<Record> DecodeOwned(const std::string& text) {
    if (IsBlank(text) || IsNullLiteral(text)) return nullptr;
    return WithOwnedText(text, ReadRecord<Record>);
}

template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequenceOwned(const std::string& text) {
    if (IsBlank(text) || IsNullLiteral(text)) return std::nullopt;
    return WithOwnedText(text, ReadSequence<Record>);
}

}  // namespace detail

#define PLOK_JSON_RECORD(Record)                                                         \
    template std::shared_ptr<Record> Decode<Record>(std::string_view);                   \
    template std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequence<Record>( \
        std::string_view);                                                               \
    template std::shared_ptr<Record> detail::DecodeOwned<Record>(const std::string&);    \
    template std::optional<std::vector<std::shared_ptr<Record>>>                         \
    detail::DecodeSequenceOwned<Record>(const std::string&);

PLOK_JSON_FOR_EACH_RECORD(PLOK_JSON_RECORD)

#undef PLOK_JSON_RECORD

}  // namespace PlokApi::Json
