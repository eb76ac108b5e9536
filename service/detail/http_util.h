#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Request-line and text helpers of the sample service. The service routes on the raw request
// target, because the decoded path that the HTTP library offers has already turned "%2F" into
// "/" and so split a tag that holds a slash.
namespace PlokSample::detail {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes; an invalid escape stays as written. With `plusIsSpace`, "+" is a space
// (query strings and form bodies); in a path segment "+" is itself.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// Encodes everything but RFC 3986 unreserved characters, upper-case hex.
std::string PercentEncode(std::string_view text);

// "a=1&b=x+y" into decoded pairs, in order; a key without "=" has an empty value.
QueryPairs ParseQuery(std::string_view query);

// The first value of `key`, or nothing.
std::optional<std::string> Find(const QueryPairs& pairs, std::string_view key);

struct Target {
    std::string rawPath;                // as sent, without the query
    std::string rawQuery;               // after "?", as sent
    std::vector<std::string> segments;  // the path split at "/" and decoded one by one
};

// Splits "/a/b%2Fc?x=1"; the leading "/" gives no segment, a trailing "/" gives an empty one.
Target SplitTarget(std::string_view rawTarget);

// Replaces the values of secrets (client_secret, code, access_token, code_verifier) in a
// request target with "REDACTED"; empty values stay empty so a log still shows they were empty.
std::string RedactTarget(std::string_view rawTarget);

// Whether `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong form,
// no surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view text);

// `text` with each byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string ToUtf8(std::string_view text);

// The longest start of the UTF-8 text `text` that is at most `limit` bytes and ends on a
// character boundary.
std::string_view Utf8Prefix(std::string_view text, std::size_t limit);

// Lower case for ASCII and the Latin-1 letters of UTF-8 ("CAFÉ" -> "café"); other bytes stay.
std::string LowerUtf8(std::string_view text);

std::string HtmlEscape(std::string_view text);

// 127.0.0.0/8, ::1 and ::ffff:127.x.
bool IsLoopbackIp(std::string_view ip);

// "127.0.0.1:8770", "localhost:8770", "[::1]:8770" (also without a port).
bool IsLoopbackHostHeader(std::string_view host);

// Splits "HOST:PORT" or "[V6]:PORT"; nothing when the form is wrong or the port is not 0..65535.
std::optional<std::pair<std::string, int>> ParseHostPort(std::string_view text);

}  // namespace PlokSample::detail
