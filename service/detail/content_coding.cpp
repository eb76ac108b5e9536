#include "service/detail/content_coding.h"

#include <zlib.h>

#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "service/detail/ascii.h"

namespace PlokSample::detail {

namespace {

// A qvalue: "0" or "1", or either with a point and up to three digits ("0.5", "1.000"); true
// when it is above 0. Nothing for text that is none.
std::optional<bool> PositiveQvalue(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) {
        return std::nullopt;
    }
    const bool one = text[0] == '1';
    bool positive = one;
    if (text.size() > 1) {
        if (text[1] != '.' || text.size() > 5) {
            return std::nullopt;
        }
        for (char c : text.substr(2)) {
            if (c < '0' || c > '9' || (one && c != '0')) {
                return std::nullopt;
            }
            positive = positive || c != '0';
        }
    }
    return positive;
}

}  // namespace

bool OffersGzip(std::string_view acceptEncoding) {
    std::optional<bool> gzip, any;
    while (!acceptEncoding.empty()) {
        const std::size_t comma = acceptEncoding.find(',');
        std::string_view element = acceptEncoding.substr(0, comma);
        acceptEncoding =
            comma == std::string_view::npos ? std::string_view{} : acceptEncoding.substr(comma + 1);
        const std::size_t semicolon = element.find(';');
        const std::string_view coding = TrimBlanks(element.substr(0, semicolon));
        bool accepted = true;
        // Parameters: the weight "q"; another is no part of Accept-Encoding and means nothing.
        for (std::string_view params = semicolon == std::string_view::npos
                                           ? std::string_view{}
                                           : element.substr(semicolon + 1);
             !params.empty();) {
            const std::size_t next = params.find(';');
            const std::string_view param = TrimBlanks(params.substr(0, next));
            params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
            const std::size_t eq = param.find('=');
            if (eq != std::string_view::npos &&
                EqualsIgnoringCase(TrimBlanks(param.substr(0, eq)), "q")) {
                accepted = PositiveQvalue(TrimBlanks(param.substr(eq + 1))).value_or(false);
            }
        }
        // A refusal anywhere stands, whatever else the list says of the same coding.
        auto note = [accepted](std::optional<bool>& seen) {
            seen = seen.value_or(true) && accepted;
        };
        if (EqualsIgnoringCase(coding, "gzip") || EqualsIgnoringCase(coding, "x-gzip")) {
            note(gzip);
        } else if (coding == "*") {
            note(any);
        }
    }
    return gzip.value_or(any.value_or(false));
}

std::string Gzip(std::string_view bytes) {
    z_stream stream{};
    // 15 window bits, and 16 more for the gzip wrapper instead of zlib's.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::bad_alloc();
    }
    if (bytes.size() > std::numeric_limits<uInt>::max() / 2) {
        deflateEnd(&stream);
        throw std::length_error("too large to compress at once");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // deflateBound leaves room for the whole stream, so one call finishes it.
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("gzip failed");
    }
    return out;
}

}  // namespace PlokSample::detail
