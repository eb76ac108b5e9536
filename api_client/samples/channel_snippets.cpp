/*
 * Fetches one channel for a token through a service facade that is built anew for each call.
 */
#include "api_client/samples/channel_snippets.h"

#include "api_client/plok_service.h"

namespace PlokApi::ConsoleSample {

Async::Task<std::shared_ptr<Model::Channel>> ChannelSnippets::GetChannelAsync(std::string token,
                                                                              std::string channelId,
                                                                              std::string host) {
    PlokService service(token, host);
    // Awaiting here keeps `service` in the coroutine frame until the request is done; handing back
    // the inner task would destroy the facade first.
    co_return co_await service.Channels()->GetChannelAsync(channelId);
}

}  // namespace PlokApi::ConsoleSample
