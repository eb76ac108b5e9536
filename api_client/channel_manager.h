#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/http_client.h"
#include "api_client/model/channel.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi {

// The channel section. Hot operations, strict status form, no record for an empty answer.
//
// Threads: the operations may be called from any thread, also at once from several; each task
// resumes its awaiter in the awaiter's context (see Async::Task). `AccessToken` is a plain member
// that every operation reads at its call, without a lock: set it before the section is shared
// between threads, or only from the thread that calls the operations.
class ChannelManager {
public:
    static constexpr std::string_view ChannelUrlBase = "channels";

    ChannelManager(std::optional<std::string> accessToken, std::shared_ptr<HttpClient> httpClient,
                   std::string_view host = DefaultServiceHost());
    ChannelManager();
    explicit ChannelManager(std::optional<std::string> accessToken,
                            std::string_view host = DefaultServiceHost());

    std::optional<std::string> AccessToken;

    // GET channels/{permalink}?access_token=...
    Async::Task<std::shared_ptr<Model::Channel>> GetChannelAsync(
        std::optional<std::string> permalink);

    void Dispose();

    const std::shared_ptr<HttpClient>& Client() const { return _httpClient; }

private:
    std::shared_ptr<HttpClient> _httpClient;
};

}  // namespace PlokApi
