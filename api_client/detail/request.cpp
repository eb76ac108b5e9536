/*
 * Turns caller input into requests and answers into text. The Require functions throw on bad
 * arguments, and the encoders turn optional values into URL text, an absent one into an empty
 * string. A client, new or passed in, gets its base address from the host before it is returned.
 * SendForText then sends through such a client and sorts the answer by status.
 */
#include "api_client/detail/request.h"

#include "api_client/detail/http_core.h"
#include "api_client/errors.h"
#include "api_client/service_host.h"

namespace PlokApi::detail {

namespace {

// The code point at `i` of UTF-8 text, advancing `i`; invalid bytes count as themselves.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    // The lead byte's high bits give the length. For E2 80 83 it is 3, the mask 0x0F keeps 2, and
    // two six-bit steps give 0x80 and then 0x2003, a white space.
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 1;
    // A sequence cut off by the end of the text is read as one byte, so nothing past the end is
    // loaded.
    if (i + static_cast<std::size_t>(length) > s.size()) length = 1;
    char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k)
        cp = (cp << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    i += static_cast<std::size_t>(length);
    return cp;
}

bool IsWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

// Empty text is blank too. The loop has no step of its own because NextCodePoint moves `i` on by
// at least one.
bool IsUnicodeBlank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!IsWhiteSpace(NextCodePoint(text, i))) return false;
    }
    return true;
}

void RequireNotBlank(const std::optional<std::string>& value, std::string_view name) {
    if (!value || IsUnicodeBlank(*value)) {
        throw MissingArgumentException(std::string(name),
                                       std::string(name) + " can't be null or empty");
    }
}

void RequireNotNull(const std::optional<std::string>& value, std::string_view name) {
    if (!value)
        throw MissingArgumentException(std::string(name), std::string(name) + " can't be null");
}

void RequireNotNegative(int32_t value, std::string_view name) {
    if (value < 0)
        throw OutOfRangeException(std::string(name), std::string(name) + " can't be negative");
}

// Zero passes for both values.
void RequirePaging(int32_t page, int32_t perPage) {
    if (page < 0 || perPage < 0) {
        throw OutOfRangeException("page or perpage", "page and perpage can't be negative");
    }
}

std::string Encoded(const std::optional<std::string>& value) {
    return value ? PercentEncode(*value) : std::string();
}

// A bare "." or ".." in a path means a step, not a name, so these two are escaped whole; "..."
// takes the ordinary way.
std::string EncodedSegment(const std::optional<std::string>& value) {
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    return Encoded(value);
}

std::shared_ptr<HttpClient> NewClient(std::string_view host, HttpClientOptions options) {
    auto client = std::make_shared<HttpClient>(std::move(options));
    client->SetBaseAddress(ApiBaseFor(host));
    return client;
}

// Changes the caller's own client: whoever else holds it sees the new base address.
std::shared_ptr<HttpClient> SharedClient(std::shared_ptr<HttpClient> client,
                                         std::string_view host) {
    if (!client) throw MissingArgumentException("httpClient", "httpClient can't be null");
    client->SetBaseAddress(ApiBaseFor(host));
    return client;
}

// The parameters are taken by value so that the coroutine's frame keeps the client alive across
// the wait.
Async::Task<std::optional<std::string>> SendForText(std::shared_ptr<HttpClient> client,
                                                    HttpRequest request, StatusForm form) {
    HttpResponse response = co_await client->SendAsync(std::move(request));
    if (response.status < 200 || response.status > 299) {
        // Lenient covers only the status; an exception from SendAsync still reaches the caller.
        if (form == StatusForm::Lenient) co_return std::nullopt;
        throw HttpStatusException(response.status, response.reasonPhrase);
    }
    co_return TakeBodyText(std::move(response));
}

}  // namespace PlokApi::detail
