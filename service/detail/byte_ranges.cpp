/*
 * Turns the text of a Range header into inclusive byte positions inside a file. One pass parses
 * and clips the pieces, then sorting lets a second pass merge them by looking only at the last
 * merged range.
 */
#include "service/detail/byte_ranges.h"

#include <algorithm>

#include "service/detail/ascii.h"

namespace PlokSample::detail {

namespace {

std::optional<std::uint64_t> Digits(std::string_view text) {
    return ParseNumber<std::uint64_t>(text);
}

}  // namespace

std::optional<std::vector<ByteRange>> ResolveRanges(std::string_view header, std::uint64_t size) {
    header = TrimBlanks(header);
    std::size_t equals = header.find('=');
    if (equals == std::string_view::npos ||
        !EqualsIgnoringCase(TrimBlanks(header.substr(0, equals)), "bytes")) {
        return std::nullopt;
    }
    std::string_view rest = header.substr(equals + 1);
    std::vector<ByteRange> ranges;
    std::size_t pieces = 0;
    while (true) {
        std::size_t comma = rest.find(',');
        std::string_view piece = TrimBlanks(rest.substr(0, comma));
        // Empty pieces, as in "0-1,,4-5", are skipped and do not count towards the limit.
        if (!piece.empty()) {
            if (++pieces > kMaxRanges) {
                return std::nullopt;
            }
            std::size_t dash = piece.find('-');
            if (dash == std::string_view::npos) {
                return std::nullopt;
            }
            std::string_view from = TrimBlanks(piece.substr(0, dash));
            std::string_view to = TrimBlanks(piece.substr(dash + 1));
            // A suffix counts from the end: for 100 bytes, "-10" gives 90 to 99 and "-500" gives 0
            // to 99. "-0" adds nothing.
            if (from.empty()) {
                auto suffix = Digits(to);
                if (!suffix) {
                    return std::nullopt;
                }
                if (*suffix > 0 && size > 0) {
                    ranges.push_back({size > *suffix ? size - *suffix : 0, size - 1});
                }
            } else {
                auto first = Digits(from);
                auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : Digits(to);
                if (!first || !last || *last < *first) {
                    return std::nullopt;
                }
                // An open end, as in "90-", is UINT64_MAX until it is cut here. `first < size`
                // also keeps `size - 1` from wrapping for an empty file.
                if (*first < size) {
                    ranges.push_back({*first, std::min(*last, size - 1)});
                }
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (ranges.empty()) {
        return std::nullopt;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged{ranges.front()};
    for (const ByteRange& range : ranges) {
        // The + 1 joins neighbours: 0-49 and 50-99 become 0-99. It cannot overflow, as `last` is
        // below `size`. The first range meets itself here, which changes nothing.
        if (range.first <= merged.back().last + 1) {
            merged.back().last = std::max(merged.back().last, range.last);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

}  // namespace PlokSample::detail
