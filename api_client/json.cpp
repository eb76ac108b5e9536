#include "api_client/json.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "api_client/detail/json_schema.h"
#include "api_client/errors.h"

namespace PlokApi::Json {

namespace {

namespace od = simdjson::ondemand;
using detail::Schema;

// A decode failure on its way up. Each level adds its own path segment as it passes through, so
// the path is collected innermost first and costs nothing unless something fails.
struct Failure {
    std::string message;
    std::vector<std::string> reversedPath;
};

[[noreturn]] void Fail(std::string message) {
    throw Failure{std::move(message), {}};
}
[[noreturn]] void Fail(simdjson::error_code error) {
    Fail(simdjson::error_message(error));
}

template <class T>
T Get(simdjson::simdjson_result<T>&& result) {
    T value;
    if (auto error = std::move(result).get(value)) Fail(error);
    return value;
}

std::string JoinPath(const std::vector<std::string>& reversed) {
    std::string path;
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        if (!path.empty() && it->front() != '[') path += '.';
        path += *it;
    }
    return path;
}

std::string IndexSegment(std::size_t index) {
    return "[" + std::to_string(index) + "]";
}

bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view TrimTrailing(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return token;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The JSON number grammar. The reader's own number parser refuses valid numbers that do not fit
// a double or a 64-bit integer; text fields and skipped values must still take them.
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

std::string_view NumberToken(od::value& value) {
    std::string_view token = TrimTrailing(value.raw_json_token());
    if (!IsJsonNumber(token)) Fail(simdjson::NUMBER_ERROR);
    return token;
}

void ExpectNull(od::value& value) {
    if (!Get(value.is_null())) Fail(simdjson::N_ATOM_ERROR);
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

void CheckDepth(int depth) {
    if (depth > MaxDepth) Fail("JSON nested deeper than " + std::to_string(MaxDepth) + " levels");
}

// Walks a value that no member reads, so that malformed JSON inside it still fails.
void Validate(od::value value, int depth) {
    CheckDepth(depth);
    switch (Get(value.type())) {
        case od::json_type::object: {
            od::object object = Get(value.get_object());
            for (auto fieldResult : object) {
                od::field field = Get(std::move(fieldResult));
                std::string_view key = Get(field.unescaped_key());
                try {
                    Validate(field.value(), depth + 1);
                } catch (Failure& failure) {
                    failure.reversedPath.emplace_back(key);
                    throw;
                }
            }
            return;
        }
        case od::json_type::array: {
            od::array array = Get(value.get_array());
            std::size_t index = 0;
            for (auto elementResult : array) {
                try {
                    Validate(Get(std::move(elementResult)), depth + 1);
                } catch (Failure& failure) {
                    failure.reversedPath.push_back(IndexSegment(index));
                    throw;
                }
                ++index;
            }
            return;
        }
        case od::json_type::string: Get(value.get_string()); return;
        case od::json_type::number: NumberToken(value); return;
        case od::json_type::boolean: Get(value.get_bool()); return;
        case od::json_type::null: ExpectNull(value); return;
    }
}

// ---- decoding by member type ---------------------------------------------------------------

template <class T>
struct Decoder;

template <class Record>
void DecodeObject(Record& record, od::object object, int depth);

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// An empty JSON string where a record, a sequence, an optional value or a date-time stands
// means absent. Returns true when `value` was such a string (and consumed it).
bool TakeEmptyString(od::value& value, const char* expected) {
    std::string_view text = Get(value.get_string());
    if (!text.empty()) Fail(std::string("expected ") + expected + ", found a non-empty string");
    return true;
}

// text. Each decoder tries the expected JSON kind first and looks at the kind only when that
// fails: the common case then costs one read.
template <>
struct Decoder<std::optional<std::string>> {
    static void Decode(std::optional<std::string>& out, od::value value, int) {
        std::string_view text;
        if (value.get_string().get(text) == simdjson::SUCCESS) {
            out.emplace(text);
            return;
        }
        switch (Get(value.type())) {
            case od::json_type::string: Get(value.get_string()); break;  // reports the fault
            case od::json_type::number: out.emplace(NumberToken(value)); return;
            case od::json_type::boolean:
                out.emplace(Get(value.get_bool()) ? "true" : "false");
                return;
            case od::json_type::null:
                ExpectNull(value);
                out.reset();
                return;
            default: break;
        }
        Fail("expected a string, a number or null for a text");
    }
};

template <class Int>
Int DecodeInteger(od::value& value) {
    int64_t fast = 0;
    if (value.get_int64().get(fast) == simdjson::SUCCESS &&
        fast >= std::numeric_limits<Int>::min() && fast <= std::numeric_limits<Int>::max()) {
        return static_cast<Int>(fast);
    }
    switch (Get(value.type())) {
        case od::json_type::number: {
            int64_t wide = Get(value.get_int64());
            if (wide < std::numeric_limits<Int>::min() || wide > std::numeric_limits<Int>::max()) {
                Fail(simdjson::NUMBER_OUT_OF_RANGE);
            }
            return static_cast<Int>(wide);
        }
        case od::json_type::null: Fail("null where an integer is required");
        case od::json_type::string:
            if (Get(value.get_string()).empty()) Fail("empty string where an integer is required");
            Fail("expected an integer, found a string");
        default: Fail("expected an integer");
    }
}

bool DecodeBool(od::value& value) {
    bool fast = false;
    if (value.get_bool().get(fast) == simdjson::SUCCESS) return fast;
    switch (Get(value.type())) {
        case od::json_type::boolean: return Get(value.get_bool());
        case od::json_type::null: Fail("null where a boolean is required");
        case od::json_type::string:
            if (Get(value.get_string()).empty()) Fail("empty string where a boolean is required");
            Fail("expected a boolean, found a string");
        default: Fail("expected a boolean");
    }
}

template <>
struct Decoder<int32_t> {
    static void Decode(int32_t& out, od::value value, int) { out = DecodeInteger<int32_t>(value); }
};
template <>
struct Decoder<int64_t> {
    static void Decode(int64_t& out, od::value value, int) { out = DecodeInteger<int64_t>(value); }
};
template <>
struct Decoder<bool> {
    static void Decode(bool& out, od::value value, int) { out = DecodeBool(value); }
};

// optional int32, int64, bool, date-time: null and "" give absent.
template <class T>
struct Decoder<std::optional<T>> {
    static void Decode(std::optional<T>& out, od::value value, int depth) {
        od::json_type type = Get(value.type());
        if (type == od::json_type::null) {
            ExpectNull(value);
            out.reset();
            return;
        }
        if constexpr (std::is_same_v<T, DateTimeOffset>) {
            if (type != od::json_type::string) Fail("expected a date-time string");
            std::string_view text = Get(value.get_string());
            if (text.empty()) {
                out.reset();
                return;
            }
            out = DateTimeOffset::Parse(text);
            if (!out) Fail("date-time does not parse: " + std::string(text));
        } else {
            if (type == od::json_type::string && TakeEmptyString(value, "a value or null")) {
                out.reset();
                return;
            }
            T plain{};
            Decoder<T>::Decode(plain, value, depth);
            out = plain;
        }
    }
};

// sequence of X
template <class X>
struct Decoder<std::optional<std::vector<X>>> {
    static void Decode(std::optional<std::vector<X>>& out, od::value value, int depth) {
        od::array array;
        if (value.get_array().get(array) == simdjson::SUCCESS) {
            DecodeItems(out, array, depth);
            return;
        }
        switch (Get(value.type())) {
            case od::json_type::array: Get(value.get_array()); break;  // reports the fault
            case od::json_type::null:
                ExpectNull(value);
                out.reset();
                return;
            case od::json_type::string:
                TakeEmptyString(value, "an array or null");
                out.reset();
                return;
            default: break;
        }
        Fail("expected an array or null");
    }

  private:
    static void DecodeItems(std::optional<std::vector<X>>& out, od::array& array, int depth) {
        CheckDepth(depth + 1);
        std::vector<X> items;
        items.reserve(4);  // most lists are short; saves the first regrowths
        for (auto elementResult : array) {
            X item{};
            try {
                Decoder<X>::Decode(item, Get(std::move(elementResult)), depth + 1);
            } catch (Failure& failure) {
                failure.reversedPath.push_back(IndexSegment(items.size()));
                throw;
            }
            items.push_back(std::move(item));
        }
        out = std::move(items);
    }
};

// a nested record
template <class Record>
struct Decoder<std::shared_ptr<Record>> {
    static void Decode(std::shared_ptr<Record>& out, od::value value, int depth) {
        od::object object;
        if (value.get_object().get(object) == simdjson::SUCCESS) {
            auto record = std::make_shared<Record>();
            DecodeObject(*record, object, depth + 1);
            out = std::move(record);
            return;
        }
        switch (Get(value.type())) {
            case od::json_type::object: Get(value.get_object()); break;  // reports the fault
            case od::json_type::null:
                ExpectNull(value);
                out.reset();
                return;
            case od::json_type::string:
                TakeEmptyString(value, "an object or null");
                out.reset();
                return;
            case od::json_type::boolean:
                // The service may send a boolean where the external download link would stand.
                if constexpr (std::is_same_v<Record, Model::Versions::ExternalDownload>) {
                    out = Model::Versions::ExternalDownload::FromBool(Get(value.get_bool()));
                    return;
                }
                break;
            default: break;
        }
        Fail("expected an object or null");
    }
};

// ---- the field tables, turned into arrays of plain function pointers ------------------------

template <class Record>
struct Entry {
    std::string_view name;
    void (*decode)(Record&, od::value, int);
};

template <class Record, std::size_t I>
void DecodeField(Record& record, od::value value, int depth) {
    constexpr auto field = std::get<I>(Schema<Record>::fields);
    using Member = std::remove_reference_t<decltype(record.*(field.member))>;
    Decoder<Member>::Decode(record.*(field.member), value, depth);
}

template <class Record, std::size_t... I>
constexpr auto MakeEntries(std::index_sequence<I...>) {
    return std::array<Entry<Record>, sizeof...(I)>{
        Entry<Record>{std::get<I>(Schema<Record>::fields).name, &DecodeField<Record, I>}...};
}

template <class Record>
inline constexpr auto kEntries = MakeEntries<Record>(
    std::make_index_sequence<std::tuple_size_v<decltype(Schema<Record>::fields)>>{});

template <class Record>
void DecodeObject(Record& record, od::object object, int depth) {
    CheckDepth(depth);
    const auto& entries = kEntries<Record>;
    std::size_t expected = 0;  // keys usually arrive in table order
    for (auto fieldResult : object) {
        od::field field = Get(std::move(fieldResult));
        od::raw_json_string rawKey = field.key();
        const Entry<Record>* entry = nullptr;
        if (expected < entries.size() && rawKey.unsafe_is_equal(entries[expected].name)) {
            entry = &entries[expected];
        } else {
            for (const auto& candidate : entries) {
                if (rawKey.unsafe_is_equal(candidate.name)) {
                    entry = &candidate;
                    break;
                }
            }
        }
        std::string_view key;
        if (entry == nullptr) {
            // Escaped keys, keys that differ in letter case, and unknown keys.
            key = Get(field.unescaped_key());
            for (const auto& candidate : entries) {
                if (candidate.name == key) {
                    entry = &candidate;
                    break;
                }
            }
            if (entry == nullptr) {
                for (const auto& candidate : entries) {
                    if (EqualsIgnoringAsciiCase(candidate.name, key)) {
                        entry = &candidate;
                        break;
                    }
                }
            }
        } else {
            key = entry->name;
        }
        try {
            if (entry != nullptr) {
                entry->decode(record, field.value(), depth);
                expected = static_cast<std::size_t>(entry - entries.data()) + 1;
            } else {
                Validate(field.value(), depth + 1);
            }
        } catch (Failure& failure) {
            failure.reversedPath.emplace_back(key);
            throw;
        }
    }
}

void EnsureEnd(od::document& doc) {
    auto location = doc.current_location();
    if (location.error() != simdjson::OUT_OF_BOUNDS) Fail("content after the JSON value");
}

od::parser& ThreadParser() {
    thread_local od::parser parser;
    return parser;
}

template <class Body>
auto WithDocument(std::string_view text, Body&& body) {
    simdjson::padded_string padded(text);
    try {
        od::document doc = Get(ThreadParser().iterate(padded));
        auto result = body(doc);
        EnsureEnd(doc);
        return result;
    } catch (Failure& failure) {
        throw DecodeException(std::move(failure.message), JoinPath(failure.reversedPath));
    }
}

// ---- encoding ----------------------------------------------------------------------------------

class Writer {
  public:
    explicit Writer(Style style) : _indented(style == Style::Indented) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }

    void Key(std::string_view rawQuotedKey) {
        Separate();
        _out += rawQuotedKey;
        _out += _indented ? ": " : ":";
        _afterKey = true;
    }
    void KeyText(std::string_view key) {
        Separate();
        AppendQuoted(key);
        _out += _indented ? ": " : ":";
        _afterKey = true;
    }
    void Raw(std::string_view token) {
        Separate();
        _out += token;
    }
    void String(std::string_view text) {
        Separate();
        AppendQuoted(text);
    }
    void Null() { Raw("null"); }
    void Bool(bool value) { Raw(value ? "true" : "false"); }
    template <class Int>
    void Integer(Int value) {
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        Raw(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }

    std::string Take() { return std::move(_out); }

  private:
    struct Level {
        bool empty = true;
    };

    void Separate() {
        if (_afterKey) {
            _afterKey = false;
            return;
        }
        if (_levels.empty()) return;
        if (!_levels.back().empty) _out += ',';
        _levels.back().empty = false;
        NewLine(_levels.size());
    }
    void Open(char bracket) {
        Separate();
        _out += bracket;
        _levels.push_back({});
    }
    void Close(char bracket) {
        bool wasEmpty = _levels.back().empty;
        _levels.pop_back();
        if (!wasEmpty) NewLine(_levels.size());
        _out += bracket;
    }
    void NewLine(std::size_t depth) {
        if (!_indented) return;
        _out += '\n';
        _out.append(depth * 2, ' ');
    }
    void AppendQuoted(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        _out += '"';
        for (char c : text) {
            auto u = static_cast<unsigned char>(c);
            switch (c) {
                case '"': _out += "\\\""; break;
                case '\\': _out += "\\\\"; break;
                case '\n': _out += "\\n"; break;
                case '\r': _out += "\\r"; break;
                case '\t': _out += "\\t"; break;
                case '\b': _out += "\\b"; break;
                case '\f': _out += "\\f"; break;
                default:
                    if (u < 0x20) {
                        _out += "\\u00";
                        _out += hex[u >> 4];
                        _out += hex[u & 0xF];
                    } else {
                        _out += c;
                    }
            }
        }
        _out += '"';
    }

    bool _indented;
    bool _afterKey = false;
    std::vector<Level> _levels;
    std::string _out;
};

template <class T>
struct Encoder;

template <class Record>
void EncodeObject(const Record& record, Writer& writer);

template <>
struct Encoder<std::optional<std::string>> {
    static void Encode(const std::optional<std::string>& value, Writer& w) {
        value ? w.String(*value) : w.Null();
    }
};
template <>
struct Encoder<int32_t> {
    static void Encode(int32_t value, Writer& w) { w.Integer(value); }
};
template <>
struct Encoder<int64_t> {
    static void Encode(int64_t value, Writer& w) { w.Integer(value); }
};
template <>
struct Encoder<bool> {
    static void Encode(bool value, Writer& w) { w.Bool(value); }
};
template <>
struct Encoder<DateTimeOffset> {
    static void Encode(const DateTimeOffset& value, Writer& w) { w.String(value.ToIso8601()); }
};
template <class T>
struct Encoder<std::optional<T>> {
    static void Encode(const std::optional<T>& value, Writer& w) {
        value ? Encoder<T>::Encode(*value, w) : w.Null();
    }
};
template <class X>
struct Encoder<std::vector<X>> {
    static void Encode(const std::vector<X>& items, Writer& w) {
        w.BeginArray();
        for (const auto& item : items) Encoder<X>::Encode(item, w);
        w.EndArray();
    }
};
template <class Record>
struct Encoder<std::shared_ptr<Record>> {
    static void Encode(const std::shared_ptr<Record>& value, Writer& w) {
        value ? EncodeObject(*value, w) : w.Null();
    }
};

template <class Record>
void EncodeObject(const Record& record, Writer& writer) {
    writer.BeginObject();
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    writer.KeyText(field.name);
                    using Member = std::remove_cvref_t<decltype(record.*(field.member))>;
                    Encoder<Member>::Encode(record.*(field.member), writer);
                }(),
                ...);
        },
        Schema<Record>::fields);
    writer.EndObject();
}

// ---- prettifying -------------------------------------------------------------------------------

// The raw text of a string token starting at its opening quote.
std::string_view QuotedToken(const char* openingQuote) {
    const char* p = openingQuote + 1;
    while (*p != '"') p += (*p == '\\') ? 2 : 1;
    return std::string_view(openingQuote, static_cast<std::size_t>(p - openingQuote + 1));
}

void Rewrite(od::value value, Writer& writer, int depth) {
    CheckDepth(depth);
    switch (Get(value.type())) {
        case od::json_type::object: {
            writer.BeginObject();
            for (auto fieldResult : Get(value.get_object())) {
                od::field field = Get(std::move(fieldResult));
                std::string_view rawKey = QuotedToken(field.key().raw() - 1);
                std::string_view key = Get(field.unescaped_key());  // validates the escapes
                writer.Key(rawKey);
                try {
                    Rewrite(field.value(), writer, depth + 1);
                } catch (Failure& failure) {
                    failure.reversedPath.emplace_back(key);
                    throw;
                }
            }
            writer.EndObject();
            return;
        }
        case od::json_type::array: {
            writer.BeginArray();
            std::size_t index = 0;
            for (auto elementResult : Get(value.get_array())) {
                try {
                    Rewrite(Get(std::move(elementResult)), writer, depth + 1);
                } catch (Failure& failure) {
                    failure.reversedPath.push_back(IndexSegment(index));
                    throw;
                }
                ++index;
            }
            writer.EndArray();
            return;
        }
        case od::json_type::string: {
            std::string_view raw = QuotedToken(TrimTrailing(value.raw_json_token()).data());
            Get(value.get_string());
            writer.Raw(raw);
            return;
        }
        case od::json_type::number: writer.Raw(NumberToken(value)); return;
        case od::json_type::boolean: writer.Bool(Get(value.get_bool())); return;
        case od::json_type::null:
            ExpectNull(value);
            writer.Null();
            return;
    }
}

}  // namespace

// The reader refuses a root null followed by white space; both mean no record.
bool IsNullLiteral(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return first != std::string_view::npos && text.substr(first, last - first + 1) == "null";
}

template <class Record>
std::shared_ptr<Record> Decode(std::string_view text) {
    if (IsBlank(text) || IsNullLiteral(text)) return nullptr;
    return WithDocument(text, [](od::document& doc) -> std::shared_ptr<Record> {
        switch (Get(doc.type())) {
            case od::json_type::null:
                if (!Get(doc.is_null())) Fail(simdjson::N_ATOM_ERROR);
                return nullptr;
            case od::json_type::object: {
                auto record = std::make_shared<Record>();
                DecodeObject(*record, Get(doc.get_object()), 1);
                return record;
            }
            default: Fail("expected a JSON object or null");
        }
    });
}

template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequence(std::string_view text) {
    using Sequence = std::optional<std::vector<std::shared_ptr<Record>>>;
    if (IsBlank(text) || IsNullLiteral(text)) return std::nullopt;
    return WithDocument(text, [](od::document& doc) -> Sequence {
        switch (Get(doc.type())) {
            case od::json_type::null:
                if (!Get(doc.is_null())) Fail(simdjson::N_ATOM_ERROR);
                return std::nullopt;
            case od::json_type::array: {
                Sequence out;
                Decoder<Sequence>::Decode(out, Get(doc.get_value()), 0);
                return out;
            }
            default: Fail("expected a JSON array or null");
        }
    });
}

template <class Record>
std::string Encode(const Record& record, Style style) {
    Writer writer(style);
    EncodeObject(record, writer);
    return writer.Take();
}

template <class Record>
std::string EncodeSequence(const std::vector<std::shared_ptr<Record>>& records, Style style) {
    Writer writer(style);
    Encoder<std::vector<std::shared_ptr<Record>>>::Encode(records, writer);
    return writer.Take();
}

std::string Prettify(std::string_view text) {
    if (IsBlank(text)) throw DecodeException("Empty: no JSON found", "");
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (text[first] == '{' || text[first] == '[') {
        return WithDocument(text, [](od::document& doc) {
            Writer writer(Style::Indented);
            Rewrite(Get(doc.get_value()), writer, 1);
            return writer.Take();
        });
    }
    // The reader handles a scalar document differently from a scalar inside an array (white
    // space after a root null, for one); read it as the one element of an array instead.
    std::string wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    wrapped += text;
    wrapped += ']';
    return WithDocument(wrapped, [](od::document& doc) {
        Writer writer(Style::Indented);
        std::size_t count = 0;
        for (auto elementResult : Get(doc.get_array())) {
            if (++count > 1) Fail("content after the JSON value");
            Rewrite(Get(std::move(elementResult)), writer, 1);
        }
        if (count == 0) Fail(simdjson::TAPE_ERROR);
        return writer.Take();
    });
}

#define PLOK_JSON_RECORD(Record)                                                         \
    template std::shared_ptr<Record> Decode<Record>(std::string_view);                   \
    template std::optional<std::vector<std::shared_ptr<Record>>> DecodeSequence<Record>( \
        std::string_view);                                                               \
    template std::string Encode<Record>(const Record&, Style);                           \
    template std::string EncodeSequence<Record>(const std::vector<std::shared_ptr<Record>>&, Style);

PLOK_JSON_RECORD(Model::Plok)
PLOK_JSON_RECORD(Model::Timeline)
PLOK_JSON_RECORD(Model::GeneralSearchResult)
PLOK_JSON_RECORD(Model::Channel)
PLOK_JSON_RECORD(Model::Category)
PLOK_JSON_RECORD(Model::Tag)
PLOK_JSON_RECORD(Model::Dimensions)
PLOK_JSON_RECORD(Model::Authorization)
PLOK_JSON_RECORD(Model::EditPlok)
PLOK_JSON_RECORD(Dto::MakeReplokDto)
PLOK_JSON_RECORD(Model::Versions::FileVersions)
PLOK_JSON_RECORD(::ShareFileVersion)
PLOK_JSON_RECORD(Model::Versions::WebFileVersion)
PLOK_JSON_RECORD(Model::Versions::WebChunkFileVersion)
PLOK_JSON_RECORD(Model::Versions::Html5FileVersion)
PLOK_JSON_RECORD(Model::Versions::QualityVersions)
PLOK_JSON_RECORD(Model::Versions::UrlVersions)
PLOK_JSON_RECORD(Model::Versions::IphoneFileVersion)
PLOK_JSON_RECORD(Model::Versions::MobileFileVersion)
PLOK_JSON_RECORD(Model::Versions::AudioVersions)
PLOK_JSON_RECORD(Model::Versions::AudioVersions::Chunks)
PLOK_JSON_RECORD(Model::Versions::FlvAudioVersions)
PLOK_JSON_RECORD(Model::Versions::FlvAudioVersions::Chunks)
PLOK_JSON_RECORD(Model::Versions::ImageVersions)
PLOK_JSON_RECORD(Model::Versions::FirstFrameVersions)
PLOK_JSON_RECORD(Model::Versions::ExternalDownload)

#undef PLOK_JSON_RECORD

}  // namespace PlokApi::Json
