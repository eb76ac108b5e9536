#pragma once

// Where the loopback code receiver listens, as its redirect URI gives it.

#include <optional>
#include <string>

namespace PlokApi::detail {

struct Endpoint {
    std::string address;  // an IP literal on loopback
    int port = 0;
    std::string path;  // decoded; "/" when the URI has none
};

// The redirect URI must name http on a loopback host, so that the code never leaves this
// computer and no other machine can deliver a forged redirect. "localhost" and the names under
// it listen on 127.0.0.1. Throws InvalidArgumentException (parameter "RedirectUri") for an
// absent URI and for any other.
Endpoint LoopbackEndpoint(const std::optional<std::string>& redirectUri);

}  // namespace PlokApi::detail
