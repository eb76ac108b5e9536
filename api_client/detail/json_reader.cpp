// The one file that uses simdjson, and the only user of its internal stage-1 interface
// (dom_parser_implementation::stage1 and parse_string). That interface is not simdjson's public
// API and may change in any release: a version other than the ones below must be read against
// this file before it is allowed in.

#include "api_client/detail/json_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <memory>

#include "api_client/detail/json_decode.h"

static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0 &&
                  simdjson::SIMDJSON_VERSION_REVISION == 1,
              "the JSON reader was checked against simdjson 3.0.1 only (its stage-1 internals)");
static_assert(PlokApi::Json::detail::kReadPadding >= simdjson::SIMDJSON_PADDING);

namespace PlokApi::Json::detail {

using simdjson::error_code;
using Indexer = simdjson::internal::dom_parser_implementation;

void Fail(std::string message) {
    throw Failure{std::move(message), {}};
}

namespace {

[[noreturn]] void FailWith(error_code error) {
    Fail(simdjson::error_message(error));
}

}  // namespace

void Fail(ReadError error) {
    switch (error) {
        case ReadError::Structure: FailWith(simdjson::TAPE_ERROR);
        case ReadError::String: FailWith(simdjson::STRING_ERROR);
        case ReadError::Number: FailWith(simdjson::NUMBER_ERROR);
        case ReadError::NumberRange: FailWith(simdjson::NUMBER_OUT_OF_RANGE);
        case ReadError::Type: FailWith(simdjson::INCORRECT_TYPE);
        case ReadError::TrueAtom: FailWith(simdjson::T_ATOM_ERROR);
        case ReadError::FalseAtom: FailWith(simdjson::F_ATOM_ERROR);
        case ReadError::NullAtom: FailWith(simdjson::N_ATOM_ERROR);
    }
    FailWith(simdjson::UNEXPECTED_ERROR);
}

void FailDepth() {
    Fail("JSON nested deeper than " + std::to_string(MaxDepth) + " levels");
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
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + text + "]".
    std::string segment = "[";
    segment += std::to_string(index);
    segment += ']';
    return segment;
}

bool IsJsonBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool IsNullLiteral(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return first != std::string_view::npos && text.substr(first, last - first + 1) == "null";
}

// ---- the workspace: stage 1's index and the buffers, kept per thread ---------------------------

class Workspace {
public:
    // Indexes `length` bytes at `text` (padded) and returns the first of `count` token positions;
    // one more position, the end of the text, follows them.
    const uint32_t* Index(const uint8_t* text, std::size_t length, uint32_t& count) {
        if (error_code error = TryIndex(text, length)) FailWith(error);
        count = _indexer->n_structural_indexes;
        return _indexer->structural_indexes.get();
    }

    // The same, giving stage 1's error instead of failing with it.
    error_code TryIndex(const uint8_t* text, std::size_t length) {
        EnsureIndexer(length);
        return _indexer->stage1(text, length, simdjson::stage1_mode::regular);
    }
    const uint32_t* Positions(uint32_t& count) const {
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

    // The escapes of the string whose content starts at `source` resolved into `out`; the end
    // of what was written, or null for a bad escape.
    uint8_t* Unescape(const uint8_t* source, uint8_t* out) const {
        return _indexer->parse_string(source, out);
    }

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
        if (length > simdjson::SIMDJSON_MAXSIZE_BYTES) FailWith(simdjson::CAPACITY);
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
            FailWith(error);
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

namespace {

Workspace& ThreadWorkspace() {
    thread_local Workspace workspace;
    return workspace;
}

}  // namespace

const uint8_t* PaddedCopy(std::string_view text) {
    return ThreadWorkspace().Copy(text);
}

uint8_t* UnescapeInto(Workspace& workspace, const uint8_t* source, uint8_t* out) {
    return workspace.Unescape(source, out);
}

Reader::Reader(const uint8_t* text, std::size_t length) {
    _workspace = &ThreadWorkspace();
    _text = text;
    _textEnd = text + length;
    _nextBackslash = text;
    uint32_t count = 0;
    _at = _workspace->Index(text, length, count);
    _end = _at + count;
    _strings = _workspace->Strings(length);
}

namespace {

bool IsOperator(uint8_t c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
}

}  // namespace

WindowReader::WindowReader(const uint8_t* text, std::size_t length, std::size_t window)
    : _whole(text), _length(length), _window(std::max<std::size_t>(window, 1)) {
    _workspace = &ThreadWorkspace();
    _text = text;
    IndexFrom(0);
}

void WindowReader::IndexFrom(uint32_t offset) {
    const uint8_t* start = _text + offset;
    const auto left = static_cast<std::size_t>(_whole + _length - start);
    for (std::size_t size = _window;; size *= 2) {
        std::size_t length = std::min(size, left);
        const bool last = length == left;
        if (!last) {
            // Never inside a character: stage 1 would take the cut for invalid UTF-8. Beyond
            // three continuation bytes the text is no UTF-8 anyway, and stage 1 says so.
            for (int i = 0; i < 3 && length > 0 && (start[length] & 0xC0) == 0x80; ++i) --length;
            if (length == 0) continue;
        }
        error_code error = _workspace->TryIndex(start, length);
        if (error == simdjson::UNCLOSED_STRING && !last) {
            // The cut fell inside a string: end the window before the string, at its opening
            // quote, the last quote before the cut that no backslash escapes.
            std::size_t quote = length;
            for (;;) {
                while (quote > 0 && start[quote - 1] != '"') --quote;
                if (quote == 0) break;
                --quote;
                std::size_t backslashes = 0;
                while (backslashes < quote && start[quote - 1 - backslashes] == '\\') {
                    ++backslashes;
                }
                if (backslashes % 2 == 0) break;
            }
            if (quote == 0) continue;  // a string longer than the window: a larger one
            length = quote;
            error = _workspace->TryIndex(start, length);
        }
        // Nothing but white space before the cut: a larger window. Any other fault is the
        // text's own: a cut falls neither inside a character nor, now, inside a string.
        if (error == simdjson::EMPTY && !last) continue;
        if (error) FailWith(error);
        uint32_t count = 0;
        const uint32_t* positions = _workspace->Positions(count);
        // The last operator's position, past the first: where the next window starts.
        const uint32_t* windowEnd = nullptr;
        if (!last) {
            for (const uint32_t* p = positions + count; p > positions + 1;) {
                --p;
                if (IsOperator(start[*p])) {
                    windowEnd = p;
                    break;
                }
            }
            if (windowEnd == nullptr) continue;  // no way on inside the window: a larger one
        }
        _text = start;
        _textEnd = start + length;
        _nextBackslash = start;
        _at = positions;
        _end = positions + count;
        _windowEnd = windowEnd;
        _strings = _workspace->Strings(length);
        return;
    }
}

namespace {

struct SkipSink {
    void BeginObject() {}
    void Key(std::string_view) {}
    void EndObject() {}
    void BeginArray() {}
    void EndArray() {}
    void String(std::string_view) {}
    void Number(std::string_view) {}
    void Bool(bool) {}
    void Null() {}
};

}  // namespace

void SkipValue(Reader& r, int depth) {
    SkipSink sink;
    Walk(r, depth, sink);
}

void SkipValue(WindowReader& r, int depth) {
    SkipSink sink;
    Walk(r, depth, sink);
}

}  // namespace PlokApi::Json::detail
