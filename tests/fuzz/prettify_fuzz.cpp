// Prettifying arbitrary bytes. Holds: it accepts exactly what the independent judge accepts,
// but for nesting deeper than Json::MaxDepth, which it refuses by its documented rule (a byte
// order mark and an unpaired surrogate escape it refuses as the judge does); it keeps every
// token as written, changing only the white space between tokens; it is idempotent; and the
// text cut into small windows (as large texts are) gives what it gives whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api_client/detail/json_prettify.h"
#include "api_client/errors.h"
#include "api_client/json.h"
#include "tests/fuzz/fuzz_judge.h"

namespace {

using PlokFuzz::Check;

// The text without the white space between tokens: what prettifying must not change. Only
// meaningful for valid JSON, where a quote outside a string opens one and a backslash inside
// one escapes the next byte.
std::string Tokens(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < json.size()) {
                out += json[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string pretty;
    bool accepted = true;
    try {
        pretty = PlokApi::Json::Prettify(text);
    } catch (const PlokApi::DecodeException&) {
        accepted = false;
    }
    // The window's size from the first byte: every cut, somewhere in the corpus.
    const std::size_t window = size == 0 ? 1 : 1 + data[0] % 32;
    std::string windowed;
    bool windowedAccepted = true;
    try {
        windowed = PlokApi::Json::detail::PrettifyInWindows(text, window);
    } catch (const PlokApi::DecodeException&) {
        windowedAccepted = false;
    }
    Check(windowedAccepted == accepted && windowed == pretty,
          "small windows gave another result than the text whole", text);
    const PlokFuzz::Verdict judged = PlokFuzz::Judge(text);
    if (accepted) {
        Check(judged.valid, "the prettifier accepted text that is not JSON", text);
        Check(judged.depth <= PlokApi::Json::MaxDepth, "the prettifier went past its depth", text);
        Check(Tokens(pretty) == Tokens(text), "the prettifier changed a token", text);
        std::string again;
        try {
            again = PlokApi::Json::Prettify(pretty);
        } catch (const PlokApi::DecodeException&) {
            PlokFuzz::Violated("the prettifier refused its own output", text);
        }
        Check(again == pretty, "prettifying is not idempotent", text);
    } else {
        Check(!judged.valid || judged.depth > PlokApi::Json::MaxDepth,
              "the prettifier refused valid JSON", text);
    }
    return 0;
}
