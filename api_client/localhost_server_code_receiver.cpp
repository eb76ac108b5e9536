/*
 * Obtains an authorization code by sending the user's browser to a given URL and waiting on a
 * local listener for the redirect back. ReceiveCodeAsync derives the endpoint from the callback
 * URL, starts the listener with a fresh random state, opens the browser with that same state in
 * the query, then suspends until the listener reports an outcome. That outcome becomes the code, a
 * cancellation or a system error.
 */
#include "api_client/localhost_server_code_receiver.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "api_client/detail/desktop_browser.h"
#include "api_client/detail/loopback_endpoint.h"
#include "api_client/detail/pkce.h"
#include "api_client/detail/redirect_listener.h"
#include "api_client/errors.h"
#include "api_client/http_client.h"

namespace PlokApi {

namespace {

constexpr std::string_view kClosePage =
#include "api_client/close_page.inc"
    ;

using detail::RedirectListener;

std::unique_ptr<RedirectListener> StartListener(const detail::Endpoint& endpoint,
                                                std::string state) {
    auto listener = std::make_unique<RedirectListener>(endpoint.path, std::move(state), kClosePage);
    listener->Start(endpoint);
    return listener;
}

RedirectListener::ResponseAwaiter GetResponseFromListener(RedirectListener& listener,
                                                          std::stop_token token) {
    return RedirectListener::ResponseAwaiter(listener, std::move(token));
}

}  // namespace

const std::string_view LocalhostServerCodeReceiver::ClosePageResponse = kClosePage;

// An empty launcher falls back to the desktop browser.
LocalhostServerCodeReceiver::LocalhostServerCodeReceiver(std::optional<std::string> callbackUrl,
                                                         BrowserLauncher openBrowser)
    : _redirectUri(std::move(callbackUrl)),
      _openBrowser(openBrowser ? std::move(openBrowser) : BrowserLauncher(&OpenInDesktopBrowser)) {}

Async::Task<std::optional<std::string>> LocalhostServerCodeReceiver::ReceiveCodeAsync(
    std::optional<std::string> url, std::stop_token taskCancellationToken) {
    if (!url) throw InvalidArgumentException("url", "Url can't be null");
    const detail::Endpoint endpoint = detail::LoopbackEndpoint(_redirectUri);
    std::string state = detail::RandomToken();
    // The URL must already carry a query, because the parameters are joined with "&". The callback
    // is percent-encoded ("/" becomes %2F) so that its own delimiters stay inside the one value.
    const std::string browserUrl =
        *url + "&redirect_uri=" + PercentEncode(*_redirectUri) + "&state=" + state;

    // Listening starts before the browser opens, so a quick redirect finds it ready. The state is
    // moved away here, so browserUrl has to be built first.
    std::unique_ptr<RedirectListener> listener = StartListener(endpoint, std::move(state));
    try {
        _openBrowser(browserUrl);
    } catch (...) {
        listener.reset();
        throw BrowserLaunchException("Failed to launch browser with \"" + browserUrl +
                                     "\" for authorization. See inner exception for details.");
    }

    RedirectListener::Outcome outcome =
        co_await GetResponseFromListener(*listener, taskCancellationToken);
    listener.reset();  // closed before the task completes, on every path
    // Tested before the stop request: an answer that arrived wins over a late cancellation.
    if (outcome.answered) co_return outcome.code;
    if (taskCancellationToken.stop_requested()) throw CancelledException();
    // Neither a redirect nor a cancellation: the listener itself gave up.
    throw std::system_error(outcome.failure != 0 ? outcome.failure : EIO, std::generic_category(),
                            "the listener stopped before the redirect arrived");
}

void LocalhostServerCodeReceiver::OpenInDesktopBrowser(const std::string& url) {
    detail::OpenInDesktopBrowser(url);
}

}  // namespace PlokApi
