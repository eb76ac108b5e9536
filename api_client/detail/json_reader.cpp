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
        EnsureIndexer(length);
        if (error_code error = _indexer->stage1(text, length, simdjson::stage1_mode::regular)) {
            FailWith(error);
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

Reader::Reader(const uint8_t* text, std::size_t length)
    : _workspace(ThreadWorkspace()), _text(text), _textEnd(text + length), _nextBackslash(text) {
    uint32_t count = 0;
    _at = _workspace.Index(text, length, count);
    _end = _at + count;
    _strings = _workspace.Strings(length);
}

std::string_view Reader::Unescape(const uint8_t* source) {
    uint8_t* start = _strings;
    uint8_t* end = _workspace.Unescape(source, start);
    if (end == nullptr) Fail(ReadError::String);
    _strings = end;
    return std::string_view(reinterpret_cast<const char*>(start),
                            static_cast<std::size_t>(end - start));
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

}  // namespace PlokApi::Json::detail
