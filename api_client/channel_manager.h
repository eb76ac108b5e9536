#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/model/channel.h"
#include "api_client/section.h"
#include "async/task.h"

namespace PlokApi {

// The channel section. Hot operations, strict status form, no record for an empty answer.
// Constructors, `AccessToken`, `Client()` and `Dispose` as every section that carries the token
// (see TokenSection).
//
// Threads: the operations may be called from any thread, also at once from several; each task
// resumes its awaiter in the awaiter's context (see Async::Task).
class ChannelManager : public TokenSection {
public:
    static constexpr std::string_view ChannelUrlBase = "channels";

    using Section::Dispose;
    using TokenSection::TokenSection;

    // GET channels/{permalink}?access_token=...
    Async::Task<std::shared_ptr<Model::Channel>> GetChannelAsync(
        std::optional<std::string> permalink);
};

}  // namespace PlokApi
