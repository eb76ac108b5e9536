// Encoding records and prettifying JSON text; decoding lives in detail/json_decode.cpp, the
// grammar in detail/json_reader.cpp.

#include "api_client/json.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api_client/detail/json_prettify.h"
#include "api_client/detail/json_reader.h"
#include "api_client/detail/json_schema.h"
#include "api_client/errors.h"

namespace PlokApi::Json {

namespace {

using detail::Schema;

// ---- encoding ----------------------------------------------------------------------------------

// The code point of DEL, a C1 control (U+0080 to U+009F), U+2028 to U+202E or U+2066 to U+2069
// when the UTF-8 text has one at `at`; else 0.
unsigned TerminalControlAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    if (lead == 0x7F) return 0x7F;
    if (lead == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return byte(at + 1);
    if (lead == 0xE2 && byte(at + 1) == 0x80 && byte(at + 2) >= 0xA8 && byte(at + 2) <= 0xAE) {
        return 0x2000 + byte(at + 2) - 0x80;
    }
    if (lead == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) >= 0xA6 && byte(at + 2) <= 0xA9) {
        return 0x2040 + byte(at + 2) - 0x80;
    }
    return 0;
}

// A byte that may start what AppendQuoted escapes: a control, a quote or backslash, DEL, or the
// lead byte of a C1 control or of U+2028 to U+202E and U+2066 to U+2069.
bool MayNeedEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == 0x7F || c == 0xC2 || c == 0xE2;
}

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

    // Hands what is written so far to `out` once it holds `above` bytes or more.
    void SpillTo(std::ostream& out, std::size_t above) {
        if (_out.size() < above) return;
        out.write(_out.data(), static_cast<std::streamsize>(_out.size()));
        if (!out) throw TransportException("The re-indented text could not be written");
        _out.clear();
    }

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
    // Beside what JSON must escape, the characters a terminal acts on are escaped too (DEL, the
    // C1 controls, the line separators and the marks that reorder text): the output is valid
    // JSON either way, and safe to print where a service's texts end up.
    void AppendQuoted(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        _out += '"';
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Most of a text needs no escape: taken a run at a time.
            std::size_t plain = i;
            while (plain < text.size() && !MayNeedEscape(static_cast<unsigned char>(text[plain]))) {
                ++plain;
            }
            if (plain > i) {
                _out.append(text, i, plain - i);
                i = plain;
                if (i == text.size()) break;
            }
            const char c = text[i];
            auto u = static_cast<unsigned char>(c);
            if (u == 0x7F || u == 0xC2 || u == 0xE2) {
                const unsigned point = TerminalControlAt(text, i);
                if (point != 0) {
                    _out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4)
                        _out += hex[(point >> shift) & 0xF];
                    i += point == 0x7F ? 0 : point < 0x100 ? 1 : 2;
                    continue;
                }
            }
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

// The reader's tokens, as written, into the indented writer; with `spill`, what the writer holds
// goes there a piece at a time.
struct PrettySink {
    Writer& writer;
    std::ostream* spill = nullptr;

    static constexpr std::size_t kPiece = 64 * 1024;

    void BeginObject() { writer.BeginObject(); }
    void Key(std::string_view quoted) { writer.Key(quoted); }
    void EndObject() {
        writer.EndObject();
        Spill();
    }
    void BeginArray() { writer.BeginArray(); }
    void EndArray() {
        writer.EndArray();
        Spill();
    }
    void String(std::string_view quoted) {
        writer.Raw(quoted);
        Spill();
    }
    void Number(std::string_view token) {
        writer.Raw(token);
        Spill();
    }
    void Bool(bool value) { writer.Bool(value); }
    void Null() { writer.Null(); }

    void Spill() {
        if (spill != nullptr) writer.SpillTo(*spill, kPiece);
    }
};

// A text read whole into memory of its own, with the reader's padding after it: grown with
// realloc, which moves a large block by remapping its pages rather than copying them, so that
// reading a pipe never holds the text twice.
class PaddedText {
public:
    explicit PaddedText(std::istream& in) {
        std::streambuf* source = in.rdbuf();
        std::size_t capacity = 64 * 1024;
        // A file says its size: one block of exactly that.
        const auto here = source->pubseekoff(0, std::ios::cur, std::ios::in);
        const auto end = source->pubseekoff(0, std::ios::end, std::ios::in);
        if (here != std::streampos(-1) && end != std::streampos(-1) && end >= here) {
            source->pubseekpos(here, std::ios::in);
            capacity = static_cast<std::size_t>(end - here) + 1;
        }
        for (;;) {
            Reserve(capacity);
            const auto wanted = static_cast<std::streamsize>(capacity - _size);
            const std::streamsize got = source->sgetn(_data + _size, wanted);
            _size += static_cast<std::size_t>(got);
            if (got < wanted) break;
            capacity *= 2;
        }
        Reserve(_size);
        std::memset(_data + _size, 0, detail::kReadPadding);
    }
    ~PaddedText() { std::free(_data); }
    PaddedText(const PaddedText&) = delete;
    PaddedText& operator=(const PaddedText&) = delete;

    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(_data); }
    std::size_t Size() const { return _size; }
    std::string_view View() const { return {_data, _size}; }

private:
    void Reserve(std::size_t size) {
        if (size + detail::kReadPadding <= _capacity) return;
        void* grown = std::realloc(_data, size + detail::kReadPadding);
        if (grown == nullptr) throw std::bad_alloc();
        _data = static_cast<char*>(grown);
        _capacity = size + detail::kReadPadding;
    }

    char* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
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

namespace {

// The reader's prettifying walk, with what the writer holds going to `spill` a piece at a time.
auto PrettyWalk(std::ostream* spill) {
    return [spill](detail::WindowReader& r) {
        Writer writer(Style::Indented);
        PrettySink sink{writer, spill};
        detail::Walk(r, 1, sink);
        if (spill != nullptr) writer.SpillTo(*spill, 0);
        return writer.Take();
    };
}

}  // namespace

std::string detail::PrettifyInWindows(std::string_view text, std::size_t window) {
    if (detail::IsJsonBlank(text)) throw DecodeException("Empty: no JSON found", "");
    return detail::ReadDocument<detail::WindowReader>(detail::PaddedCopy(text), text.size(),
                                                      PrettyWalk(nullptr), window);
}

// Indexed a window at a time: the index takes four bytes per token, which for a large text
// would weigh more than the text.
std::string Prettify(std::string_view text) {
    return detail::PrettifyInWindows(text, detail::WindowReader::kWindow);
}

void Prettify(std::istream& in, std::ostream& out) {
    const PaddedText text(in);
    if (detail::IsJsonBlank(text.View())) throw DecodeException("Empty: no JSON found", "");
    // Checked whole before anything is written; the second walk over the same text cannot fail.
    detail::ReadDocument<detail::WindowReader>(text.Data(), text.Size(),
                                               [](detail::WindowReader& r) {
                                                   detail::SkipValue(r, 1);
                                                   return 0;
                                               });
    detail::ReadDocument<detail::WindowReader>(text.Data(), text.Size(), PrettyWalk(&out));
}

#define PLOK_JSON_RECORD(Record)                               \
    template std::string Encode<Record>(const Record&, Style); \
    template std::string EncodeSequence<Record>(const std::vector<std::shared_ptr<Record>>&, Style);

PLOK_JSON_FOR_EACH_RECORD(PLOK_JSON_RECORD)

#undef PLOK_JSON_RECORD

}  // namespace PlokApi::Json
