#include "tests/fuzz/fuzz_judge.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace PlokFuzz {

void Violated(const char* what, std::string_view input) {
    std::fprintf(stderr, "\nfuzz check failed: %s\ninput (%zu bytes): ", what, input.size());
    for (unsigned char c : input.substr(0, 400)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", c);
        }
    }
    std::fputc('\n', stderr);
    std::abort();
}

namespace {

int Depth(simdjson::dom::element element) {
    int deepest = 0;
    if (simdjson::dom::array array; element.get_array().get(array) == simdjson::SUCCESS) {
        for (simdjson::dom::element child : array) deepest = std::max(deepest, Depth(child));
    } else if (simdjson::dom::object object;
               element.get_object().get(object) == simdjson::SUCCESS) {
        for (auto field : object) deepest = std::max(deepest, Depth(field.value));
    }
    return deepest + 1;
}

// Numbers made small without changing what is valid: every digit after an exponent mark
// becomes 0 (exponents may have leading zeros), and then every run of 16 or more digits is cut to
// its first four, so that a leading zero stays the error it was. Inside strings the same changes
// keep valid text valid: only ASCII digits change or go, no 'd' is touched (so no surrogate is
// made or broken), and a \u escape keeps its hex digits (at most four of them begin a run).
std::string SmallNumbers(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 'e' && out[i] != 'E') continue;
        std::size_t j = i + 1;
        if (j < out.size() && (out[j] == '+' || out[j] == '-')) ++j;
        for (; j < out.size() && out[j] >= '0' && out[j] <= '9'; ++j) out[j] = '0';
    }
    std::string shortened;
    shortened.reserve(out.size());
    for (std::size_t i = 0; i < out.size();) {
        std::size_t j = i;
        while (j < out.size() && out[j] >= '0' && out[j] <= '9') ++j;
        if (j - i >= 16) {
            shortened.append(out, i, 4);
            i = j;
        } else if (j > i) {
            shortened.append(out, i, j - i);
            i = j;
        } else {
            shortened += out[i++];
        }
    }
    return shortened;
}

simdjson::error_code Parse(std::string_view text, simdjson::dom::element& root) {
    static simdjson::dom::parser parser;
    simdjson::padded_string padded(text);
    return parser.parse(padded).get(root);
}

}  // namespace

Verdict Judge(std::string_view text) {
    simdjson::dom::element root;
    simdjson::error_code error = Parse(text, root);
    if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
        error = Parse(SmallNumbers(text), root);
    }
    if (error != simdjson::SUCCESS) return {};
    return {true, Depth(root)};
}

}  // namespace PlokFuzz
