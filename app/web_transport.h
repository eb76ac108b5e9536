#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "api_client/http_client.h"
#include "engine/platform.h"

namespace App {

// The engine's web transport on the client library's HTTP stack: the player's downloads, sound
// tracks and media follow the same rules as its requests to the service (http and https only,
// redirects only where the client allows them, the connect time-out, stall rule and deadline,
// TLS verified with PLOK_CA_FILE trusted besides the system's), with a body limit fit for a clip.
// It keeps a connection pool of its own, so that what the service answers is not mixed with what
// the media hosts do. Thread-safe; destroying it fails what is still in flight.
class ClientWebTransport : public Engine::IWebTransport {
public:
    // A long clip at a high rate fits, and nothing near what a machine's memory or disk holds.
    static constexpr std::size_t DefaultMaxBodyBytes = std::size_t{512} << 20;

    // `options` as a program reads them (PlokApi::ClientOptionsFromEnvironment), with their body
    // limit replaced by `maxBodyBytes` (0: none).
    explicit ClientWebTransport(PlokApi::HttpClientOptions options = {},
                                std::size_t maxBodyBytes = DefaultMaxBodyBytes);
    ~ClientWebTransport() override;
    ClientWebTransport(const ClientWebTransport&) = delete;
    ClientWebTransport& operator=(const ClientWebTransport&) = delete;

    void Get(Engine::WebRequest request, std::function<void(Engine::WebResult)> done) override;

private:
    std::shared_ptr<PlokApi::HttpClient> _client;
};

}  // namespace App
