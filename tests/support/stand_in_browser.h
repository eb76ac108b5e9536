#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace PlokTest {

// One HTTP exchange as the wire carried it.
struct RawAnswer {
    std::string bytes;    // everything the server sent, head and body
    bool closed = false;  // the server closed the connection after it
    int status = 0;
    std::string head;  // status line and headers, without the blank line
    std::string body;

    // The first header of that name, compared without letter case.
    std::optional<std::string> Header(std::string_view name) const;
};

// Sends one request for `url` (http://HOST:PORT/PATH?QUERY) on a new connection and reads until
// the server closes the connection or half a minute passes without a byte. A `form` goes as the
// body of a POST. `likeABrowser` asks for keep-alive and offers compressed encodings, as browsers
// do; otherwise the request asks for the connection to be closed and for a plain body.
RawAnswer RawRequest(const std::string& url, const std::string& method = "GET",
                     const std::string& form = "", bool likeABrowser = true);

std::string PercentDecode(std::string_view text);
std::string PercentEncodeValue(std::string_view text);

// The decoded value of the query parameter `name` of `url`, or nothing.
std::optional<std::string> QueryValue(const std::string& url, std::string_view name);

// Where an authorisation page would send the browser: the redirect_uri of `authorizeUrl` with
// `query` (e.g. "code=abc" or "error=access_denied") and then "&state=" and the URL's own state,
// or `state` instead when given.
std::string RedirectFor(const std::string& authorizeUrl, const std::string& query,
                        std::optional<std::string> state = std::nullopt);

// Opens `url` and follows redirects (at most five) like a browser, each on a connection of its
// own that the server is asked to close; gives the last answer.
RawAnswer BrowseFollowingRedirects(const std::string& url);

// Opens the sample service's authorisation page at `url`, presses its "approve" (or "deny")
// button and follows the redirect that answers it; gives the last answer.
RawAnswer BrowseAndDecide(const std::string& url, const std::string& decision);

}  // namespace PlokTest
