#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/http_client.h"
#include "api_client/model/edit_plok.h"
#include "api_client/model/plok.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi {

// The clip section: read a clip, edit it; delete is not implemented. Operations are hot and
// never throw at the call; every answer outside 200..299 fails with HttpStatusException, and an
// empty or null answer completes with no record.
//
// Threads: the operations may be called from any thread, also at once from several; each task
// resumes its awaiter in the awaiter's context (see Async::Task). `AccessToken` is a plain member
// that every operation reads at its call, without a lock: set it before the section is shared
// between threads, or only from the thread that calls the operations.
class PlokManager {
public:
    static constexpr std::string_view PloksUrlBase = "ploks/";

    // Shares `httpClient` and sets its base address to the API base of `host`; throws
    // MissingArgumentException at once when there is none.
    PlokManager(std::optional<std::string> accessToken, std::shared_ptr<HttpClient> httpClient,
                std::string_view host = DefaultServiceHost());
    PlokManager();  // a client of its own; token absent
    explicit PlokManager(std::optional<std::string> accessToken,
                         std::string_view host = DefaultServiceHost());

    std::optional<std::string> AccessToken;

    // GET ploks/{plokId}; sends no token.
    Async::Task<std::shared_ptr<Model::Plok>> GetPlokAsync(std::optional<std::string> plokId);
    // POST ploks/{plokId}/update_info?access_token=... with the edit as a form. An absent edit,
    // visibility or tag list fails with MissingArgumentException before anything is sent.
    Async::Task<std::shared_ptr<Model::Plok>> EditPlokAsync(
        std::optional<std::string> plokId, std::shared_ptr<Model::EditPlok> editPlok);
    // Always fails with NotImplementedException "Not implemented yet"; sends nothing.
    Async::Task<bool> DeletePlokAsync(std::optional<std::string> plokId);

    // Disposes the client this section holds, also when it was given one.
    void Dispose();

    const std::shared_ptr<HttpClient>& Client() const { return _httpClient; }

private:
    std::shared_ptr<HttpClient> _httpClient;
};

}  // namespace PlokApi
