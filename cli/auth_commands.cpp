#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include "api_client/authorization_service.h"
#include "api_client/localhost_server_code_receiver.h"
#include "async/sync_wait.h"
#include "cli/cli.h"
#include "cli/token.h"

namespace PlokCli {

namespace {

// The loopback address the console samples use too.
constexpr const char* kDefaultRedirect = "http://127.0.0.1:8080/";

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

PlokApi::AuthorizationService Service(const Context& context) {
    return PlokApi::AuthorizationService(Environment("PLOK_APP_ID"), Environment("PLOK_APP_SECRET"),
                                         context.host);
}

int Url(Context& context, const Arguments& args) {
    args.ExpectPositional(1, 1);
    std::vector<std::string> scopes = args.Options("--scope");
    context.out << Service(context).AuthorizationCodeUrlAsync(args.Option("--redirect"), scopes)
                << '\n';
    return 0;
}

// The token goes to the token file only: never to the terminal, where it would stay in the
// scroll-back and in logs of the session.
int Login(Context& context, const Arguments& args) {
    args.ExpectPositional(1, 1);
    const std::string redirect = args.Option("--redirect").value_or(kDefaultRedirect);
    std::vector<std::string> scopes = args.Options("--scope");
    PlokApi::AuthorizationService service = Service(context);
    auto receiver = std::make_shared<PlokApi::LocalhostServerCodeReceiver>(redirect);
    context.err << "Waiting for the browser's redirect to " << redirect << " ...\n";
    std::optional<std::string> code =
        Async::SyncWait(service.AuthorizeCodeWithReceiverAsync(receiver, scopes));
    if (!code) throw std::runtime_error("the authorisation was refused: no code came back");
    std::shared_ptr<PlokApi::Model::Authorization> authorization =
        Async::SyncWait(service.AuthorizeTokenAsync(redirect, code));
    if (!authorization || !authorization->AccessToken || authorization->AccessToken->empty()) {
        throw std::runtime_error("the service answered the code with no access token");
    }
    StoreAccessToken(*authorization->AccessToken);
    context.out << "Signed in; the access token is stored in " << TokenFilePath().string() << '\n';
    return 0;
}

}  // namespace

int RunAuth(Context& context) {
    Arguments args(context.args, {"--redirect", "--scope"});
    if (args.Positional().empty()) throw UsageError{"auth url or auth login?"};
    const std::string& action = args.Positional()[0];
    if (action == "url") return Url(context, args);
    if (action == "login") return Login(context, args);
    throw UsageError{"unknown auth command '" + action + "'"};
}

}  // namespace PlokCli
