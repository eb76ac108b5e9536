#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/http_client.h"

namespace PlokApi {

// The Plok service host is a setting: `PLOK_HOST` (host or host:port, or a URL with a scheme),
// else the sample service's default address. Every class that talks to the service also takes
// the host in code, so that no caller needs to change process-wide state.
inline constexpr std::string_view DefaultHost = "127.0.0.1:8770";

// PLOK_HOST when set and not empty, else DefaultHost.
std::string DefaultServiceHost();

// The service root: scheme, host, no path ("http://127.0.0.1:8770"). A host that names its
// scheme keeps it; otherwise a loopback host uses http and any other host https, so that an
// access token never crosses a network in the clear.
std::string ServiceRootFor(std::string_view host);

// The API base: the service root and the path "/api/v2/".
std::string ApiBaseFor(std::string_view host);

// The HTTP client's settings that programs take from the environment: PLOK_CA_FILE (a PEM
// bundle trusted in addition to the system's) and PLOK_TIMEOUT (the deadline of each request in
// seconds, 0 for none), over `options`. Throws InvalidArgumentException (parameter
// "PLOK_TIMEOUT") for a timeout that is no number of seconds.
HttpClientOptions ClientOptionsFromEnvironment(HttpClientOptions options = {});

// Seconds as a person writes them ("60", "1.5", "0"), to the millisecond; nothing for anything
// else, a negative number or more than a year.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);

// True for "localhost" and names under it (in any letter case, with or without a trailing dot),
// 127.0.0.0/8 and ::1, with or without a port or brackets.
bool IsLoopbackHost(std::string_view host);

}  // namespace PlokApi
