// plok: the API client from the command line.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "api_client/errors.h"
#include "api_client/service_host.h"
#include "cli/cli.h"
#include "cli/help.h"
#include "cli/output.h"
#include "command_line/command_line.h"

namespace {

// Messages may carry the service's text: made safe for the terminal whatever their source.
void PrintFailure(std::ostream& err, PlokApi::ErrorKind kind, const std::string& message,
                  const std::string& parameter = "") {
    err << "error: " << PlokApi::KindName(kind) << ": " << PlokCli::Printable(message);
    if (!parameter.empty()) err << " [parameter: " << PlokCli::Printable(parameter) << "]";
    err << '\n';
}

void PrintFailure(std::ostream& err, const PlokApi::PlokException& failure) {
    const auto* argument = dynamic_cast<const PlokApi::ArgumentException*>(&failure);
    PrintFailure(err, failure.Kind(), failure.what(), argument ? argument->ParamName() : "");
}

int Run(int argc, char** argv, PlokCli::Commands& commands) {
    if (argc <= 1) {
        std::cerr << PlokCli::Help(commands, commands.app);
        return 2;
    }
    auto help = [&commands](const CLI::App& command) { return PlokCli::Help(commands, command); };
    if (auto status = CommandLine::Parse(commands.app, argc, argv, help)) return *status;

    std::string hostName;
    if (auto given = PlokCli::Given(commands.host)) {
        hostName = *given;
    } else if (const char* env = std::getenv("PLOK_HOST"); env != nullptr) {
        hostName = env;
    }
    if (hostName.empty()) hostName = std::string(PlokApi::DefaultHost);
    PlokCli::Context context{hostName, std::cout, std::cerr,
                             PlokApi::ClientOptionsFromEnvironment()};
    if (commands.timeout) context.clientOptions.deadline = *commands.timeout;
    context.output = commands.output;
    if (context.output == PlokCli::OutputMode::Table) context.width = PlokCli::TerminalWidth();
    return commands.chosen(context);
}

// Every failure is one line with its kind; nothing ends the program otherwise.
int RunCommand(int argc, char** argv, std::unique_ptr<PlokCli::Commands>& commands) {
    try {
        commands = PlokCli::MakeCommands(
            std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
        return Run(argc, argv, *commands);
    } catch (const PlokCli::UsageError& mistake) {
        std::cerr << "plok: " << mistake.what() << "\nTry 'plok --help'.\n";
        return 2;
    } catch (const PlokCli::CommandFailure& failure) {
        PrintFailure(std::cerr, failure.Kind(), failure.what());
    } catch (const PlokApi::PlokException& failure) {
        PrintFailure(std::cerr, failure);
    } catch (const std::filesystem::filesystem_error& failure) {
        PrintFailure(std::cerr, PlokApi::ErrorKind::Transport, failure.what());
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

}  // namespace

int main(int argc, char** argv) {
    // Kept to the end: see below.
    std::unique_ptr<PlokCli::Commands> commands;
    int status = RunCommand(argc, argv, commands);
    // What was printed must have arrived: a full disk is a failure, not a success.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << "error: transport: cannot write standard output: " << std::strerror(errno)
                  << '\n';
        status = 1;
    }
    std::cerr.flush();
    std::fflush(stderr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The command is done once its output is out: the process ends without taking apart what
    // it built (the command table, the libraries' tables) piece by piece, as one request through
    // plok is meant to cost little more than curl's. Sanitised builds end as usual, so that the
    // leak check runs.
    std::_Exit(status);
#endif
    return status;
}
