// plok: the API client from the command line.

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api_client/errors.h"
#include "api_client/service_host.h"
#include "cli/cli.h"

namespace {

constexpr const char* kUsage =
    R"(usage: plok [--host HOST[:PORT]] [--timeout SECONDS] COMMAND [ARGS]

  timeline user|hot|rising|likes      [--page N] [--per-page N] [--order ORDER]
  timeline channel CHANNEL_ID         [--page N] [--per-page N] [--order ORDER]
  timeline tag TAG                    [--page N] [--per-page N] [--order ORDER]
  timeline explore CATEGORY           [--page N] [--per-page N]
  timeline custom PATH                [--page N] [--per-page N]
  search all|channels|ploks QUERY     [--page N] [--per-page N] [--order ORDER]
  search tags QUERY
  clip get ID
  clip edit ID --title T --channel N --visibility V --tags a,b,c
  clip delete ID
  channel get PERMALINK
  replok PLOK_ID CHANNEL_ID
  auth url --redirect URL [--scope S]...
  auth login [--redirect URL] [--scope S]... [--wait SECONDS]
  decode TYPE [FILE]
  prettify [FILE]

The service host comes from --host, else PLOK_HOST, else 127.0.0.1:8770. The access token comes
from PLOK_TOKEN, else from the token file that `plok auth login` wrote; it is never printed.

Each request must be done within --timeout seconds, else PLOK_TIMEOUT, else 60 (0: no limit);
an answer's body may be at most 64 MiB. PLOK_CA_FILE names a PEM bundle of certificates trusted
for https in addition to the system's. `auth login` needs PLOK_APP_ID and PLOK_APP_SECRET, and
waits at most --wait seconds (300) for the browser's redirect.

Failures print "error: KIND: MESSAGE" on standard error and exit with status 1; a mistake in the
command line exits with status 2.
)";

using Command = std::function<int(PlokCli::Context&)>;

const std::map<std::string, Command>& Commands() {
    static const std::map<std::string, Command> commands{
        {"timeline", PlokCli::RunTimeline}, {"search", PlokCli::RunSearch},
        {"clip", PlokCli::RunClip},         {"channel", PlokCli::RunChannel},
        {"replok", PlokCli::RunReplok},     {"auth", PlokCli::RunAuth},
        {"decode", PlokCli::RunDecode},     {"prettify", PlokCli::RunPrettify},
    };
    return commands;
}

void PrintFailure(std::ostream& err, const PlokApi::PlokException& failure) {
    err << "error: " << PlokApi::KindName(failure.Kind()) << ": " << failure.what();
    if (auto* argument = dynamic_cast<const PlokApi::ArgumentException*>(&failure)) {
        err << " [parameter: " << argument->ParamName() << "]";
    }
    err << '\n';
}

void PrintFailure(std::ostream& err, PlokApi::ErrorKind kind, const std::string& message) {
    err << "error: " << PlokApi::KindName(kind) << ": " << message << '\n';
}

// The value of a global option given as "--name VALUE" or "--name=VALUE" at args[i].
std::optional<std::string> GlobalOption(const std::vector<std::string>& args, std::size_t& i,
                                        const std::string& name) {
    if (args[i] == name) {
        if (i + 1 >= args.size()) throw PlokCli::UsageError{"option " + name + " needs a value"};
        return args[++i];
    }
    if (args[i].rfind(name + "=", 0) == 0) return args[i].substr(name.size() + 1);
    return std::nullopt;
}

int Run(const std::vector<std::string>& args) {
    std::string host;
    if (const char* env = std::getenv("PLOK_HOST"); env != nullptr && *env != '\0') host = env;
    std::optional<std::string> timeout;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (auto value = GlobalOption(args, i, "--host")) {
            host = *value;
        } else if (auto seconds = GlobalOption(args, i, "--timeout")) {
            timeout = *seconds;
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        std::cerr << kUsage;
        return 2;
    }
    auto command = Commands().find(args[i]);
    if (command == Commands().end()) {
        std::cerr << "plok: unknown command '" << args[i] << "'\nTry 'plok --help'.\n";
        return 2;
    }
    if (host.empty()) host = "127.0.0.1:8770";
    std::chrono::milliseconds deadline{};
    if (timeout) deadline = PlokCli::ParseSecondsOption(*timeout, "--timeout");
    PlokCli::Context context{{args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()},
                             host,
                             std::cout,
                             std::cerr,
                             PlokApi::ClientOptionsFromEnvironment()};
    if (timeout) context.clientOptions.deadline = deadline;
    try {
        return command->second(context);
    } catch (const PlokCli::UsageError& usage) {
        std::cerr << "plok " << args[i] << ": " << usage.message << "\nTry 'plok --help'.\n";
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Every failure is one line with its kind; nothing ends the program otherwise.
    try {
        return Run(args);
    } catch (const PlokCli::UsageError& usage) {
        std::cerr << "plok: " << usage.message << "\nTry 'plok --help'.\n";
        return 2;
    } catch (const PlokApi::PlokException& failure) {
        PrintFailure(std::cerr, failure);
    } catch (const std::filesystem::filesystem_error& failure) {
        PrintFailure(std::cerr, PlokApi::ErrorKind::InvalidArgument, failure.what());
    } catch (const std::system_error& failure) {
        // The sign-in listener's own failure (its port in use, say), passed through unchanged.
        PrintFailure(std::cerr, PlokApi::ErrorKind::Transport, failure.what());
    } catch (const std::bad_alloc&) {
        PrintFailure(std::cerr, PlokApi::ErrorKind::Transport, "out of memory");
    } catch (const std::exception& failure) {
        PrintFailure(std::cerr, PlokApi::ErrorKind::InvalidArgument, failure.what());
    }
    return 1;
}
