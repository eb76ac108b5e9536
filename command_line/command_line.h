#pragma once

// The command lines of plok, plok-channel and plok-sample-service, parsed by CLI11. Numbers are
// read here rather than by CLI11's own conversion, which reads "010" as octal and "0x10" as hex
// and skips leading blanks: a number is decimal, in the C locale's form, and within the range its
// option allows, or the command line is refused.

#include <CLI/CLI.hpp>

#include <charconv>
#include <concepts>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/decimal.h"

namespace CommandLine {

// `text` as a decimal integer from `min` to `max`; CLI::ValidationError naming `what` otherwise
// (which ends the parse as a usage error).
template <std::integral T>
T ParseInteger(std::string_view text, const std::string& what, T min, T max) {
    const std::optional<T> value = ParseDecimal<T>(WithoutPlus(text));
    if (!value || *value < min || *value > max) {
        throw CLI::ValidationError(what + " must be a whole number from " + std::to_string(min) +
                                   " to " + std::to_string(max) + ", not '" + std::string(text) +
                                   "'");
    }
    return *value;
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
    const std::optional<double> value = ParseDecimal<double>(WithoutPlus(text));
    if (!value || *value < min || *value > max || (aboveMin && *value == min)) {
        throw CLI::ValidationError(what + " needs a number of seconds " +
                                   (aboveMin ? "above " + Text(min) + " (at most " + Text(max) + ")"
                                             : "from " + Text(min) + " to " + Text(max)) +
                                   ", not '" + std::string(text) + "'");
    }
    return *value;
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

// The version of the programs, as `--version` prints it after the program's name.
inline constexpr const char* Version = PLOK_PROGRAMS_VERSION;

// "timeline tag": the words that name `command` below the program.
inline std::string CommandPath(const CLI::App& command) {
    std::string path;
    for (const CLI::App* at = &command; at->get_parent() != nullptr; at = at->get_parent()) {
        path = at->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

// The help of one command (the program itself for the top).
using HelpFor = std::function<std::string(const CLI::App&)>;

// Parses the command line. `--help` prints the help of the command it follows to standard
// output; `--version` one line, the program's name and version. A mistake prints one line and a
// hint (or the usage) on standard error. Gives the exit status when the program is to end at
// once: 0 after the help or the version, 2 after a mistake.
inline std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv,
                                const HelpFor& help, AfterMistake after = HintAfterMistake) {
    if (app.get_option_no_throw("--version") == nullptr) {
        app.set_version_flag("--version", app.get_name() + " " + Version,
                             "print the name and version, and exit");
    }
    // The deepest command that the line chose so far.
    const auto deepest = [&app] {
        const CLI::App* at = &app;
        while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
        return at;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << help(*deepest());
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& mistake) {
        std::string message = mistake.what();
        // CLI11 says only "A subcommand is required" for a command it does not know.
        const CLI::App* command = deepest();
        const std::vector<std::string> extra = command->remaining();
        const std::string path = CommandPath(*command);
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
        } else if (dynamic_cast<const CLI::RequiredError*>(&mistake) != nullptr) {
            if (command->get_require_subcommand_min() > 0 && command->get_subcommands().empty()) {
                if (!extra.empty()) {
                    message = "unknown command '" + extra.front() + "'";
                } else {
                    message = "one of";
                    for (const CLI::App* each : command->get_subcommands({})) {
                        message += " " + each->get_name();
                    }
                    message += " is needed";
                }
            }
            if (!path.empty()) message = path + ": " + message;
        }
        std::cerr << app.get_name() << ": " << message << '\n';
        if (after == UsageAfterMistake) {
            std::cerr << help(app);
        } else {
            std::cerr << "Try '" << app.get_name() << (path.empty() ? "" : " " + path)
                      << " --help'.\n";
        }
        return 2;
    }
    return std::nullopt;
}

// The same where one usage text serves every command.
inline std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv,
                                const std::string& usage, AfterMistake after = HintAfterMistake) {
    return Parse(
        app, argc, argv, [usage](const CLI::App&) { return usage; }, after);
}

}  // namespace CommandLine
