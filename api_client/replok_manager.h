#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/http_client.h"
#include "api_client/model/plok.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi {

// The re-post section. Hot operations, strict status form, no record for an empty answer.
//
// Threads: the operations may be called from any thread, also at once from several; each task
// resumes its awaiter in the awaiter's context (see Async::Task). `AccessToken` is a plain member
// that every operation reads at its call, without a lock: set it before the section is shared
// between threads, or only from the thread that calls the operations.
class ReplokManager {
public:
    static constexpr std::string_view ReploksUrlBase = "reploks";

    ReplokManager(std::optional<std::string> accessToken, std::shared_ptr<HttpClient> httpClient,
                  std::string_view host = DefaultServiceHost());
    ReplokManager();
    explicit ReplokManager(std::optional<std::string> accessToken,
                           std::string_view host = DefaultServiceHost());

    std::optional<std::string> AccessToken;

    // POST reploks?access_token=... with {"replok_to_id":"N","channel_id":"M"}; answers the new
    // re-post. Negative ids fail with OutOfRangeException, `replokToId` tested first.
    Async::Task<std::shared_ptr<Model::Plok>> MakeReplokAsync(int32_t replokToId,
                                                              int32_t channelId);

    void Dispose();

    const std::shared_ptr<HttpClient>& Client() const { return _httpClient; }

private:
    std::shared_ptr<HttpClient> _httpClient;
};

}  // namespace PlokApi
