/*
 * Turns option values and input sources into what commands use: Given and AddSecondsOption work on
 * the parser's options, ReadInput takes a whole stream into one string.
 */
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "api_client/errors.h"
#include "api_client/service_host.h"
#include "cli/cli.h"
#include "command_line/command_line.h"

namespace PlokCli {

std::optional<std::string> Given(const CLI::Option* option) {
    if (option->count() == 0) return std::nullopt;
    return option->results().back();
}

CLI::Option* AddSecondsOption(CLI::App& app, const std::string& name,
                              std::optional<std::chrono::milliseconds>& into,
                              const std::string& help) {
    // The parser calls the lambda while it reads the line, after this function has returned, so
    // `name` is captured by copy and `into` must outlive the parse.
    CLI::Option* option = app.add_option_function<std::string>(
        name,
        [&into, name](const std::string& text) {
            into = PlokApi::ParseSeconds(text);
            if (!into) {
                throw CLI::ValidationError(
                    name + " must be a number of seconds from 0 to a year, not '" + text + "'");
            }
        },
        help);
    return option->type_name("SECONDS");
}

std::string ReadInput(const std::optional<std::string>& file) {
    std::stringstream text;
    if (!file || *file == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        throw PlokApi::InvalidArgumentException(
            "FILE", "cannot read " + *file + ": " + std::strerror(errno));
    }
    // An empty file inserts nothing and sets failbit on `text`, yet str() still returns an empty
    // string.
    text << in.rdbuf();
    return text.str();
}

}  // namespace PlokCli
