#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/code_receiver.h"
#include "api_client/http_client.h"
#include "api_client/model/authorization.h"
#include "api_client/service_host.h"
#include "async/task.h"

namespace PlokApi {

// Scope names are passed on as given; an absent sequence counts as an empty one.
using Scopes = std::optional<std::vector<std::string>>;

// The OAuth 2.0 authorisation-code grant of the Plok service.
class IAuthorizationService {
public:
    virtual ~IAuthorizationService() = default;

    // The authorisation page's URL. Synchronous despite its name: throws
    // MissingArgumentException ("redirectUrl can't be null") at the call.
    virtual std::string AuthorizationCodeUrlAsync(std::optional<std::string> redirectUrl,
                                                  Scopes scopes) const = 0;
    // Has `receiver` show the authorisation page and wait for the redirect; completes with the
    // code it gives, absent or not. Resumes in the caller's context.
    virtual Async::Task<std::optional<std::string>> AuthorizeCodeWithReceiverAsync(
        std::shared_ptr<ICodeReceiver> receiver, Scopes scopes) const = 0;
    // Trades `code` for a token. Resumes in the caller's context.
    virtual Async::Task<std::shared_ptr<Model::Authorization>> AuthorizeTokenAsync(
        std::optional<std::string> redirectUrl, std::optional<std::string> code) const = 0;
};

// The Plok service's authorisation: builds the authorisation URL, hands the browser step to a
// code receiver, trades the code for a token. Codes obtained through a receiver are bound to the
// program by PKCE (S256): the code's verifier is kept, for the service root and client id it was
// obtained for, until the code is traded through any AuthorizationService of the process (at most
// 256 codes, each for 10 minutes). Operations may overlap; the tasks may outlive the service.
class AuthorizationService : public IAuthorizationService {
public:
    static constexpr std::string_view AuthorizeCodeUrlBase = "/oauth/authorize";
    static constexpr std::string_view AuthorizeTokenUrlBase = "/oauth/token";

    struct Scope {
        static constexpr std::string_view LoggedIn = "logged_in";
        static constexpr std::string_view Create = "create";
        static constexpr std::string_view Like = "like";
        static constexpr std::string_view Replok = "replok";
        static constexpr std::string_view Follow = "follow";
        static constexpr std::string_view ChannelEdit = "channel_edit";
    };

    // Makes the HTTP client of one token exchange; it is disposed when the exchange ends.
    using HttpClientFactory = std::function<std::shared_ptr<HttpClient>()>;

    // Tests neither text. `newClient` replaces the plain `std::make_shared<HttpClient>()`.
    AuthorizationService(std::optional<std::string> appId, std::optional<std::string> appSecret,
                         std::string_view host = DefaultServiceHost(),
                         HttpClientFactory newClient = {});

    std::optional<std::string> ApplicationId;
    std::optional<std::string> ApplicationSecret;  // sent only in the token exchange's body

    // The service root of the host given at construction: scheme and host, no path.
    const std::string& ApiUrlBase() const { return _apiUrlBase; }

    // ApiUrlBase + "/oauth/authorize?response_type=code&client_id=ID&redirect_uri=URI&scope=S",
    // the values percent-encoded, the scope names joined with "+".
    std::string AuthorizationCodeUrlAsync(std::optional<std::string> redirectUrl,
                                          Scopes scopes = std::nullopt) const override;

    // Hands the receiver ApiUrlBase + "/oauth/authorize?response_type=code&client_id=ID&scope=S"
    // followed by "&code_challenge=C&code_challenge_method=S256", and waits for it without
    // cancellation. An absent receiver fails with MissingArgumentException ("receiver can't be
    // null"); the receiver's failures pass through unchanged.
    Async::Task<std::optional<std::string>> AuthorizeCodeWithReceiverAsync(
        std::shared_ptr<ICodeReceiver> receiver, Scopes scopes = std::nullopt) const override;

    // POSTs ApiUrlBase + "/oauth/token" on an HTTP client of its own, the parameters (client
    // secret and code among them, plus the code's PKCE verifier when one is kept for it)
    // as an application/x-www-form-urlencoded body. Strict status form; an empty answer gives no
    // record. An absent code fails with MissingArgumentException ("code can't be null") and
    // sends nothing; an absent redirect URL is sent as empty text.
    Async::Task<std::shared_ptr<Model::Authorization>> AuthorizeTokenAsync(
        std::optional<std::string> redirectUrl, std::optional<std::string> code) const override;

private:
    std::string _apiUrlBase;
    HttpClientFactory _newClient;
};

}  // namespace PlokApi
