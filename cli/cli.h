#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "api_client/http_client.h"

namespace PlokCli {

// What every subcommand gets: the arguments after its name and the global settings.
struct Context {
    std::vector<std::string> args;
    std::string host;  // --host, else PLOK_HOST, else the sample service's default address
    std::ostream& out;
    std::ostream& err;
    // PLOK_CA_FILE, and the deadline of --timeout, else PLOK_TIMEOUT, else the client's own.
    PlokApi::HttpClientOptions clientOptions;
};

// A mistake in the command line itself: printed with the usage, exit status 2.
struct UsageError {
    std::string message;
};

// Takes "--name VALUE" pairs and positional arguments apart. Every option takes one value.
class Arguments {
public:
    Arguments(const std::vector<std::string>& args, const std::vector<std::string>& knownOptions);

    const std::vector<std::string>& Positional() const { return _positional; }
    std::optional<std::string> Option(const std::string& name) const;
    std::vector<std::string> Options(const std::string& name) const;  // repeatable options
    // The option as a 32-bit integer, or `fallback` when not given.
    int32_t IntOption(const std::string& name, int32_t fallback) const;
    // Refuses more positional arguments than `max` or fewer than `min`.
    void ExpectPositional(std::size_t min, std::size_t max) const;

private:
    std::vector<std::string> _positional;
    std::vector<std::pair<std::string, std::string>> _options;
};

int32_t ParseInt32(const std::string& text, const std::string& what);
// A number of seconds (--timeout, --wait); a usage error for anything else.
std::chrono::milliseconds ParseSecondsOption(const std::string& text, const std::string& what);

// The whole of standard input, or of FILE.
std::string ReadInput(const std::optional<std::string>& file);

int RunTimeline(Context& context);
int RunSearch(Context& context);
int RunClip(Context& context);
int RunChannel(Context& context);
int RunReplok(Context& context);
int RunDecode(Context& context);
int RunPrettify(Context& context);
int RunAuth(Context& context);

}  // namespace PlokCli
