#pragma once

// The JSON grammar, once, for the decoder and the prettifier.
//
// simdjson's stage 1 (chosen at run time for the CPU: AVX2 where there is one) validates the
// UTF-8, finds every string and control character, and lists the position of every token, of a
// text whole (Reader) or a window at a time (WindowReader). The reader walks that list once; its
// users (the record decoder, Walk below) check the grammar token by token: every escape sequence is
// resolved and checked, values that nobody reads are still walked, and anything after the one value
// fails. Only json_reader.cpp sees simdjson.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/detail/json_scalars.h"
#include "api_client/detail/read_padding.h"
#include "api_client/errors.h"
#include "api_client/json.h"

namespace PlokApi::Json::detail {

using PlokApi::detail::kReadPadding;

// A decode failure on its way up. Each level adds its own path segment as it passes through, so
// the path is collected innermost first and costs nothing unless something fails.
struct Failure {
    std::string message;
    std::vector<std::string> reversedPath;
};

// "ploks[3].published" from the segments collected innermost first.
std::string JoinPath(const std::vector<std::string>& reversed);
// "[3]".
std::string IndexSegment(std::size_t index);

// The reader's own failures, reported with its messages.
enum class ReadError : uint8_t {
    Structure,    // a token where the grammar has none of its kind
    String,       // a bad escape, an unpaired surrogate
    Number,       // not the number grammar
    NumberRange,  // an integer too wide for its member
    Type,         // a number where an integer is wanted
    TrueAtom,
    FalseAtom,
    NullAtom,
};

[[noreturn, gnu::cold, gnu::noinline]] void Fail(std::string message);
[[noreturn, gnu::cold, gnu::noinline]] void Fail(ReadError error);
[[noreturn, gnu::cold, gnu::noinline]] void FailDepth();

PLOK_HOT void CheckDepth(int depth) {
    if (depth > MaxDepth) FailDepth();
}

PLOK_HOT bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

PLOK_HOT bool StartsNumber(char c) {
    return c == '-' || IsDigit(c);
}

// True when `text` holds nothing but JSON white space.
bool IsJsonBlank(std::string_view text);
// True when `text` is the literal null with white space around it (the indexer refuses a root
// null followed by white space; both mean no record to the decoder).
bool IsNullLiteral(std::string_view text);

// A copy of `text` with the reader's padding after it, a NUL first. Lives in this thread's
// workspace until the next copy.
const uint8_t* PaddedCopy(std::string_view text);

class Workspace;

// The escapes of the string content at `source` (as the indexer found it) resolved into `out`;
// the end of what was written, or null for a bad escape. `out` takes the content's length and
// kReadPadding bytes more.
uint8_t* UnescapeInto(Workspace& workspace, const uint8_t* source, uint8_t* out);

// A cursor over the token positions of an indexed text. Every token starts at its position; a
// scalar ends before the next position (less trailing white space), and a string at the last
// quote before it. The position after the last token is the end of the text, where a NUL
// stands: peeking there gives a character that starts no token, so running off the end fails
// like any other misplaced token. `Derived::Stepped()` runs after each step to the next
// position: nothing for a text indexed whole, the next window for one indexed in windows.
template <class Derived>
class TokenCursor {
public:
    TokenCursor(const TokenCursor&) = delete;
    TokenCursor& operator=(const TokenCursor&) = delete;

    char Peek() const { return static_cast<char>(_text[*_at]); }
    const char* Here() const { return reinterpret_cast<const char*>(_text + *_at); }
    void Advance() { Step(); }
    bool AtEnd() const { return _at == _end; }

    // Consumes the expected character or fails with the structure message.
    PLOK_HOT void Expect(char c) {
        if (Peek() != c) Fail(ReadError::Structure);
        Step();
    }

    // The raw content of the string token here, escapes as written; does not advance.
    PLOK_HOT std::string_view RawString() const {
        const uint8_t* open = _text + _at[0];
        const uint8_t* close = _text + _at[1];
        do --close;
        while (IsSpace(*close));
        if (close == open || *close != '"') Fail(ReadError::String);
        return std::string_view(reinterpret_cast<const char*>(open + 1),
                                static_cast<std::size_t>(close - open - 1));
    }

    // `raw` (from RawString) with its escapes resolved and checked. The result stays valid while
    // the text is indexed as it is now (for a Reader, its life).
    PLOK_HOT std::string_view Unescaped(std::string_view raw) {
        const auto* source = reinterpret_cast<const uint8_t*>(raw.data());
        if (!HasBackslash(source, source + raw.size())) return raw;
        return Unescape(source);
    }

    // `raw`, a string met before, unescaped into a text of its own (for a failure's path).
    std::string UnescapedCopy(std::string_view raw) const {
        if (std::memchr(raw.data(), '\\', raw.size()) == nullptr) return std::string(raw);
        std::string text(raw.size() + kReadPadding, '\0');
        auto* out = reinterpret_cast<uint8_t*>(text.data());
        const uint8_t* end =
            UnescapeInto(*_workspace, reinterpret_cast<const uint8_t*>(raw.data()), out);
        text.resize(end != nullptr ? static_cast<std::size_t>(end - out) : 0);
        return text;
    }

    // The string token here, unescaped; advances past it.
    PLOK_HOT std::string_view TakeString() {
        std::string_view text = Unescaped(RawString());
        Step();
        return text;
    }

    // The text of the scalar token here; advances past it.
    PLOK_HOT std::string_view TakeScalar() {
        const uint8_t* start = _text + _at[0];
        const uint8_t* stop = _text + _at[1];
        while (stop > start && IsSpace(stop[-1])) --stop;
        Step();
        return std::string_view(reinterpret_cast<const char*>(start),
                                static_cast<std::size_t>(stop - start));
    }

    PLOK_HOT std::string_view TakeNumber() {
        std::string_view token = TakeScalar();
        if (!IsJsonNumber(token)) Fail(ReadError::Number);
        return token;
    }

    // true, false or null, exactly; advances past it.
    PLOK_HOT bool TakeBool() {
        char first = Peek();
        std::string_view token = TakeScalar();
        if (first == 't') {
            if (token != "true") Fail(ReadError::TrueAtom);
            return true;
        }
        if (token != "false") Fail(ReadError::FalseAtom);
        return false;
    }
    PLOK_HOT void TakeNull() {
        if (TakeScalar() != "null") Fail(ReadError::NullAtom);
    }

    // After a member's value or an element: true at the closing `close`, false before the next.
    PLOK_HOT bool EndOf(char close) {
        char next = Peek();
        Step();
        if (next == close) return true;
        if (next != ',') Fail(ReadError::Structure);
        return false;
    }

    // At the first element of an array of scalars: how many elements it has, where every
    // element is one token. Only a hint for reserving room: a malformed array fails anyway.
    std::size_t CountScalarItems() const {
        std::size_t count = 1;
        for (const uint32_t* p = _at + 1; p < _end && _text[*p] == ','; p += 2) ++count;
        return count;
    }

protected:
    TokenCursor() = default;
    ~TokenCursor() = default;

    PLOK_HOT void Step() {
        ++_at;
        static_cast<Derived*>(this)->Stepped();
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

    [[gnu::noinline]] std::string_view Unescape(const uint8_t* source) {
        uint8_t* start = _strings;
        uint8_t* end = UnescapeInto(*_workspace, source, start);
        if (end == nullptr) Fail(ReadError::String);
        _strings = end;
        return std::string_view(reinterpret_cast<const char*>(start),
                                static_cast<std::size_t>(end - start));
    }

    Workspace* _workspace = nullptr;
    const uint8_t* _text = nullptr;  // positions count from here
    const uint8_t* _textEnd = nullptr;
    const uint8_t* _nextBackslash = nullptr;
    const uint32_t* _at = nullptr;
    const uint32_t* _end = nullptr;
    uint8_t* _strings = nullptr;
};

// A text indexed whole.
//
// One Reader (or WindowReader) per thread at a time: it uses the thread's workspace, whose
// buffers it borrows until it is gone.
class Reader : public TokenCursor<Reader> {
public:
    // Indexes `length` bytes at `text`, which kReadPadding readable bytes follow, a NUL first.
    // Fails on invalid UTF-8, unescaped control characters or an unclosed string.
    Reader(const uint8_t* text, std::size_t length);

private:
    friend class TokenCursor<Reader>;
    PLOK_HOT void Stepped() {}
};

// A text indexed a window at a time, so that the index (four bytes per token) stays small
// whatever the text's size: each window ends before its last operator outside a string ({ } [ ]
// , :), where the next one starts, and the cursor moves on to it when it gets there. Accepts and
// refuses exactly what a Reader does. The text, padded as for Reader, must outlive it: every
// token read stays valid as long as the text.
class WindowReader : public TokenCursor<WindowReader> {
public:
    // Bytes indexed at a time at least (more where one string or scalar is longer).
    static constexpr std::size_t kWindow = std::size_t{1} << 20;

    // `window`: other than kWindow for tests only, which cut small texts into many windows.
    WindowReader(const uint8_t* text, std::size_t length, std::size_t window = kWindow);

private:
    friend class TokenCursor<WindowReader>;
    PLOK_HOT void Stepped() {
        if (_at == _windowEnd) [[unlikely]]
            IndexFrom(*_at);
    }
    // Indexes the window that starts at `offset` (from the current window's start).
    void IndexFrom(uint32_t offset);

    const uint8_t* _whole;
    std::size_t _length;
    std::size_t _window;
    const uint32_t* _windowEnd = nullptr;  // the last operator's position; null in the last window
};

// Walks one value at `depth` (the root is 1) and tells `sink` its tokens in order:
// BeginObject(), Key(quoted), EndObject(), BeginArray(), EndArray(), String(quoted), Number(text),
// Bool(value), Null(). Quoted texts are the tokens as written, quotes included, escapes checked.
// A failure inside carries the path of the value.
template <class AnyReader, class Sink>
void Walk(AnyReader& r, int depth, Sink& sink) {
    CheckDepth(depth);
    switch (r.Peek()) {
        case '{': {
            r.Advance();
            sink.BeginObject();
            if (r.Peek() == '}') {
                r.Advance();
                sink.EndObject();
                return;
            }
            do {
                if (r.Peek() != '"') Fail(ReadError::Structure);
                std::string_view raw = r.RawString();
                r.Unescaped(raw);
                r.Advance();
                r.Expect(':');
                sink.Key(std::string_view(raw.data() - 1, raw.size() + 2));
                try {
                    Walk(r, depth + 1, sink);
                } catch (Failure& failure) {
                    // Unescaped only now: a WindowReader keeps the key's text, not its escapes
                    // resolved.
                    failure.reversedPath.push_back(r.UnescapedCopy(raw));
                    throw;
                }
            } while (!r.EndOf('}'));
            sink.EndObject();
            return;
        }
        case '[': {
            r.Advance();
            sink.BeginArray();
            if (r.Peek() == ']') {
                r.Advance();
                sink.EndArray();
                return;
            }
            std::size_t index = 0;
            do {
                try {
                    Walk(r, depth + 1, sink);
                } catch (Failure& failure) {
                    failure.reversedPath.push_back(IndexSegment(index));
                    throw;
                }
                ++index;
            } while (!r.EndOf(']'));
            sink.EndArray();
            return;
        }
        case '"': {
            std::string_view raw = r.RawString();
            r.Unescaped(raw);
            r.Advance();
            sink.String(std::string_view(raw.data() - 1, raw.size() + 2));
            return;
        }
        case 't':
        case 'f': sink.Bool(r.TakeBool()); return;
        case 'n':
            r.TakeNull();
            sink.Null();
            return;
        default:
            if (!StartsNumber(r.Peek())) Fail(ReadError::Structure);
            sink.Number(r.TakeNumber());
            return;
    }
}

// Walks a value that nobody reads, so that malformed JSON inside it still fails.
void SkipValue(Reader& r, int depth);
void SkipValue(WindowReader& r, int depth);

// The whole text at `text` (padded as for Reader) as one value, through `body(reader)` on a
// Reader or a type made from one (with `more` after the text and its length, a WindowReader's
// window); fails when anything but white space follows the value. A Failure becomes a
// DecodeException with the message and the path.
template <class AnyReader = Reader, class Body, class... More>
auto ReadDocument(const uint8_t* text, std::size_t length, Body&& body, More... more) {
    try {
        AnyReader reader(text, length, more...);
        auto result = body(reader);
        if (!reader.AtEnd()) Fail("content after the JSON value");
        return result;
    } catch (Failure& failure) {
        throw DecodeException(std::move(failure.message), JoinPath(failure.reversedPath));
    }
}

}  // namespace PlokApi::Json::detail
