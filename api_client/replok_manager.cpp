/*
 * Re-posts a clip into a channel by sending a JSON body, and decodes the clip that comes back.
 */
#include "api_client/replok_manager.h"

#include "api_client/detail/request.h"
#include "api_client/model/make_replok_dto.h"

namespace PlokApi {

Async::Task<std::shared_ptr<Model::Plok>> ReplokManager::MakeReplokAsync(int32_t replokToId,
                                                                         int32_t channelId) {
    // Zero passes both tests; they run inside the coroutine, so a negative id fails the task
    // before anything is sent.
    detail::RequireNotNegative(replokToId, "replokToId");
    detail::RequireNotNegative(channelId, "channelId");
    std::string url = std::string(ReploksUrlBase) + "?access_token=" + detail::Encoded(AccessToken);
    Dto::MakeReplokDto dto;
    // The body carries text, not numbers: id 12 is encoded as "12" in quotes.
    dto.ReplokToId = std::to_string(replokToId);
    dto.ChannelId = std::to_string(channelId);
    HttpRequest request{"POST", std::move(url), Json::Encode(dto),
                        "application/json; charset=utf-8"};
    co_return co_await detail::SendForRecord<Model::Plok>(Client(), std::move(request),
                                                          detail::StatusForm::Strict);
}

}  // namespace PlokApi
