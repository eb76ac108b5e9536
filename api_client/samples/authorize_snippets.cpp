/*
 * Walks through the sign-in: a receiver obtains a code, which is then exchanged for an access
 * token.
 */
#include "api_client/samples/authorize_snippets.h"

#include "api_client/authorization_service.h"
#include "api_client/localhost_server_code_receiver.h"

namespace PlokApi::ConsoleSample {

Async::Task<std::optional<std::string>> AuthorizeSnippets::AuthorizeAsync(
    std::string host, std::shared_ptr<ICodeReceiver> receiver) {
    // A local of the coroutine, so it lives across both awaits.
    AuthorizationService service(std::string(""), std::string(""), host);
    if (!receiver) receiver = std::make_shared<LocalhostServerCodeReceiver>(RedirectUrl);
    std::vector<std::string> scopes{"logged_in", "replok", "create", "channel_edit", "follow"};
    std::optional<std::string> code =
        co_await service.AuthorizeCodeWithReceiverAsync(receiver, std::move(scopes));
    // The redirect URI is taken from the receiver that obtained the code, because OAuth expects
    // the same one in both steps.
    std::shared_ptr<Model::Authorization> authorization =
        co_await service.AuthorizeTokenAsync(receiver->RedirectUri(), code);
    co_return authorization ? authorization->AccessToken : std::nullopt;
}

}  // namespace PlokApi::ConsoleSample
