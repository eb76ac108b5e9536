#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/model/edit_plok.h"
#include "api_client/model/plok.h"
#include "api_client/section.h"
#include "async/task.h"

namespace PlokApi {

// The clip section: read a clip, edit it; delete is not implemented. Operations are hot and
// never throw at the call; every answer outside 200..299 fails with HttpStatusException, and an
// empty or null answer completes with no record. Constructors, `AccessToken`, `Client()` and
// `Dispose` as every section that carries the token (see TokenSection).
//
// Threads: the operations may be called from any thread, also at once from several; each task
// resumes its awaiter in the awaiter's context (see Async::Task).
class PlokManager : public TokenSection {
public:
    static constexpr std::string_view PloksUrlBase = "ploks/";

    using TokenSection::TokenSection;
    // Disposes the client this section holds, also when it was given one.
    using Section::Dispose;

    // GET ploks/{plokId}; sends no token.
    Async::Task<std::shared_ptr<Model::Plok>> GetPlokAsync(std::optional<std::string> plokId);
    // POST ploks/{plokId}/update_info?access_token=... with the edit as a form. An absent edit,
    // visibility or tag list fails with MissingArgumentException before anything is sent.
    Async::Task<std::shared_ptr<Model::Plok>> EditPlokAsync(
        std::optional<std::string> plokId, std::shared_ptr<Model::EditPlok> editPlok);
    // Always fails with NotImplementedException "Not implemented yet"; sends nothing.
    Async::Task<bool> DeletePlokAsync(std::optional<std::string> plokId);
};

}  // namespace PlokApi
