#pragma once

// What the loopback code receiver makes of one request, apart from the listener that received
// it and the HTTP library that parsed it, so that it can be tried on its own.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace PlokApi::detail {

struct RedirectCheck {
    bool isRedirect = false;          // the browser's redirect: answer it with the close page
    std::optional<std::string> code;  // the first "code" parameter, where there is one
};

// A redirect is a GET of `expectedPath` whose first "state" parameter is `state`. `params` are
// the query's decoded parameters as the HTTP library gives them; a key may repeat, and its
// first value counts.
RedirectCheck CheckRedirect(std::string_view method, std::string_view path,
                            const std::multimap<std::string, std::string>& params,
                            std::string_view expectedPath, std::string_view state);

// Routes every method and path of an HTTP library's server to `handler`: whatever reaches the
// listener first is answered, and the check above decides what it was.
template <class Server, class Handler>
void RouteEverything(Server& server, const Handler& handler) {
    const std::string any = ".*";
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);
}

}  // namespace PlokApi::detail
