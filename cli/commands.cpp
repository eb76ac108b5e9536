#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/help.h"
#include "command_line/command_line.h"

namespace PlokCli {

Commands::Commands() : app("The Plok service's web API from the command line.", "plok") {}

CLI::Option* Commands::Known(CLI::Option* option, std::vector<std::string> values, bool onlyThese) {
    known[option] = std::move(values);
    if (onlyThese) closed.insert(option);
    return option;
}

CLI::Option* Commands::File(CLI::Option* option) {
    files.insert(option);
    return option;
}

CLI::Option* Commands::Needed(CLI::Option* option) {
    needed.insert(option);
    return option;
}

CLI::App* Commands::PrintsRecords(CLI::App* command) {
    records.insert(command);
    return command;
}

namespace {

// The commands at the top and what adds each to the table.
struct Builder {
    std::vector<std::string_view> names;
    void (*add)(Commands&);
};
const Builder kBuilders[] = {
    {{"timeline"}, AddTimelineCommands},
    {{"search", "clip", "channel", "replok"}, AddSectionCommands},
    {{"auth"}, AddAuthCommands},
    {{"decode", "prettify"}, AddJsonCommands},
};

// The command word of the line: the first word that is neither an option nor the value of one
// of the program's own options; empty when there is none.
std::string_view CommandWord(std::span<const char* const> args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view word = args[i];
        if (word == "--host" || word == "--timeout" || word == "--output") {
            ++i;
        } else if (!word.starts_with("-")) {
            return word;
        }
    }
    return {};
}

}  // namespace

std::unique_ptr<Commands> MakeCommands(std::span<const char* const> args) {
    auto commands = std::make_unique<Commands>();
    Commands& c = *commands;
    CLI::App& plok = c.app;
    // An option given twice: the last one wins.
    plok.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // One command and, below it, one kind; being required at each level also keeps a
    // positional argument that happens to be a command's name ("plok search all clip") a value.
    plok.require_subcommand(1);
    plok.set_help_flag("--help",
                       "this help; plok COMMAND --help, or plok help COMMAND, for one command");
    plok.set_version_flag("--version", std::string("plok ") + CommandLine::Version,
                          "the program's name and version");
    c.host = plok.add_option("--host", "the service host (PLOK_HOST, else 127.0.0.1:8770)")
                 ->type_name("HOST[:PORT]");
    AddSecondsOption(plok, "--timeout", c.timeout,
                     "the deadline of each request (PLOK_TIMEOUT, else 60; 0 for none)");
    const std::vector<std::pair<std::string, OutputMode>> modes = {
        {"json", OutputMode::Json}, {"table", OutputMode::Table}, {"ids", OutputMode::Ids}};
    CLI::Option* output = plok.add_option_function<std::string>(
        "--output",
        [&c, modes](const std::string& name) {
            for (const auto& [each, mode] : modes) {
                if (each == name) {
                    c.output = mode;
                    return;
                }
            }
            throw CLI::ValidationError("--output must be json, table or ids, not '" + name + "'");
        },
        "how records print: JSON (the default), a table fitted to the terminal, one id a line");
    c.Known(output->type_name("json|table|ids"), {"json", "table", "ids"}, true);

    const std::string_view named = CommandWord(args);
    const Builder* only = nullptr;
    for (const Builder& builder : kBuilders) {
        for (std::string_view name : builder.names) {
            if (name == named) only = &builder;
        }
    }
    if (only != nullptr) {
        only->add(c);
        return commands;
    }
    for (const Builder& builder : kBuilders) builder.add(c);

    CLI::App* help = plok.add_subcommand("help", "Describe plok, or one of its commands.");
    help->add_option("COMMAND", c.helpTopic, "the command's words, e.g. timeline tag");
    help->callback([&c] {
        c.chosen = [&c](Context& context) {
            const CLI::App* topic = FindCommand(c, c.helpTopic);
            if (topic == nullptr) {
                std::string words;
                for (const std::string& word : c.helpTopic)
                    words += (words.empty() ? "" : " ") + word;
                throw UsageError("help: no command '" + words + "'");
            }
            context.out << Help(c, *topic);
            return 0;
        };
    });
    return commands;
}

}  // namespace PlokCli
