#pragma once

#include <string>
#include <string_view>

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

// True for "localhost" and names under it (in any letter case, with or without a trailing dot),
// 127.0.0.0/8 and ::1, with or without a port or brackets.
bool IsLoopbackHost(std::string_view host);

}  // namespace PlokApi
