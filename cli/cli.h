#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "api_client/errors.h"
#include "api_client/http_client.h"

namespace PlokCli {

// How records print: --output.
enum class OutputMode { Json, Table, Ids };

// What every command gets: the global settings.
struct Context {
    std::string host;  // --host, else PLOK_HOST, else the sample service's default address
    std::ostream& out;
    std::ostream& err;
    // PLOK_CA_FILE, and the deadline of --timeout, else PLOK_TIMEOUT, else the client's own.
    PlokApi::HttpClientOptions clientOptions;
    OutputMode output = OutputMode::Json;
    // Columns of the terminal that standard output goes to, for --output table.
    int width = 80;
};

// What the command line chose, run once the whole line has been parsed and the global settings
// are known.
using Runner = std::function<int(Context&)>;

// plok's command line: CLI11's tree of commands, and what help, the manual and the shell
// completions say about its arguments beyond what CLI11 keeps. Each Add…Commands registers its
// commands under `app`; the one that is given sets `chosen`, with its arguments bound.
struct Commands {
    Commands();
    Commands(const Commands&) = delete;
    Commands& operator=(const Commands&) = delete;

    CLI::App app;
    Runner chosen;

    // The values the service knows for an option or argument (ORDER, CATEGORY, --visibility);
    // others are sent as given unless the option is in `closed`.
    std::map<const CLI::Option*, std::vector<std::string>> known;
    std::set<const CLI::Option*> closed;  // only the known values are taken
    std::set<const CLI::Option*> files;   // names a file
    // Needed by the operation, which refuses the command without it: shown as required, though
    // the parser takes the line without it.
    std::set<const CLI::Option*> needed;
    std::set<const CLI::App*> records;  // prints a record, as --output has it

    // The global options.
    CLI::Option* host = nullptr;
    std::optional<std::chrono::milliseconds> timeout;
    OutputMode output = OutputMode::Json;
    std::vector<std::string> helpTopic;  // plok help COMMAND...

    // Records `values` as the known values of `option` and returns it.
    CLI::Option* Known(CLI::Option* option, std::vector<std::string> values,
                       bool onlyThese = false);
    CLI::Option* File(CLI::Option* option);
    CLI::Option* Needed(CLI::Option* option);
    CLI::App* PrintsRecords(CLI::App* command);
};

// plok's command table, ready to parse `args` (the program's name first). Only the command
// that the line names is built, so that a command pays for no other's table; the whole table
// for the program's own help, for `help`, and for a line that names no command it knows. With
// no `args`, the whole table.
std::unique_ptr<Commands> MakeCommands(std::span<const char* const> args = {});

void AddTimelineCommands(Commands& commands);
void AddSectionCommands(Commands& commands);  // search, clip, channel, replok
void AddAuthCommands(Commands& commands);
void AddJsonCommands(Commands& commands);  // decode, prettify

// The option's value when it was given (also as ''), else nothing.
std::optional<std::string> Given(const CLI::Option* option);

// A number of seconds (--timeout, --wait) as PlokApi reads them; a usage error for anything else.
CLI::Option* AddSecondsOption(CLI::App& app, const std::string& name,
                              std::optional<std::chrono::milliseconds>& into,
                              const std::string& help);

// The whole of standard input, or of FILE.
std::string ReadInput(const std::optional<std::string>& file);

// A failure as plok reports it: "error: KIND: MESSAGE" and exit status 1. For what the library's
// failure kinds name but the library does not throw itself (an answer's status where the
// operation gives no record; the system's reason for a file that cannot be read or written).
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(PlokApi::ErrorKind kind, const std::string& message)
        : std::runtime_error(message), _kind(kind) {}
    PlokApi::ErrorKind Kind() const noexcept { return _kind; }

private:
    PlokApi::ErrorKind _kind;
};

// A mistake in the command line that shows only once it is parsed whole (an --output that the
// command cannot print): reported as the parser's own, with exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace PlokCli
