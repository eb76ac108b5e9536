#pragma once

// The command lines of plok, plok-channel and plok-sample-service, parsed by CLI11. Numbers are
// read here rather than by CLI11's own conversion, which reads "010" as octal and "0x10" as hex
// and skips leading blanks: a number is decimal, in the C locale's form, and within the range its
// option allows, or the command line is refused.

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <concepts>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CommandLine {

// `text` as a decimal integer from `min` to `max`; CLI::ValidationError naming `what` otherwise
// (which ends the parse as a usage error).
template <std::integral T>
T ParseInteger(std::string_view text, const std::string& what, T min, T max) {
    T value{};
    const char* end = text.data() + text.size();
    // from_chars takes no plus sign; a person may write one.
    const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
    auto [stop, error] = std::from_chars(begin, end, value);
    if (text.empty() || stop != end || error != std::errc{} || value < min || value > max) {
        throw CLI::ValidationError(what + " must be a whole number from " + std::to_string(min) +
                                   " to " + std::to_string(max) + ", not '" + std::string(text) +
                                   "'");
    }
    return value;
}

// The shortest text that reads back as `value`.
inline std::string Text(double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc{} ? std::string(buffer, end) : std::to_string(value);
}

// `text` as a finite decimal number of seconds from `min` to `max` (above `min` when `aboveMin`).
inline double ParseSeconds(std::string_view text, const std::string& what, double min, double max,
                           bool aboveMin = false) {
    double value = 0;
    const char* end = text.data() + text.size();
    const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
    auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (text.empty() || stop != end || error != std::errc{} || !std::isfinite(value) ||
        value < min || value > max || (aboveMin && value == min)) {
        throw CLI::ValidationError(what + " needs a number of seconds " +
                                   (aboveMin ? "above " + Text(min) + " (at most " + Text(max) + ")"
                                             : "from " + Text(min) + " to " + Text(max)) +
                                   ", not '" + std::string(text) + "'");
    }
    return value;
}

// An option (or, for a name without dashes, a positional argument) that stores a decimal integer
// from `min` to `max` into `into`, which keeps its value when the option is not given.
template <std::integral T>
CLI::Option* AddInteger(CLI::App& app, const std::string& name, T& into, const std::string& help,
                        T min = std::numeric_limits<T>::min(),
                        T max = std::numeric_limits<T>::max()) {
    CLI::Option* option = app.add_option_function<std::string>(
        name,
        [&into, name, min, max](const std::string& text) {
            into = ParseInteger<T>(text, name, min, max);
        },
        help);
    return option->type_name("N");
}

// The same for a number of seconds.
inline CLI::Option* AddSeconds(CLI::App& app, const std::string& name, std::optional<double>& into,
                               const std::string& help, double min, double max,
                               bool aboveMin = false) {
    CLI::Option* option = app.add_option_function<std::string>(
        name,
        [&into, name, min, max, aboveMin](const std::string& text) {
            into = ParseSeconds(text, name, min, max, aboveMin);
        },
        help);
    return option->type_name("SECONDS");
}

// What follows the line that names a mistake on standard error.
enum AfterMistake { HintAfterMistake, UsageAfterMistake };

// Parses the command line. `--help` anywhere prints `usage` to standard output; a mistake prints
// one line and a hint (or the usage) on standard error. Gives the exit status when the program is
// to end at once: 0 after the help, 2 after a mistake.
inline std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv,
                                const std::string& usage, AfterMistake after = HintAfterMistake) {
    // Every --help, also a subcommand's, shows the whole of the usage text.
    app.formatter_fn([usage](const CLI::App*, std::string, CLI::AppFormatMode) { return usage; });
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << usage;
        return 0;
    } catch (const CLI::ParseError& mistake) {
        std::string message = mistake.what();
        // CLI11 says only "A subcommand is required" for a command it does not know.
        const CLI::App* deepest = &app;
        while (!deepest->get_subcommands().empty()) deepest = deepest->get_subcommands().front();
        const std::vector<std::string> extra = deepest->remaining();
        // CLI11's words for a missing value and for a flag given one, said as a person would.
        constexpr std::string_view kMissing = " missing",
                                   kOverride = " was given a disallowed flag override";
        const std::string_view said = message;
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&mistake) != nullptr) {
            if (said.ends_with(kMissing) && said.find(':') != std::string_view::npos) {
                message = std::string(said.substr(0, said.find(':'))) + " needs a value";
            } else if (said.ends_with(kOverride)) {
                message = "--" + std::string(said.substr(0, said.size() - kOverride.size())) +
                          " takes no value";
            }
        } else if (dynamic_cast<const CLI::ExtrasError*>(&mistake) != nullptr && !extra.empty()) {
            message = "unknown argument " + extra.front();
        } else if (dynamic_cast<const CLI::RequiredError*>(&mistake) != nullptr &&
                   deepest->get_require_subcommand_min() > 0) {
            if (!extra.empty()) {
                message = "unknown command '" + extra.front() + "'";
            } else {
                message = "one of";
                for (const CLI::App* each : deepest->get_subcommands({})) {
                    message += " " + each->get_name();
                }
                message += " is needed";
            }
            if (deepest != &app) message = deepest->get_name() + ": " + message;
        }
        std::cerr << app.get_name() << ": " << message << '\n';
        if (after == UsageAfterMistake) {
            std::cerr << usage;
        } else {
            std::cerr << "Try '" << app.get_name() << " --help'.\n";
        }
        return 2;
    }
    return std::nullopt;
}

}  // namespace CommandLine
