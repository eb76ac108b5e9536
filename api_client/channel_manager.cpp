/*
 * Fetches one channel by its permalink, which is checked before any URL is built.
 */
#include "api_client/channel_manager.h"

#include "api_client/detail/request.h"

namespace PlokApi {

Async::Task<std::shared_ptr<Model::Channel>> ChannelManager::GetChannelAsync(
    std::optional<std::string> permalink) {
    detail::RequireNotBlank(permalink, "permalink");
    // A relative URL: the permalink is a path segment, the token a query value, as in
    // "channels/abc?access_token=T".
    std::string url = std::string(ChannelUrlBase) + "/" + detail::EncodedSegment(permalink) +
                      "?access_token=" + detail::Encoded(AccessToken);
    co_return co_await detail::SendForRecord<Model::Channel>(Client(), detail::Get(std::move(url)),
                                                             detail::StatusForm::Strict);
}

}  // namespace PlokApi
