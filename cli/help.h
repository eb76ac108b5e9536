#pragma once

// What plok says about itself, made from its command table: the help of the program and of each
// command, the manual's sections, and the shell completions. One source, so that none of them
// can drift from what the parser takes.

#include <string>
#include <vector>

#include "cli/cli.h"

namespace PlokCli {

// The commands below `command` that run something (no further command below them), in the order
// they were added.
std::vector<const CLI::App*> Leaves(const CLI::App& command);

// The options and arguments of `command` that a user gives (not --help or --version).
std::vector<const CLI::Option*> Arguments(const CLI::App& command);

// "plok timeline tag TAG [--page N] [--per-page N] [--order ORDER]".
std::string UsageLine(const Commands& commands, const CLI::App& command);

// `plok --help` for the program, `plok COMMAND --help` (and `plok help COMMAND`) for a command.
std::string Help(const Commands& commands, const CLI::App& command);

// The command that `words` name below the program ("timeline", "tag"), or nullptr.
const CLI::App* FindCommand(const Commands& commands, const std::vector<std::string>& words);

// The manual's extra sections for help2man (--include): every command's help in full.
std::string ManualSections(const Commands& commands);

// Completion scripts for bash, zsh and fish.
std::string BashCompletion(const Commands& commands);
std::string ZshCompletion(const Commands& commands);
std::string FishCompletion(const Commands& commands);

}  // namespace PlokCli
