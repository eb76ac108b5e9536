// The sample service's reading of request targets and queries, from arbitrary bytes. Holds: no
// crash and no read past the input; a target splits into its path and query and back; encoding
// and then decoding gives the text back; a redacted target shows no secret's value; a repaired
// text is UTF-8, and a cut of it ends on a character boundary.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/detail/ascii.h"
#include "service/detail/http_util.h"
#include "tests/fuzz/fuzz_judge.h"

namespace {

using namespace PlokSample::detail;
using PlokFuzz::Check;

bool IsSecret(std::string_view key) {
    return key == "client_secret" || key == "code" || key == "access_token" ||
           key == "code_verifier";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const Target target = SplitTarget(input);
    const bool hasQuery = input.find('?') != std::string_view::npos;
    Check(target.rawPath + (hasQuery ? "?" + target.rawQuery : "") == input,
          "the target does not split into its path and query", input);
    std::string_view path = target.rawPath;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const std::size_t slashes = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    Check(target.segments.size() == (path.empty() ? 0 : slashes + 1),
          "the path splits into another number of segments", input);

    for (bool plusIsSpace : {false, true}) {
        Check(PercentDecode(PercentEncode(input), plusIsSpace) == input,
              "decoding an encoded text does not give it back", input);
    }

    const QueryPairs pairs = ParseQuery(target.rawQuery);
    for (const auto& [key, value] : pairs) {
        Check(Find(pairs, key).has_value(), "a parsed key is not found", input);
    }

    const std::string redacted = RedactTarget(input);
    const Target redactedTarget = SplitTarget(redacted);
    Check(redactedTarget.rawPath == target.rawPath, "redacting changed the path", input);
    for (const auto& [key, value] : ParseQuery(redactedTarget.rawQuery)) {
        Check(!IsSecret(key) || value.empty() || value == "REDACTED",
              "a redacted target shows a secret", input);
    }

    const std::string repaired = ToUtf8(input);
    Check(IsUtf8(repaired), "a repaired text is not UTF-8", input);
    Check(IsUtf8(input) == (repaired == input), "repairing changed UTF-8 or kept what was not",
          input);
    for (std::size_t limit : {std::size_t{0}, size / 2, size}) {
        const std::string_view prefix = Utf8Prefix(repaired, limit);
        Check(prefix.size() <= limit && repaired.starts_with(prefix), "a cut that is no prefix",
              input);
        Check(IsUtf8(prefix), "a cut inside a character", input);
    }

    LowerUtf8(input);
    HtmlEscape(input);
    IsLoopbackHostHeader(input);
    if (auto parsed = ParseNumber<long long>(input)) {
        Check(ParseNumber<long long>(std::to_string(*parsed)) == parsed,
              "an integer that does not read back", input);
    }
    return 0;
}
