#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "async/task.h"

namespace PlokApi {

// What the authorisation service needs of a code receiver: the address where it expects the
// browser, and the browser step itself.
class ICodeReceiver {
public:
    virtual ~ICodeReceiver() = default;

    // The redirect URI at which the receiver expects the browser.
    virtual const std::optional<std::string>& RedirectUri() const = 0;

    // Shows the user the authorisation `url`, waits for the redirect and completes with the
    // code, which may be absent. Hot; failures, cancellation included, arrive through the task,
    // which may complete on any thread.
    virtual Async::Task<std::optional<std::string>> ReceiveCodeAsync(
        std::optional<std::string> url, std::stop_token taskCancellationToken) = 0;
};

}  // namespace PlokApi
