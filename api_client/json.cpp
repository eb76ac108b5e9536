// Encoding records and prettifying JSON text; decoding lives in detail/json_decode.cpp.

#include "api_client/json.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "api_client/detail/json_decode.h"
#include "api_client/detail/json_schema.h"
#include "api_client/errors.h"

namespace PlokApi::Json {

namespace {

using detail::Failure;
using detail::IndexSegment;
using detail::IsBlank;
using detail::IsJsonNumber;
using detail::JoinPath;

namespace od = simdjson::ondemand;
using detail::Schema;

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

std::string_view TrimTrailing(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return token;
}

std::string_view NumberToken(od::value& value) {
    std::string_view token = TrimTrailing(value.raw_json_token());
    if (!IsJsonNumber(token)) Fail(simdjson::NUMBER_ERROR);
    return token;
}

void ExpectNull(od::value& value) {
    if (!Get(value.is_null())) Fail(simdjson::N_ATOM_ERROR);
}

void CheckDepth(int depth) {
    if (depth > MaxDepth) Fail("JSON nested deeper than " + std::to_string(MaxDepth) + " levels");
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

#define PLOK_JSON_RECORD(Record)                               \
    template std::string Encode<Record>(const Record&, Style); \
    template std::string EncodeSequence<Record>(const std::vector<std::shared_ptr<Record>>&, Style);

PLOK_JSON_FOR_EACH_RECORD(PLOK_JSON_RECORD)

#undef PLOK_JSON_RECORD

}  // namespace PlokApi::Json
