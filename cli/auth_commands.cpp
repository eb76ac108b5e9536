/*
 * Registers the sign-in commands and runs them. AddAuthCommands ties each command to one function
 * through a shared AuthArguments: parsing fills that object and sets the chosen runner, which
 * later calls the function with the Context. Login waits for the browser's code under a time
 * limit, exchanges the code for a token and stores it, in that order, since each step needs the
 * result of the one before. Status and Logout build no service; they work from the token file and
 * PLOK_TOKEN.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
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
#include "cli/network.h"
#include "cli/output.h"
#include "cli/token.h"
#include "command_line/command_line.h"

namespace PlokCli {

namespace {

using PlokApi::AuthorizationService;

// The loopback address the console samples use too.
constexpr const char* kDefaultRedirect = "http://127.0.0.1:8080/";
// The help text of --wait states this number as well, so the two change together.
constexpr std::chrono::milliseconds kDefaultWait = std::chrono::seconds(300);

// An unset variable gives nullopt and one set to nothing gives an empty string; callers that treat
// both alike add value_or("").
std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Before anything else: an address or a sign-in without the application's identity can only
// fail.
void RequireApplicationId() {
    const bool noId = Environment("PLOK_APP_ID").value_or("").empty();
    const bool noSecret = Environment("PLOK_APP_SECRET").value_or("").empty();
    // Only a missing id throws. A missing secret alone passes here; it just changes the message
    // when the id is missing too.
    if (noId) {
        throw PlokApi::MissingArgumentException(
            "PLOK_APP_ID",
            std::string(noSecret ? "PLOK_APP_ID and PLOK_APP_SECRET are" : "PLOK_APP_ID is") +
                " not set: the sign-in needs the application's id and secret "
                "that the Plok service issued");
    }
}

// The service's answers to the token exchange are watched like every other request's.
AuthorizationService Service(const Context& context, std::shared_ptr<AnswerWatch> watch) {
    // The factory lambda keeps its own copy of the options and a share of `watch`, so it does not
    // refer to `context` when the service asks for a client later.
    PlokApi::HttpClientOptions options = context.clientOptions;
    return AuthorizationService(Environment("PLOK_APP_ID"), Environment("PLOK_APP_SECRET"),
                                context.host, [options, watch] {
                                    auto client = std::make_shared<PlokApi::HttpClient>(options);
                                    watch->Watch(*client);
                                    return client;
                                });
}

// What `plok auth url` and `plok auth login` were given.
struct AuthArguments {
    // Stays null for status and logout, which have no --redirect. Given dereferences its argument,
    // so only Url and Login may pass this to it.
    CLI::Option* redirect = nullptr;
    std::vector<std::string> scopes;
    // Empty when --wait was not given; Login then takes kDefaultWait.
    std::optional<std::chrono::milliseconds> wait;
    bool noBrowser = false;
};

int Url(Context& context, const AuthArguments& args) {
    RequireApplicationId();
    context.out << Service(context, std::make_shared<AnswerWatch>())
                       .AuthorizationCodeUrlAsync(Given(args.redirect), args.scopes)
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
        // The caller's stop token is dropped and _limit passed on instead, so this wait is
        // cancelled through the stop source behind _limit, which in Login is the one that Alarm
        // stops.
        return _receiver->ReceiveCodeAsync(std::move(url), _limit);
    }

private:
    std::shared_ptr<PlokApi::ICodeReceiver> _receiver;
    std::stop_token _limit;
};

// Requests stop on `source` once `limit` has passed, unless destroyed before.
class Alarm {
public:
    // The thread holds a copy of the stop source that shares its state with the caller's, and
    // `mutable` lets it call the non-const request_stop. A limit of 0 requests the stop at once.
    Alarm(std::stop_source source, std::chrono::milliseconds limit)
        : _thread([source, limit](std::stop_token cancelled) mutable {
              std::mutex mutex;
              // Nothing notifies this: the wait ends at the limit or through the jthread's stop
              // token. std::condition_variable has no wait that takes a stop token, hence the _any
              // kind.
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              // The predicate is constantly false, so a spurious wake-up goes back to waiting and
              // wait_for returns false both at the limit and on cancellation. The test of
              // `cancelled` tells the two apart.
              if (!wake.wait_for(lock, cancelled, limit, [] { return false; })) {
                  if (!cancelled.stop_requested()) source.request_stop();
              }
          }) {}

private:
    // Its destructor requests a stop and joins, which wakes the wait early: destroying an Alarm
    // does not last until the limit.
    std::jthread _thread;
};

std::string SecondsText(std::chrono::milliseconds limit) {
    // 300000 ms reads "300 s", but 1500 ms stays "1500 ms", as the division would lose the half
    // second.
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// "1 h 5 min", "3 min", "40 s": how long, as a person reads it.
std::string DurationText(std::chrono::seconds span) {
    const std::int64_t s = span.count();
    // Integer division rounds each unit down: 119 s reads "1 min", and 3900 s gives 3900 / 3600 =
    // 1 h and 300 / 60 = 5 min.
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min";
    if (s < 86400) {
        std::string text = std::to_string(s / 3600) + " h";
        // Less than a minute over the hour is left out: 3659 s reads "1 h", not "1 h 0 min".
        return s % 3600 >= 60 ? text + " " + std::to_string(s % 3600 / 60) + " min" : text;
    }
    return std::to_string(s / 86400) + " d";
}

std::string UtcText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

// The token goes to the token file only: never to the terminal, where it would stay in the
// scroll-back and in logs of the session.
int Login(Context& context, const AuthArguments& args) {
    // One value serves the receiver, the message and the token exchange, so that all three name
    // the same address.
    const std::string redirect = Given(args.redirect).value_or(kDefaultRedirect);
    const std::chrono::milliseconds wait = args.wait.value_or(kDefaultWait);
    RequireApplicationId();
    auto watch = std::make_shared<AnswerWatch>();
    AuthorizationService service = Service(context, watch);
    std::ostream& err = context.err;
    // The address comes first, so that it can be opened by hand wherever no browser starts (no
    // desktop, a remote shell); the browser's own chatter goes nowhere near the terminal.
    const bool browser = !args.noBrowser;
    // `err` is captured by reference and belongs to the context, which outlives the receiver. The
    // flush puts the address out before the browser is started.
    auto show = [&err, browser, redirect, wait](const std::string& url) {
        err << "Open this address in a browser: " << Printable(url) << "\n"
            << "Waiting for its redirect to " << redirect << " (at most " << SecondsText(wait)
            << ") ...\n"
            << std::flush;
        if (browser) PlokApi::LocalhostServerCodeReceiver::OpenInDesktopBrowser(url);
    };
    std::stop_source limit;
    auto receiver = std::make_shared<WaitLimitedReceiver>(
        std::make_shared<PlokApi::LocalhostServerCodeReceiver>(redirect, show), limit.get_token());
    std::optional<std::string> code;
    try {
        // The alarm lives only inside this try block. It is gone before the token exchange below,
        // which --wait therefore does not limit.
        Alarm alarm(limit, wait);
        code = Async::SyncWait(service.AuthorizeCodeWithReceiverAsync(receiver, args.scopes));
    } catch (const PlokApi::CancelledException&) {
        // Replaces the receiver's message with one that names the limit, by default "within 300 s
        // (--wait)".
        throw PlokApi::CancelledException("no redirect from the browser within " +
                                          SecondsText(wait) + " (--wait)");
    }
    // The receiver finished but brought no code, unlike the time limit, which arrives as an
    // exception above.
    if (!code) {
        throw PlokApi::CancelledException(
            "the sign-in was refused in the browser: no code came back");
    }
    std::shared_ptr<PlokApi::Model::Authorization> authorization;
    try {
        authorization = Async::SyncWait(service.AuthorizeTokenAsync(redirect, code));
    } catch (const PlokApi::HttpStatusException& failure) {
        // The watch has followed the client's answers, so the failure is reported through it. Were
        // Fail to return, `authorization` would still be null and the next check would throw.
        watch->Fail(failure);
    }
    // No record, no field and an empty field all count as no token. This must come before the
    // dereference below and before anything replaces a stored token.
    if (!authorization || !authorization->AccessToken || authorization->AccessToken->empty()) {
        throw PlokApi::DecodeException("the service answered the code with no access token", "");
    }
    StoredToken stored{*authorization->AccessToken, authorization->Scope.value_or(""),
                       std::chrono::system_clock::now(), std::nullopt};
    if (authorization->Expires) {
        const std::optional<std::int64_t> seconds =
            CommandLine::ParseDecimal<std::int64_t>(*authorization->Expires);
        // The lifetime is optional: text that is no decimal number, or a negative one, leaves
        // expiresIn empty and the token is stored all the same. "3600" becomes one hour.
        if (seconds && *seconds >= 0) stored.expiresIn = std::chrono::seconds(*seconds);
    }
    StoreAccessToken(stored);
    context.out << "Signed in; the access token is stored in " << TokenFilePath().string() << '\n';
    return 0;
}

// Signed in or not, and what is known of the token; never the token itself.
int Status(Context& context, const AuthArguments&) {
    const std::filesystem::path path = TokenFilePath();
    // The variable is looked at first and, unless empty, settles the answer; the file's existence
    // then only adds a remark.
    if (Environment("PLOK_TOKEN").value_or("") != "") {
        context.out << "Signed in with the token in PLOK_TOKEN (its scope and age are not known"
                    << (std::filesystem::exists(path)
                            ? "; the token file " + path.string() + " is not used while it is set"
                            : std::string())
                    << ").\n";
        return 0;
    }
    std::optional<StoredToken> stored = ReadTokenFile();
    if (!stored || stored->token.empty()) {
        context.out << "Not signed in: no token in " << path.string()
                    << " and none in PLOK_TOKEN (plok auth login signs in).\n";
        return 1;
    }
    context.out << "Signed in with the token in " << path.string() << ".\n";
    context.out << "scope: "
                << (stored->scope.empty() ? std::string("(none given)") : Printable(stored->scope))
                << '\n';
    // Expiry is counted from the time of storing, so without that time neither line can be
    // printed.
    if (stored->stored) {
        const auto now = std::chrono::system_clock::now();
        // Negative when the stored time lies after the present clock, for instance once the clock
        // was set back; it then prints as "ahead".
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *stored->stored);
        context.out << "stored: " << UtcText(*stored->stored) << " ("
                    << (age.count() >= 0 ? DurationText(age) + " ago" : std::string("ahead"))
                    << ")\n";
        if (stored->expiresIn) {
            // With a lifetime of 3600 s, an age of 600 s leaves 3000 s, "in 50 min"; an age of
            // 4000 s leaves -400 s, "expired 6 min ago". Exactly 0 counts as expired.
            const auto left = *stored->expiresIn - age;
            context.out << "expires: "
                        << (left.count() > 0 ? "in " + DurationText(left)
                                             : "expired " + DurationText(-left) + " ago")
                        << '\n';
        }
    }
    return 0;
}

int Logout(Context& context, const AuthArguments&) {
    const std::filesystem::path path = TokenFilePath();
    // A missing file is no failure: both branches end with status 0, so signing out twice is fine.
    if (RemoveTokenFile()) {
        context.out << "Signed out: " << path.string() << " is removed.\n";
    } else {
        context.out << "Not signed in: there is no " << path.string() << ".\n";
    }
    // Removing the file cannot unset a variable of the calling shell, so the user is told that it
    // still applies.
    if (Environment("PLOK_TOKEN").value_or("") != "") {
        context.out << "PLOK_TOKEN is still set: plok goes on using it in this environment.\n";
    }
    return 0;
}

}  // namespace

void AddAuthCommands(Commands& commands) {
    CLI::App* auth = commands.app.add_subcommand(
        "auth", "Sign in through the browser, and what is stored of the sign-in.");
    auth->require_subcommand(1);
    using Action = int (*)(Context&, const AuthArguments&);
    struct Entry {
        const char* name;
        const char* description;
        Action action;
    };
    const Entry entries[] = {
        {"url", "Print the authorisation page's address for the application in PLOK_APP_ID.", Url},
        {"login",
         "Sign in: open the authorisation page in a browser, take its redirect on a loopback "
         "address and store the token.",
         Login},
        {"status", "Whether a token is stored, with its scope and age (never the token).", Status},
        {"logout", "Remove the token file.", Logout},
    };
    const std::vector<std::string> scopes = {std::string(AuthorizationService::Scope::LoggedIn),
                                             std::string(AuthorizationService::Scope::Create),
                                             std::string(AuthorizationService::Scope::Like),
                                             std::string(AuthorizationService::Scope::Replok),
                                             std::string(AuthorizationService::Scope::Follow),
                                             std::string(AuthorizationService::Scope::ChannelEdit)};
    for (const Entry& entry : entries) {
        CLI::App* command = auth->add_subcommand(entry.name, entry.description);
        // The parser keeps references into this object, and the callback and the runner each hold
        // a share of it, so it lives from parsing until the command has run. Each command gets its
        // own.
        auto args = std::make_shared<AuthArguments>();
        if (entry.action == Url || entry.action == Login) {
            // No variable is bound, only the option is kept, so that Given can tell an absent
            // --redirect from one given as ''.
            args->redirect =
                command->add_option("--redirect")
                    ->description(entry.action == Url
                                      ? "the loopback URL that the service redirects the browser to"
                                      : std::string("the loopback URL to take the redirect on (") +
                                            kDefaultRedirect + ")");
            args->redirect->type_name("URL");
            if (entry.action == Url) args->redirect->required();
            // Known is called without onlyThese, so these scopes are listed in help but others are
            // still accepted.
            commands.Known(
                command->add_option("--scope", args->scopes, "a scope to ask for")->type_name("S"),
                scopes);
        }
        if (entry.action == Login) {
            AddSecondsOption(*command, "--wait", args->wait,
                             "how long to wait for the browser's redirect (300)");
            command->add_flag("--no-browser", args->noBrowser,
                              "only print the address, open no browser");
            command->footer(
                "Needs PLOK_APP_ID and PLOK_APP_SECRET, the application's id and secret. The "
                "address to open goes to standard error first; then the browser starts "
                "(xdg-open), unless --no-browser. The token goes to the token file "
                "($XDG_CONFIG_HOME/plok/token, else ~/.config/plok/token, mode 0600), never to "
                "the terminal.");
        }
        if (entry.action == Url) command->footer("Needs PLOK_APP_ID, the application's id.");
        if (entry.action == Status) {
            command->footer("Exits with status 1 when no token is stored.");
        }
        command->callback([&commands, args, action = entry.action] {
            // Parsing only records the choice, because the Context does not exist yet. `commands`
            // is held by reference and must stay in place until the callback has run.
            commands.chosen = [args, action](Context& context) { return action(context, *args); };
        });
    }
}

}  // namespace PlokCli
