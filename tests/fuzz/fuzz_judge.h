#pragma once

// What the fuzz targets hold the JSON layer to: an independent judge of JSON (simdjson's DOM
// parser, which shares none of our grammar code) and a way to stop loudly when a check fails.

#include <cstddef>
#include <string_view>

namespace PlokFuzz {

// Ends the run with `what` and the input, so that libFuzzer keeps the input as a crash and the
// replay test fails on it.
[[noreturn]] void Violated(const char* what, std::string_view input);

inline void Check(bool holds, const char* what, std::string_view input) {
    if (!holds) Violated(what, input);
}

struct Verdict {
    bool valid = false;
    // Nesting of the deepest value, the root being 1; 0 when not valid.
    int depth = 0;
};

// The DOM parser's verdict on `text` as one JSON document. The DOM parser refuses numbers that
// fit neither a double nor a 64-bit integer, which JSON allows and which our reader keeps as
// text; such a refusal is checked again on a copy whose numbers are made small (see the .cpp).
Verdict Judge(std::string_view text);

}  // namespace PlokFuzz
