// Encoding records and prettifying JSON text; decoding lives in detail/json_decode.cpp, the
// grammar in detail/json_reader.cpp.

#include "api_client/json.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api_client/detail/json_reader.h"
#include "api_client/detail/json_schema.h"
#include "api_client/errors.h"

namespace PlokApi::Json {

namespace {

using detail::Schema;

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

// The reader's tokens, as written, into the indented writer.
struct PrettySink {
    Writer& writer;

    void BeginObject() { writer.BeginObject(); }
    void Key(std::string_view quoted) { writer.Key(quoted); }
    void EndObject() { writer.EndObject(); }
    void BeginArray() { writer.BeginArray(); }
    void EndArray() { writer.EndArray(); }
    void String(std::string_view quoted) { writer.Raw(quoted); }
    void Number(std::string_view token) { writer.Raw(token); }
    void Bool(bool value) { writer.Bool(value); }
    void Null() { writer.Null(); }
};

}  // namespace

template <JsonRecord Record>
std::string Encode(const Record& record, Style style) {
    Writer writer(style);
    EncodeObject(record, writer);
    return writer.Take();
}

template <JsonRecord Record>
std::string EncodeSequence(const std::vector<std::shared_ptr<Record>>& records, Style style) {
    Writer writer(style);
    Encoder<std::vector<std::shared_ptr<Record>>>::Encode(records, writer);
    return writer.Take();
}

std::string Prettify(std::string_view text) {
    if (detail::IsJsonBlank(text)) throw DecodeException("Empty: no JSON found", "");
    return detail::ReadDocument(detail::PaddedCopy(text), text.size(), [](detail::Reader& r) {
        Writer writer(Style::Indented);
        PrettySink sink{writer};
        detail::Walk(r, 1, sink);
        return writer.Take();
    });
}

#define PLOK_JSON_RECORD(Record)                               \
    template std::string Encode<Record>(const Record&, Style); \
    template std::string EncodeSequence<Record>(const std::vector<std::shared_ptr<Record>>&, Style);

PLOK_JSON_FOR_EACH_RECORD(PLOK_JSON_RECORD)

#undef PLOK_JSON_RECORD

}  // namespace PlokApi::Json
