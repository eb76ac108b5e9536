#include "api_client/detail/redirect_policy.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>
#include <utility>

#include "api_client/detail/ascii.h"
#include "api_client/detail/http_core.h"

namespace PlokApi::detail {

namespace {

// The parts of a URL that make its origin; `valid` is false for anything libcurl cannot parse.
struct Origin {
    bool valid = false;
    std::string scheme;
    std::string host;
    std::string port;

    bool operator==(const Origin&) const = default;
};

bool IsCredentialHeader(std::string_view name) {
    for (std::string_view credential : {"authorization", "cookie", "proxy-authorization"}) {
        if (EqualsIgnoringCase(name, credential)) return true;
    }
    return false;
}

Origin OriginOf(const char* text) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
    Origin origin;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text, 0) != CURLUE_OK) return origin;
    origin.scheme = AsciiLowered(UrlPart(url.get(), CURLUPART_SCHEME));
    origin.host = AsciiLowered(UrlPart(url.get(), CURLUPART_HOST));
    origin.port = UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    origin.valid = !origin.scheme.empty() && !origin.host.empty();
    return origin;
}

}  // namespace

bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool PrepareRedirect(int status, const char* location, std::string& url, HttpRequest& request) {
    const Origin from = OriginOf(url.c_str());
    const Origin to = OriginOf(location);
    if (!to.valid || (to.scheme != "http" && to.scheme != "https")) return false;
    // Whatever https protected (the query's access token, say) must not travel in the clear.
    if (from.scheme == "https" && to.scheme == "http") return false;

    // 303 asks for a GET of another resource; 301 and 302 turn a POST into one as browsers do.
    const bool becomesGet = status == 303
                                ? request.method != "HEAD"
                                : (status == 301 || status == 302) && request.method == "POST";
    const bool dropsBody = becomesGet || status == 303;
    // A body (a form with a client secret, a re-post) goes to the origin it was meant for only.
    if (request.body && !dropsBody && !(from == to)) return false;

    std::string target(location);
    if (!(from == to)) {
        std::erase_if(request.headers,
                      [](const HttpHeader& header) { return IsCredentialHeader(header.name); });
    }
    if (becomesGet) request.method = "GET";
    if (dropsBody) {
        request.body.reset();
        request.contentType.reset();
    }
    url = std::move(target);
    return true;
}

}  // namespace PlokApi::detail
