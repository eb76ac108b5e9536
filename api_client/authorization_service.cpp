/*
 * Covers both halves of the authorisation-code grant: sending the user to the authorisation page,
 * and trading the code that comes back for a token. The two halves meet in the process-wide
 * verifier store. The receiver path files its PKCE verifier under service root, client id and
 * code, and the exchange looks it up by the same three values. So the exchange finds the verifier
 * only while the client id and host still match those the code was obtained with.
 */
#include "api_client/authorization_service.h"

#include "api_client/detail/pkce.h"
#include "api_client/detail/request.h"
#include "api_client/detail/verifier_store.h"
#include "api_client/errors.h"

namespace PlokApi {

namespace {

// Each name is encoded by itself, so the joining "+" stays a bare separator: "create" and "like"
// give "create+like". Absent and empty scopes both give empty text.
std::string ScopeText(const Scopes& scopes) {
    std::string text;
    if (!scopes) return text;
    for (std::size_t i = 0; i < scopes->size(); ++i) {
        if (i > 0) text += '+';
        text += PercentEncode((*scopes)[i]);
    }
    return text;
}

// Disposes the exchange's own client when the exchange ends, however it ends.
struct DisposeOnExit {
    // Must not be null, as the destructor calls it without a test.
    std::shared_ptr<HttpClient> client;
    ~DisposeOnExit() { client->Dispose(); }
};

}  // namespace

AuthorizationService::AuthorizationService(std::optional<std::string> appId,
                                           std::optional<std::string> appSecret,
                                           std::string_view host, HttpClientFactory newClient)
    : ApplicationId(std::move(appId)),
      ApplicationSecret(std::move(appSecret)),
      _apiUrlBase(ServiceRootFor(host)),
      _newClient(std::move(newClient)) {}

std::string AuthorizationService::AuthorizationCodeUrlAsync(std::optional<std::string> redirectUrl,
                                                            Scopes scopes) const {
    // Has to come first, because the URL below dereferences redirectUrl.
    detail::RequireNotNull(redirectUrl, "redirectUrl");
    return _apiUrlBase + std::string(AuthorizeCodeUrlBase) +
           "?response_type=code&client_id=" + detail::Encoded(ApplicationId) +
           "&redirect_uri=" + PercentEncode(*redirectUrl) + "&scope=" + ScopeText(scopes);
}

Async::Task<std::optional<std::string>> AuthorizationService::AuthorizeCodeWithReceiverAsync(
    std::shared_ptr<ICodeReceiver> receiver, Scopes scopes) const {
    if (!receiver) throw MissingArgumentException("receiver", "receiver can't be null");
    std::string verifier = detail::RandomToken();
    // Copied once, so the URL and the store's key name the same client even if ApplicationId is
    // changed during the wait.
    const std::string clientId = ApplicationId.value_or("");
    std::string url =
        _apiUrlBase + std::string(AuthorizeCodeUrlBase) +
        "?response_type=code&client_id=" + PercentEncode(clientId) + "&scope=" + ScopeText(scopes) +
        "&code_challenge=" + detail::CodeChallengeS256(verifier) + "&code_challenge_method=S256";
    // After its wait this operation touches nothing of the service, which may be gone by then.
    std::string root = _apiUrlBase;
    std::optional<std::string> code = co_await receiver->ReceiveCodeAsync(url, std::stop_token());
    if (code) {
        // Filed before the code is handed back, so that a caller who trades it at once finds the
        // verifier. Without a code there is no key, and the verifier goes with the coroutine
        // frame.
        detail::VerifierStore::Shared().Keep({std::move(root), clientId, *code},
                                             std::move(verifier));
    }
    co_return code;
}

Async::Task<std::shared_ptr<Model::Authorization>> AuthorizationService::AuthorizeTokenAsync(
    std::optional<std::string> redirectUrl, std::optional<std::string> code) const {
    detail::RequireNotNull(code, "code");
    // In the body rather than the query, where servers and proxies would log the secret.
    std::string body = "grant_type=authorization_code&response_type=code&client_id=" +
                       FormEncode(ApplicationId.value_or("")) +
                       "&client_secret=" + FormEncode(ApplicationSecret.value_or("")) +
                       "&code=" + FormEncode(*code) +
                       "&redirect_uri=" + FormEncode(redirectUrl.value_or(""));
    // The key must be built as it was for Keep, with an absent client id as empty text. A code
    // from the plain URL has no verifier, and its request leaves the field out.
    if (std::optional<std::string> verifier = detail::VerifierStore::Shared().Take(
            {_apiUrlBase, ApplicationId.value_or(""), *code})) {
        body += "&code_verifier=" + FormEncode(*verifier);
    }
    HttpRequest request{"POST", _apiUrlBase + std::string(AuthorizeTokenUrlBase), std::move(body),
                        "application/x-www-form-urlencoded"};
    DisposeOnExit own{_newClient ? _newClient() : std::make_shared<HttpClient>()};
    // Awaiting here keeps the frame, and with it `own`, alive until the answer is in.
    co_return co_await detail::SendForRecord<Model::Authorization>(own.client, std::move(request),
                                                                   detail::StatusForm::Strict);
}

}  // namespace PlokApi
