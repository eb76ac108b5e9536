/*
 * Derives service addresses and client settings from a host text and the environment. `ApiBaseFor`
 * extends the result of `ServiceRootFor`, which asks `IsLoopbackHost` for the scheme when the text
 * names none, and that test first reduces the text to a bare name. Environment variables are read
 * at each call and not cached.
 */
#include "api_client/service_host.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdlib>

#include "api_client/detail/ascii.h"
#include "api_client/errors.h"

namespace PlokApi {

namespace {

// The host name alone: no scheme, user, port, path or brackets.
std::string_view HostName(std::string_view host) {
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
    }
    // The path must go before the search for `@`, since a path may hold one: `example.com/@me`
    // would otherwise yield `me`.
    if (auto path = host.find_first_of("/?#"); path != std::string_view::npos) {
        host = host.substr(0, path);
    }
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        // `[::1]:8770` has its closing bracket at index 4, so three characters from index 1
        // remain: `::1`.
        return close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
    }
    if (host.find(':') != host.rfind(':')) return host;  // a bare IPv6 address
    // Without a colon, `find` gives npos and the whole name is kept; `localhost:8770` gives
    // `localhost`.
    return host.substr(0, host.find(':'));
}

}  // namespace

std::string DefaultServiceHost() {
    const char* env = std::getenv("PLOK_HOST");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(DefaultHost);
}

bool IsLoopbackHost(std::string_view host) {
    // Host names ignore letter case, and "localhost." is the same name written fully qualified.
    std::string name = detail::AsciiLowered(HostName(host));
    if (name.ends_with('.')) name.pop_back();
    // The dot in the suffix matters: `app.localhost` matches, `mylocalhost` does not.
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
    constexpr double kYear = 365.0 * 24 * 3600;
    const std::optional<double> seconds = detail::ParseNumber<double>(text);
    if (!seconds || *seconds < 0 || *seconds > kYear) return std::nullopt;
    // The range check comes first, so the product stays far below the limit of long long: a year
    // is 31,536,000,000 ms. "1.5" gives 1500.
    return std::chrono::milliseconds(static_cast<long long>(std::llround(*seconds * 1000)));
}

HttpClientOptions ClientOptionsFromEnvironment(HttpClientOptions options) {
    if (const char* file = std::getenv("PLOK_CA_FILE"); file != nullptr && *file != '\0') {
        options.caFile = file;
    }
    if (const char* timeout = std::getenv("PLOK_TIMEOUT"); timeout != nullptr && *timeout != '\0') {
        std::optional<std::chrono::milliseconds> deadline = ParseSeconds(timeout);
        // An unreadable value throws instead of leaving the deadline from `options` silently in
        // force.
        if (!deadline) {
            throw InvalidArgumentException(
                "PLOK_TIMEOUT", "PLOK_TIMEOUT must be a number of seconds (0 for none), not \"" +
                                    std::string(timeout) + "\"");
        }
        options.deadline = *deadline;
    }
    return options;
}

std::string ServiceRootFor(std::string_view host) {
    while (!host.empty() && host.back() == '/') host.remove_suffix(1);
    if (host.find("://") != std::string_view::npos) return std::string(host);
    return (IsLoopbackHost(host) ? "http://" : "https://") + std::string(host);
}

std::string ApiBaseFor(std::string_view host) {
    // `ServiceRootFor` has removed trailing slashes, so `localhost//` still gives a single slash
    // before `api`.
    return ServiceRootFor(host) + "/api/v2/";
}

}  // namespace PlokApi
