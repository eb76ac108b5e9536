// plok: the API client from the command line.

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "api_client/errors.h"
#include "api_client/service_host.h"
#include "cli/cli.h"
#include "command_line/command_line.h"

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

int Run(int argc, char** argv) {
    if (argc <= 1) {
        std::cerr << kUsage;
        return 2;
    }
    CLI::App plok("the API client from the command line", "plok");
    // An option given twice: the last one wins.
    plok.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // One command and, below it, one kind; being required at each level also keeps a
    // positional argument that happens to be a command's name ("plok search all clip") a value.
    plok.require_subcommand(1);
    CLI::Option* host = plok.add_option("--host", "the service host");
    host->type_name("HOST[:PORT]");
    std::optional<std::chrono::milliseconds> timeout;
    PlokCli::AddSecondsOption(plok, "--timeout", timeout, "the deadline of each request");
    PlokCli::Runner chosen;
    PlokCli::AddTimelineCommands(plok, chosen);
    PlokCli::AddSectionCommands(plok, chosen);
    PlokCli::AddAuthCommands(plok, chosen);
    PlokCli::AddJsonCommands(plok, chosen);
    if (auto status = CommandLine::Parse(plok, argc, argv, kUsage)) return *status;

    std::string hostName;
    if (auto given = PlokCli::Given(host)) {
        hostName = *given;
    } else if (const char* env = std::getenv("PLOK_HOST"); env != nullptr) {
        hostName = env;
    }
    if (hostName.empty()) hostName = std::string(PlokApi::DefaultHost);
    PlokCli::Context context{hostName, std::cout, std::cerr,
                             PlokApi::ClientOptionsFromEnvironment()};
    if (timeout) context.clientOptions.deadline = *timeout;
    return chosen(context);
}

}  // namespace

int main(int argc, char** argv) {
    // Every failure is one line with its kind; nothing ends the program otherwise.
    try {
        return Run(argc, argv);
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
