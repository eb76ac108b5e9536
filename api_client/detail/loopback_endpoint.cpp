/*
 * Turns a redirect URI into the address, port and path to listen on. libcurl splits the URI, then
 * scheme and host are checked before anything is stored in the Endpoint. Each refusal goes through
 * RefuseRedirectUri, which does not return, so the code after a check may rely on it.
 */
#include "api_client/detail/loopback_endpoint.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "api_client/detail/ascii.h"
#include "api_client/detail/http_core.h"
#include "api_client/errors.h"
#include "api_client/service_host.h"

namespace PlokApi::detail {

namespace {

[[noreturn]] void RefuseRedirectUri(const std::optional<std::string>& uri) {
    throw InvalidArgumentException(
        "RedirectUri",
        "RedirectUri must be an http URL on a loopback host, not \"" + uri.value_or("") + "\"");
}

}  // namespace

Endpoint LoopbackEndpoint(const std::optional<std::string>& uri) {
    if (!uri) RefuseRedirectUri(uri);
    EnsureCurl();
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, uri->c_str(), 0) != CURLUE_OK) {
        RefuseRedirectUri(uri);
    }
    std::string host = UrlPart(url.get(), CURLUPART_HOST);
    if (UrlPart(url.get(), CURLUPART_SCHEME) != "http" || !IsLoopbackHost(host)) {
        RefuseRedirectUri(uri);
    }
    // With no port in the URI, CURLU_DEFAULT_PORT supplies the scheme's own, 80 for http.
    const std::optional<int> port =
        ParseNumber<int>(UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
    if (!port) RefuseRedirectUri(uri);
    Endpoint endpoint;
    endpoint.port = *port;
    endpoint.path = UrlPart(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
    if (endpoint.path.empty()) endpoint.path = "/";
    // An IPv6 host comes in brackets, which inet_pton does not accept: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    bool literal =
        inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
    endpoint.address = literal ? host : "127.0.0.1";  // "localhost" and names under it
    return endpoint;
}

}  // namespace PlokApi::detail
