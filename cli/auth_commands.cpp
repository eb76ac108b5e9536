#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <thread>

#include "api_client/authorization_service.h"
#include "api_client/errors.h"
#include "api_client/localhost_server_code_receiver.h"
#include "async/sync_wait.h"
#include "cli/cli.h"
#include "cli/token.h"
#include "command_line/command_line.h"

namespace PlokCli {

namespace {

// The loopback address the console samples use too.
constexpr const char* kDefaultRedirect = "http://127.0.0.1:8080/";
constexpr std::chrono::milliseconds kDefaultWait = std::chrono::seconds(300);

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

PlokApi::AuthorizationService Service(const Context& context) {
    PlokApi::HttpClientOptions options = context.clientOptions;
    return PlokApi::AuthorizationService(
        Environment("PLOK_APP_ID"), Environment("PLOK_APP_SECRET"), context.host,
        [options] { return std::make_shared<PlokApi::HttpClient>(options); });
}

// What `plok auth url` and `plok auth login` were given.
struct AuthArguments {
    CLI::Option* redirect = nullptr;
    std::vector<std::string> scopes;
    std::optional<std::chrono::milliseconds> wait;
};

int Url(Context& context, const AuthArguments& args) {
    context.out << Service(context).AuthorizationCodeUrlAsync(Given(args.redirect), args.scopes)
                << '\n';
    return 0;
}

// Waits for the browser no longer than the limit: the receiver is cancelled then, which closes
// its listener. (The authorisation flow itself hands the receiver no cancellation.)
class WaitLimitedReceiver : public PlokApi::ICodeReceiver {
public:
    WaitLimitedReceiver(std::shared_ptr<PlokApi::ICodeReceiver> receiver, std::stop_token limit)
        : _receiver(std::move(receiver)), _limit(std::move(limit)) {}

    const std::optional<std::string>& RedirectUri() const override {
        return _receiver->RedirectUri();
    }
    Async::Task<std::optional<std::string>> ReceiveCodeAsync(std::optional<std::string> url,
                                                             std::stop_token) override {
        return _receiver->ReceiveCodeAsync(std::move(url), _limit);
    }

private:
    std::shared_ptr<PlokApi::ICodeReceiver> _receiver;
    std::stop_token _limit;
};

// Requests stop on `source` once `limit` has passed, unless destroyed before.
class Alarm {
public:
    Alarm(std::stop_source source, std::chrono::milliseconds limit)
        : _thread([source, limit](std::stop_token cancelled) mutable {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              if (!wake.wait_for(lock, cancelled, limit, [] { return false; })) {
                  if (!cancelled.stop_requested()) source.request_stop();
              }
          }) {}

private:
    std::jthread _thread;
};

std::string SecondsText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// The token goes to the token file only: never to the terminal, where it would stay in the
// scroll-back and in logs of the session.
int Login(Context& context, const AuthArguments& args) {
    const std::string redirect = Given(args.redirect).value_or(kDefaultRedirect);
    const std::vector<std::string>& scopes = args.scopes;
    const std::chrono::milliseconds wait = args.wait.value_or(kDefaultWait);
    // Before any browser opens: a sign-in without the application's identity can only fail.
    const bool noId = Environment("PLOK_APP_ID").value_or("").empty();
    const bool noSecret = Environment("PLOK_APP_SECRET").value_or("").empty();
    if (noId) {
        throw PlokApi::MissingArgumentException(
            "PLOK_APP_ID",
            std::string(noSecret ? "PLOK_APP_ID and PLOK_APP_SECRET are" : "PLOK_APP_ID is") +
                " not set: the sign-in needs the application's id and secret "
                "that the Plok service issued");
    }
    PlokApi::AuthorizationService service = Service(context);
    std::stop_source limit;
    auto receiver = std::make_shared<WaitLimitedReceiver>(
        std::make_shared<PlokApi::LocalhostServerCodeReceiver>(redirect), limit.get_token());
    context.err << "Waiting for the browser's redirect to " << redirect << " (at most "
                << SecondsText(wait) << ") ...\n";
    std::optional<std::string> code;
    try {
        Alarm alarm(limit, wait);
        code = Async::SyncWait(service.AuthorizeCodeWithReceiverAsync(receiver, scopes));
    } catch (const PlokApi::CancelledException&) {
        throw PlokApi::CancelledException("no redirect from the browser within " +
                                          SecondsText(wait) + " (--wait)");
    }
    if (!code) {
        throw PlokApi::CancelledException(
            "the sign-in was refused in the browser: no code came back");
    }
    std::shared_ptr<PlokApi::Model::Authorization> authorization =
        Async::SyncWait(service.AuthorizeTokenAsync(redirect, code));
    if (!authorization || !authorization->AccessToken || authorization->AccessToken->empty()) {
        throw PlokApi::DecodeException("the service answered the code with no access token", "");
    }
    StoreAccessToken(*authorization->AccessToken);
    context.out << "Signed in; the access token is stored in " << TokenFilePath().string() << '\n';
    return 0;
}

}  // namespace

void AddAuthCommands(CLI::App& plok, Runner& chosen) {
    CLI::App* auth = plok.add_subcommand("auth", "sign in");
    auth->require_subcommand(1);
    using Action = int (*)(Context&, const AuthArguments&);
    const std::pair<const char*, Action> actions[] = {{"url", Url}, {"login", Login}};
    for (const auto& [name, action] : actions) {
        CLI::App* command = auth->add_subcommand(name);
        auto args = std::make_shared<AuthArguments>();
        args->redirect = command->add_option("--redirect", "the loopback URL of the redirect");
        command->add_option("--scope", args->scopes, "a scope to ask for; repeatable");
        if (action == Login) {
            AddSecondsOption(*command, "--wait", args->wait,
                             "how long to wait for the browser's redirect (300)");
        }
        command->callback([&chosen, args, action = action] {
            chosen = [args, action](Context& context) { return action(context, *args); };
        });
    }
}

}  // namespace PlokCli
