#pragma once

#include <string>

#include "api_client/http_client.h"

namespace PlokApi::detail {

// 301, 302, 303, 307 and 308: the answers that send the request elsewhere.
bool IsRedirectStatus(int status);

// Prepares `request`, sent to `url`, for the redirect to `location` that an answer with `status`
// asks for, where the rules allow one: only to http or https, never from https to http, a body
// only to its own origin, credentials not to another one. On true `url` is `location`; on false
// neither is changed.
bool PrepareRedirect(int status, const char* location, std::string& url, HttpRequest& request);

}  // namespace PlokApi::detail
