/*
 * Declares a stateless sample that fetches one channel by its id, with the token and host passed
 * on each call.
 */
#pragma once

#include <memory>
#include <string>

#include "api_client/model/channel.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi::ConsoleSample {

class ChannelSnippets {
public:
    Async::Task<std::shared_ptr<Model::Channel>> GetChannelAsync(
        std::string token, std::string channelId, std::string host = DefaultServiceHost());
};

}  // namespace PlokApi::ConsoleSample
