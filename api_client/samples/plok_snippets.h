#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api_client/model/plok.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi::ConsoleSample {

class PlokSnippets {
public:
    Async::Task<std::shared_ptr<Model::Plok>> GetPlokAsync(std::string token, std::string permalink,
                                                           std::string host = DefaultServiceHost());
    // Fetches the clip, then edits it under the permalink that the fetched clip carries: the new
    // title and tags, its own channel, visibility "public". No clip, no edit.
    Async::Task<std::shared_ptr<Model::Plok>> EditPlokAsync(
        std::string token, std::string permalink, std::string title, std::vector<std::string> tags,
        std::string host = DefaultServiceHost());
    Async::Task<std::shared_ptr<Model::Plok>> MakeReplokAsync(
        std::string token, int32_t plokId, int32_t channelId,
        std::string host = DefaultServiceHost());
};

}  // namespace PlokApi::ConsoleSample
