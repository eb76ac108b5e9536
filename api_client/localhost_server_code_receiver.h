#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api_client/code_receiver.h"

namespace PlokApi {

// A code receiver that listens on a loopback HTTP address: it opens the user's browser on the
// authorisation URL and takes the browser's redirect to `RedirectUri`.
//
// Only a GET to the redirect URI's path that carries the `state` this receiver appended to the
// browser's URL counts as the redirect; any other request is answered with a short 400 page and
// the wait goes on. The redirect is answered with `ClosePageResponse` and ends the wait with its
// `code` parameter, or with no code when it has none (a refusal carries `error` instead).
class LocalhostServerCodeReceiver : public ICodeReceiver {
public:
    // Opens `url` for the user; a failure is thrown. Called while the listener is already up.
    using BrowserLauncher = std::function<void(const std::string& url)>;

    // The page that answers the redirect: 14 lines of HTML, 395 bytes, no final line feed.
    static const std::string_view ClosePageResponse;

    // Stores `callbackUrl` as RedirectUri and tests nothing. `openBrowser` replaces the
    // desktop's handler for web addresses (OpenInDesktopBrowser), e.g. in tests.
    explicit LocalhostServerCodeReceiver(std::optional<std::string> callbackUrl,
                                         BrowserLauncher openBrowser = {});

    const std::optional<std::string>& RedirectUri() const override { return _redirectUri; }

    // Appends "&redirect_uri=" (encoded RedirectUri) and "&state=" (random) to `url`, starts the
    // listener on the redirect URI's loopback address and port, opens the browser there and waits.
    // Failures through the task: an absent `url` (InvalidArgumentException "Url can't be null");
    // a redirect URI that is not http on a loopback host (InvalidArgumentException, parameter
    // "RedirectUri"), both before anything starts; BrowserLaunchException with the launcher's
    // failure nested; CancelledException once `taskCancellationToken` is cancelled. The
    // listener's own failure (the port in use, say, or its loop giving up while it waits) passes
    // through as the std::system_error it is, with its error code: the one failure of this
    // package that is no PlokException, so a caller that reports kinds must catch it too (plok
    // reports it as a transport failure). The listener is closed before the task completes, on
    // the listener's thread when a request ended the wait. May be called from any thread; one wait
    // per receiver at a time.
    Async::Task<std::optional<std::string>> ReceiveCodeAsync(
        std::optional<std::string> url, std::stop_token taskCancellationToken) override;

    // Starts `xdg-open URL` from PATH without a shell, its standard streams on /dev/null, and
    // does not wait for it (it may stay until the browser closes). Throws std::system_error when
    // it cannot be started, and std::invalid_argument for anything but an http or https URL.
    static void OpenInDesktopBrowser(const std::string& url);

private:
    std::optional<std::string> _redirectUri;
    BrowserLauncher _openBrowser;
};

}  // namespace PlokApi
