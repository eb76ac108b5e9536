#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api_client/code_receiver.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi::ConsoleSample {

// How a program signs a user in: the browser step through a loopback receiver, then the token.
class AuthorizeSnippets {
public:
    static constexpr const char* RedirectUrl = "http://127.0.0.1:8080/";

    // The access token of the signed-in user. `receiver` replaces the loopback receiver for
    // RedirectUrl; the token exchange uses the receiver's redirect URI.
    Async::Task<std::optional<std::string>> AuthorizeAsync(
        std::string host = DefaultServiceHost(), std::shared_ptr<ICodeReceiver> receiver = {});
};

}  // namespace PlokApi::ConsoleSample
