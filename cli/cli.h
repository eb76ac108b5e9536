#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "api_client/http_client.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace PlokCli {

// What every command gets: the global settings.
struct Context {
    std::string host;  // --host, else PLOK_HOST, else the sample service's default address
    std::ostream& out;
    std::ostream& err;
    // PLOK_CA_FILE, and the deadline of --timeout, else PLOK_TIMEOUT, else the client's own.
    PlokApi::HttpClientOptions clientOptions;
};

// What the command line chose, run once the whole line has been parsed and the global settings
// are known. Each Add…Commands registers its commands under `plok`; the one that is given sets
// `chosen`, with its arguments bound.
using Runner = std::function<int(Context&)>;

void AddTimelineCommands(CLI::App& plok, Runner& chosen);
void AddSectionCommands(CLI::App& plok, Runner& chosen);  // search, clip, channel, replok
void AddAuthCommands(CLI::App& plok, Runner& chosen);
void AddJsonCommands(CLI::App& plok, Runner& chosen);  // decode, prettify

// The option's value when it was given (also as ''), else nothing.
std::optional<std::string> Given(const CLI::Option* option);

// A number of seconds (--timeout, --wait) as PlokApi reads them; a usage error for anything else.
CLI::Option* AddSecondsOption(CLI::App& app, const std::string& name,
                              std::optional<std::chrono::milliseconds>& into,
                              const std::string& help);

// The whole of standard input, or of FILE.
std::string ReadInput(const std::optional<std::string>& file);

}  // namespace PlokCli
