/*
 * Helpers without shared state for request targets, query strings, UTF-8 text, HTML and host
 * names. Text is split before it is decoded: ParseQuery cuts at "&" and "=", SplitTarget at "?"
 * and "/", and only then does PercentDecode run on the single parts, so an escaped delimiter stays
 * data. IsUtf8 and ToUtf8 walk the text with one shared sequence checker. IsLoopbackHostHeader
 * takes the host apart with ParseHostPort and hands it to IsLoopbackIp.
 */
#include "service/detail/http_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>

#include "service/detail/ascii.h"

namespace PlokSample::detail {

namespace {

// Gives 0 to 15, or -1 for any other character, which PercentDecode takes as the sign to leave the
// escape as written.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Spelled out as ranges rather than with isalnum(), whose answer depends on the locale.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// RedactTarget compares these with the decoded key, in exact case.
constexpr std::array<std::string_view, 4> kSecretKeys = {"client_secret", "code", "access_token",
                                                         "code_verifier"};

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte without a size check, so `text` must not be empty; the loops of both
    // callers test that.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms, so the range starts at C2. A stray continuation
    // byte such as 0x80 matches no branch and gives 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would spell a value that fits in fewer bytes, and ED A0 80 would be U+D800, a
        // surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 80 80 is U+10000, the first value that needs four bytes; F4 8F BF BF is U+10FFFF,
        // the last there is.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test stands first, so that a sequence cut off by the end of the text is refused
    // before byte(1) is read.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

}  // namespace

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::string ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            // Three bytes go out for one bad byte, so the result can outgrow the input. Skipping
            // just one byte lets a good character right behind it survive: C3 41 becomes U+FFFD
            // and "A".
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // text[end] is the first byte left out. While it is a continuation byte the cut lies inside a
    // character, so it moves back to that character's first byte: "é" (C3 A9) with a limit of 1
    // takes end from 1 to 0 and gives an empty result.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // i + 2 is the place of the second digit and must lie inside the text; in "%4" it does
        // not, and the "%" is copied as it is.
        if (c == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash. The output is not decoded again, so
                // "%252F" gives "%2F".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters for the shifts below: 0xE9 must give the index 14, where a signed
    // char would give a negative one.
    for (unsigned char c : text) {
        if (IsUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

QueryPairs ParseQuery(std::string_view query) {
    QueryPairs pairs;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        // Without a further "&", amp is npos and substr takes the whole rest, so the last pair
        // needs no case of its own.
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Doubled or trailing "&" signs give no pair, whereas "=x" gives one with an empty key.
        if (pair.empty()) {
            continue;
        }
        // The first "=" divides, so "a=b=c" has the value "b=c".
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        pairs.emplace_back(PercentDecode(key, true), PercentDecode(value, true));
    }
    return pairs;
}

std::optional<std::string> Find(const QueryPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

Target SplitTarget(std::string_view rawTarget) {
    Target target;
    std::size_t question = rawTarget.find('?');
    target.rawPath = std::string(rawTarget.substr(0, question));
    if (question != std::string_view::npos) {
        target.rawQuery = std::string(rawTarget.substr(question + 1));
    }
    std::string_view path = target.rawPath;
    // One slash is dropped, not all: "//a" gives an empty segment and then "a".
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    // Both "/" and an empty path have no segments; without this return the loop would add an empty
    // one.
    if (path.empty()) {
        return target;
    }
    while (true) {
        std::size_t slash = path.find('/');
        target.segments.push_back(PercentDecode(path.substr(0, slash), false));
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return target;
}

std::string RedactTarget(std::string_view rawTarget) {
    std::size_t question = rawTarget.find('?');
    if (question == std::string_view::npos) {
        return std::string(rawTarget);
    }
    std::string out(rawTarget.substr(0, question + 1));
    std::string_view query = rawTarget.substr(question + 1);
    bool first = true;
    // Unlike ParseQuery, this keeps empty pairs, so the target comes out as sent but for the
    // replaced values: "/x?a=1&&code=xyz" gives "/x?a=1&&code=REDACTED".
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (!first) {
            out.push_back('&');
        }
        first = false;
        std::size_t eq = pair.find('=');
        // Decoded for the comparison alone: "c%6Fde=xyz" is recognized as "code", yet its key is
        // logged as sent.
        std::string key = PercentDecode(pair.substr(0, eq), true);
        bool secret = false;
        for (std::string_view s : kSecretKeys) {
            secret = secret || key == s;
        }
        if (secret && eq != std::string_view::npos && eq + 1 < pair.size()) {
            out.append(pair.substr(0, eq + 1));
            out.append("REDACTED");
        } else {
            out.append(pair);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return out;
}

std::string LowerUtf8(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            out[i] = AsciiLower(out[i]);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // U+00C0..U+00DE are the capitals of U+00E0..U+00FE, all but U+00D7 (the sign ×).
            unsigned char next = static_cast<unsigned char>(out[i + 1]);
            // É is C3 89 and é is C3 A9, so adding 0x20 to the second byte is enough and the
            // length never changes.
            if (next >= 0x80 && next <= 0x9E && next != 0x97) {
                out[i + 1] = static_cast<char>(next + 0x20);
            }
            ++i;
        }
    }
    return out;
}

// Works in one pass, so the "&" of an entity just written is not escaped again; calling it twice,
// however, turns "&lt;" into "&amp;lt;".
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

bool IsLoopbackIp(std::string_view ip) {
    // inet_pton needs a terminated string, which a view does not promise.
    std::string text(ip);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        // ntohl puts the first octet into the top byte, so the shift leaves 127 for 127.0.0.1.
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        return false;
    }
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
        return true;
    }
    // A mapped address holds its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::optional<std::pair<std::string, int>> ParseHostPort(std::string_view text) {
    std::string host;
    std::string_view rest;
    if (text.starts_with('[')) {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = std::string(text.substr(1, close - 1));
        rest = text.substr(close + 1);
    } else {
        std::size_t colon = text.rfind(':');
        if (colon != std::string_view::npos && text.find(':') != colon) {
            return std::nullopt;  // a bare IPv6 address needs brackets
        }
        host = std::string(text.substr(0, colon));
        // The rest keeps its ":", the same shape that the bracket branch leaves, so the port check
        // below serves both.
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    if (rest.empty()) {
        // A port of -1 means that none was given, which keeps it apart from port 0.
        return std::pair{host, -1};
    }
    // Refuses "[::1]x", where something other than a port follows the bracket, and "localhost:",
    // where the port is empty.
    if (!rest.starts_with(':') || rest.size() == 1) {
        return std::nullopt;
    }
    auto port = ParseNumber<long long>(rest.substr(1));
    if (!port || *port < 0 || *port > 65535) {
        return std::nullopt;
    }
    return std::pair{host, static_cast<int>(*port)};
}

bool IsLoopbackHostHeader(std::string_view host) {
    auto parsed = ParseHostPort(host);
    if (!parsed) {
        return false;
    }
    return parsed->first == "localhost" || IsLoopbackIp(parsed->first);
}

}  // namespace PlokSample::detail
