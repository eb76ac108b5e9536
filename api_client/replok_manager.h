#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/model/plok.h"
#include "api_client/section.h"
#include "async/task.h"

namespace PlokApi {

// The re-post section. Hot operations, strict status form, no record for an empty answer.
// Constructors, `AccessToken`, `Client()` and `Dispose` as every section that carries the token
// (see TokenSection).
//
// Threads: the operations may be called from any thread, also at once from several; each task
// resumes its awaiter in the awaiter's context (see Async::Task).
class ReplokManager : public TokenSection {
public:
    static constexpr std::string_view ReploksUrlBase = "reploks";

    using Section::Dispose;
    using TokenSection::TokenSection;

    // POST reploks?access_token=... with {"replok_to_id":"N","channel_id":"M"}; answers the new
    // re-post. Negative ids fail with OutOfRangeException, `replokToId` tested first.
    Async::Task<std::shared_ptr<Model::Plok>> MakeReplokAsync(int32_t replokToId,
                                                              int32_t channelId);
};

}  // namespace PlokApi
