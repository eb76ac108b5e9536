// Decoding JSON text into records: the record tables (json_schema.h) drive the token walk of
// json_reader.h and fill the records directly, with no document tree and no second look at a
// value. The grammar is the reader's; this file adds what each member's type accepts.

#include "api_client/detail/json_decode.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api_client/detail/ascii.h"
#include "api_client/detail/json_reader.h"
#include "api_client/detail/json_scalars.h"
#include "api_client/detail/json_schema.h"
#include "api_client/detail/record_arena.h"
#include "api_client/errors.h"
#include "api_client/json.h"

namespace PlokApi::Json {

namespace {

using namespace detail;

// The token reader with the memory that the records of this decode come from.
class RecordReader : public Reader {
public:
    RecordReader(const uint8_t* text, std::size_t length)
        : Reader(text, length), _arena(length + length / 2) {}  // records take more room than text

    RecordArena& Arena() { return _arena; }

private:
    RecordArena _arena;
};

// ---- decoding by member type ---------------------------------------------------------------

template <class T>
struct Decoder;

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class Record>
void DecodeObject(Record& record, RecordReader& r, int depth);

// An empty JSON string where a record, a sequence, an optional value or a date-time stands
// means absent; any other string there fails.
void TakeEmptyString(RecordReader& r, const char* expected) {
    if (!r.TakeString().empty()) {
        Fail(std::string("expected ") + expected + ", found a non-empty string");
    }
}

// text
template <>
struct Decoder<std::optional<std::string>> {
    PLOK_HOT static void Decode(std::optional<std::string>& out, RecordReader& r, int) {
        if (r.Peek() == '"') [[likely]] {
            out.emplace(r.TakeString());
            return;
        }
        DecodeOther(out, r);
    }

private:
    [[gnu::noinline]] static void DecodeOther(std::optional<std::string>& out, RecordReader& r) {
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
                if (!StartsNumber(r.Peek())) Fail(ReadError::Structure);
                out.emplace(r.TakeNumber());
                return;
        }
    }
};

// What stands where an integer or a boolean belongs, when it is none.
[[noreturn, gnu::noinline]] void FailInteger(RecordReader& r) {
    switch (r.Peek()) {
        case 'n': Fail("null where an integer is required");
        case '"':
            if (r.TakeString().empty()) Fail("empty string where an integer is required");
            Fail("expected an integer, found a string");
        case '{':
        case '[':
        case 't':
        case 'f': Fail("expected an integer");
        default: Fail(ReadError::Structure);
    }
}

[[noreturn, gnu::noinline]] void FailBool(RecordReader& r) {
    switch (r.Peek()) {
        case 'n': Fail("null where a boolean is required");
        case '"':
            if (r.TakeString().empty()) Fail("empty string where a boolean is required");
            Fail("expected a boolean, found a string");
        default:
            if (r.Peek() == '{' || r.Peek() == '[' || StartsNumber(r.Peek())) {
                Fail("expected a boolean");
            }
            Fail(ReadError::Structure);
    }
}

template <class Int>
PLOK_HOT Int DecodeInteger(RecordReader& r) {
    if (!StartsNumber(r.Peek())) [[unlikely]]
        FailInteger(r);
    Int value{};
    switch (ParseInteger<Int>(r.TakeScalar(), value)) {
        case IntegerScan::Ok: return value;
        case IntegerScan::NotANumber: Fail(ReadError::Number);
        case IntegerScan::NotAnInteger: Fail(ReadError::Type);
        case IntegerScan::OutOfRange: Fail(ReadError::NumberRange);
    }
    return value;
}

PLOK_HOT bool DecodeBool(RecordReader& r) {
    char first = r.Peek();
    if (first != 't' && first != 'f') [[unlikely]]
        FailBool(r);
    return r.TakeBool();
}

template <>
struct Decoder<int32_t> {
    static void Decode(int32_t& out, RecordReader& r, int) { out = DecodeInteger<int32_t>(r); }
};
template <>
struct Decoder<int64_t> {
    static void Decode(int64_t& out, RecordReader& r, int) { out = DecodeInteger<int64_t>(r); }
};
template <>
struct Decoder<bool> {
    static void Decode(bool& out, RecordReader& r, int) { out = DecodeBool(r); }
};

// optional int32, int64, bool, date-time: null and "" give absent.
template <class T>
struct Decoder<std::optional<T>> {
    static void Decode(std::optional<T>& out, RecordReader& r, int depth) {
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
                Fail(ReadError::Structure);
            }
            std::string_view text = r.TakeString();
            if (text.empty()) {
                out.reset();
                return;
            }
            out = ParseDateTime(text);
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
    static void Decode(std::optional<std::vector<X>>& out, RecordReader& r, int depth) {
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
                Fail(ReadError::Structure);
        }
    }

private:
    static void DecodeItems(std::optional<std::vector<X>>& out, RecordReader& r, int depth) {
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
            if (next != ',') Fail(ReadError::Structure);
        }
        out = std::move(items);
    }
};

// a nested record
template <class Record>
struct Decoder<std::shared_ptr<Record>> {
    static void Decode(std::shared_ptr<Record>& out, RecordReader& r, int depth) {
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
                Fail(ReadError::Structure);
        }
    }
};

// ---- the field tables, turned into arrays of plain function pointers ------------------------

template <class Record>
struct Entry {
    std::string_view name;
    void (*decode)(Record&, RecordReader&, int);
};

template <class Record, std::size_t I>
void DecodeMember(Record& record, RecordReader& r, int depth) {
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
        if (PlokApi::detail::EqualsIgnoringCase(candidate.name, key)) return &candidate;
    }
    return nullptr;
}

// The service writes the members in table order. Reads them so, each key compared with a name
// known at compile time and each value decoded inline, until a key comes out of order or the
// object ends. Gives true at the end of the object; else the cursor is at the key that did not
// follow the order, and `next` is the index of the member that was expected there.
template <class Record, std::size_t... I>
bool DecodeInOrder(Record& record, RecordReader& r, int depth, std::size_t& next,
                   std::index_sequence<I...>) {
    bool stopped = false;
    bool ended = false;
    auto member = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        if (stopped) return;
        constexpr auto field = std::get<K>(Schema<Record>::fields);
        constexpr std::string_view name = field.name;
        // The key's text starts after its quote. A name holds no quote and no backslash, so the
        // key is this name exactly when the name's bytes and then a quote follow there.
        if (r.Peek() != '"') Fail(ReadError::Structure);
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
        if (r.EndOf('}')) stopped = ended = true;
    };
    (member(std::integral_constant<std::size_t, I>{}), ...);
    return ended;
}

template <class Record>
void DecodeObject(Record& record, RecordReader& r, int depth) {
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
        if (r.Peek() != '"') Fail(ReadError::Structure);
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
                SkipValue(r, depth + 1);
            }
        } catch (Failure& failure) {
            failure.reversedPath.emplace_back(key);
            throw;
        }
        if (r.EndOf('}')) return;
    }
}

// ---- the documents ------------------------------------------------------------------------

// Runs `read` on a RecordReader over `text` (padded, NUL at its end); nothing may follow the one
// value.
template <class Read>
auto ReadText(const uint8_t* text, std::size_t length, Read&& read) {
    return ReadDocument<RecordReader>(text, length, std::forward<Read>(read));
}

// Owned texts keep a NUL at their end; their spare capacity is the padding.
template <class Read>
auto ReadOwnedText(const std::string& text, Read&& read) {
    if (text.capacity() - text.size() >= kReadPadding) {
        return ReadText(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                        std::forward<Read>(read));
    }
    return ReadText(PaddedCopy(text), text.size(), std::forward<Read>(read));
}

template <class Record>
std::shared_ptr<Record> ReadRecord(RecordReader& r) {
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
std::optional<std::vector<std::shared_ptr<Record>>> ReadSequence(RecordReader& r) {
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

template <JsonRecord Record>
std::shared_ptr<Record> Decode(std::string_view text) {
    if (IsJsonBlank(text) || IsNullLiteral(text)) return nullptr;
    return ReadText(PaddedCopy(text), text.size(), ReadRecord<Record>);
}

template <JsonRecord Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequence(std::string_view text) {
    if (IsJsonBlank(text) || IsNullLiteral(text)) return std::nullopt;
    return ReadText(PaddedCopy(text), text.size(), ReadSequence<Record>);
}

namespace detail {

template <class Record>
std::shared_ptr<Record> DecodeOwned(const std::string& text) {
    if (IsJsonBlank(text) || IsNullLiteral(text)) return nullptr;
    return ReadOwnedText(text, ReadRecord<Record>);
}

template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequenceOwned(const std::string& text) {
    if (IsJsonBlank(text) || IsNullLiteral(text)) return std::nullopt;
    return ReadOwnedText(text, ReadSequence<Record>);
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
