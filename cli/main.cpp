// plok: the API client from the command line.

#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "api_client/errors.h"
#include "cli/cli.h"

namespace {

constexpr const char* kUsage = R"(usage: plok [--host HOST[:PORT]] COMMAND [ARGS]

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
  auth login [--redirect URL] [--scope S]...
  decode TYPE [FILE]
  prettify [FILE]

The service host comes from --host, else PLOK_HOST, else 127.0.0.1:8770. The access token comes
from PLOK_TOKEN, else from the token file that `plok auth login` wrote; it is never printed.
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string host;
    if (const char* env = std::getenv("PLOK_HOST"); env != nullptr && *env != '\0') host = env;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (args[i] == "--host" && i + 1 < args.size()) {
            host = args[++i];
        } else if (args[i].rfind("--host=", 0) == 0) {
            host = args[i].substr(7);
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
    PlokCli::Context context{{args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()},
                             host,
                             std::cout,
                             std::cerr};
    try {
        return command->second(context);
    } catch (const PlokCli::UsageError& usage) {
        std::cerr << "plok " << args[i] << ": " << usage.message << "\nTry 'plok --help'.\n";
        return 2;
    } catch (const PlokApi::PlokException& failure) {
        PrintFailure(std::cerr, failure);
        return 1;
    } catch (const std::exception& failure) {
        std::cerr << "plok: " << failure.what() << '\n';
        return 1;
    }
}
