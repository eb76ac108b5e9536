#include "api_client/channel_manager.h"

#include "api_client/detail/request.h"

namespace PlokApi {

ChannelManager::ChannelManager(std::optional<std::string> accessToken,
                               std::shared_ptr<HttpClient> httpClient, std::string_view host)
    : AccessToken(std::move(accessToken)),
      _httpClient(detail::SharedClient(std::move(httpClient), host)) {}

ChannelManager::ChannelManager() : _httpClient(detail::NewClient(DefaultServiceHost())) {}

ChannelManager::ChannelManager(std::optional<std::string> accessToken, std::string_view host)
    : AccessToken(std::move(accessToken)), _httpClient(detail::NewClient(host)) {}

Async::Task<std::shared_ptr<Model::Channel>> ChannelManager::GetChannelAsync(
    std::optional<std::string> permalink) {
    detail::RequireNotBlank(permalink, "permalink");
    std::string url = std::string(ChannelUrlBase) + "/" + detail::EncodedSegment(permalink) +
                      "?access_token=" + detail::Encoded(AccessToken);
    co_return co_await detail::SendForRecord<Model::Channel>(
        _httpClient, detail::Get(std::move(url)), detail::StatusForm::Strict);
}

void ChannelManager::Dispose() {
    if (_httpClient) _httpClient->Dispose();
}

}  // namespace PlokApi
