#include "api_client/replok_manager.h"

#include "api_client/detail/request.h"
#include "api_client/model/make_replok_dto.h"

namespace PlokApi {

ReplokManager::ReplokManager(std::optional<std::string> accessToken,
                             std::shared_ptr<HttpClient> httpClient, std::string_view host)
    : AccessToken(std::move(accessToken)),
      _httpClient(detail::SharedClient(std::move(httpClient), host)) {}

ReplokManager::ReplokManager() : _httpClient(detail::NewClient(DefaultServiceHost())) {}

ReplokManager::ReplokManager(std::optional<std::string> accessToken, std::string_view host)
    : AccessToken(std::move(accessToken)), _httpClient(detail::NewClient(host)) {}

Async::Task<std::shared_ptr<Model::Plok>> ReplokManager::MakeReplokAsync(int32_t replokToId,
                                                                         int32_t channelId) {
    detail::RequireNotNegative(replokToId, "replokToId");
    detail::RequireNotNegative(channelId, "channelId");
    std::string url = std::string(ReploksUrlBase) + "?access_token=" + detail::Encoded(AccessToken);
    Dto::MakeReplokDto dto;
    dto.ReplokToId = std::to_string(replokToId);
    dto.ChannelId = std::to_string(channelId);
    HttpRequest request{"POST", std::move(url), Json::Encode(dto),
                        "application/json; charset=utf-8"};
    co_return co_await detail::SendForRecord<Model::Plok>(_httpClient, std::move(request),
                                                          detail::StatusForm::Strict);
}

void ReplokManager::Dispose() {
    if (_httpClient) _httpClient->Dispose();
}

}  // namespace PlokApi
