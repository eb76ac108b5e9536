#pragma once

// The request sequence that every endpoint shares: argument tests, URL pieces, sending with the
// strict or lenient status form, and decoding. Endpoint coroutines call these before their first
// wait (tests, URL) and after it (decode); nothing here keeps state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/detail/json_decode.h"
#include "api_client/http_client.h"
#include "api_client/json.h"
#include "async/task.h"

namespace PlokApi::detail {

enum class StatusForm {
    Strict,   // a status outside 200..299 fails with HttpStatusException
    Lenient,  // a status outside 200..299 gives no record
};

// "<name> can't be null or empty" (missing-argument) for absent, empty or white-space-only text.
void RequireNotBlank(const std::optional<std::string>& value, std::string_view name);
// "<name> can't be null" (missing-argument) for absent text.
void RequireNotNull(const std::optional<std::string>& value, std::string_view name);
// "<name> can't be negative" (out-of-range).
void RequireNotNegative(int32_t value, std::string_view name);
// The timelines' one joint test: "page and perpage can't be negative", parameter "page or perpage".
void RequirePaging(int32_t page, int32_t perPage);

// A text value as one URL segment or query value; absent counts as empty.
std::string Encoded(const std::optional<std::string>& value);
// A text value as one path segment: as Encoded, but a value that is exactly "." or ".." goes as
// %2E or %2E%2E, which reference resolution would otherwise take as a step up or no step.
std::string EncodedSegment(const std::optional<std::string>& value);

// True when `text` is only white space (Unicode's, as in UTF-8).
bool IsUnicodeBlank(std::string_view text);

// Sends `request` and gives the body read as text, or nothing for a lenient non-success status.
Async::Task<std::optional<std::string>> SendForText(std::shared_ptr<HttpClient> client,
                                                    HttpRequest request, StatusForm form);

// Sends `request` and decodes the answer as a Record; empty text and null give no record.
template <class Record>
Async::Task<std::shared_ptr<Record>> SendForRecord(std::shared_ptr<HttpClient> client,
                                                   HttpRequest request, StatusForm form) {
    std::optional<std::string> text =
        co_await SendForText(std::move(client), std::move(request), form);
    if (!text) co_return nullptr;
    co_return Json::detail::DecodeOwned<Record>(*text);
}

// A client of a section's own, its base address the API base of `host`.
std::shared_ptr<HttpClient> NewClient(std::string_view host, HttpClientOptions options = {});
// The first constructor form of every section: a given client, whose base address becomes the
// API base of `host`. Throws MissingArgumentException when there is none.
std::shared_ptr<HttpClient> SharedClient(std::shared_ptr<HttpClient> client, std::string_view host);

inline HttpRequest Get(std::string url) {
    return HttpRequest{"GET", std::move(url), {}, {}};
}

}  // namespace PlokApi::detail
