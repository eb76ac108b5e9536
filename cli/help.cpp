/*
 * Builds the help texts and the manual's sections from the command table, and finds a command by
 * its words. Help chooses one of three layouts by the command's place in the tree: the program, a
 * command with others below it, or a leaf. Each layout starts from UsageLine and sets its prose
 * with Wrap, and the manual runs the same leaf texts through Roff. Names and descriptions come
 * from the CLI11 objects; the maps and sets in Commands add to them and are keyed by pointer, so
 * options and commands passed in must belong to that same table. The table is only read.
 */
#include "cli/help.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "command_line/command_line.h"

namespace PlokCli {

namespace {

// The line width that Wrap fills. Usage lines, the command table and kTopNotes do not go through
// Wrap and may run past it.
constexpr std::size_t kWidth = 80;

// Judges by long names only, so a positional argument that has none counts as the user's own.
bool IsUsersOwn(const CLI::Option* option) {
    const std::vector<std::string>& names = option->get_lnames();
    return std::find(names.begin(), names.end(), "help") == names.end() &&
           std::find(names.begin(), names.end(), "version") == names.end();
}

// An option that is not positional must have a long name, since front() on an empty list is
// undefined.
std::string LongName(const CLI::Option* option) {
    return option->get_positional() ? option->get_name() : "--" + option->get_lnames().front();
}

// A flag expects at most 0 values in CLI11, which is how it is told from an option with a value.
bool TakesValue(const CLI::Option* option) {
    return option->get_positional() || option->get_expected_max() > 0;
}

// CLI11 reports here the most items the option can take in all; a flag or a single value does not
// exceed 1.
bool Repeatable(const CLI::Option* option) {
    return option->get_items_expected_max() > 1;
}

// "--page N", "TAG", "--no-browser".
std::string Spelled(const CLI::Option* option) {
    // A positional argument is already written as its placeholder, so no type name follows it.
    if (option->get_positional()) return option->get_name();
    std::string text = LongName(option);
    if (TakesValue(option)) text += " " + option->get_type_name();
    return text;
}

// How it appears in a usage line: optional ones in brackets, repeatable ones with "...".
bool Required(const Commands& commands, const CLI::Option* option) {
    // Either source is enough: CLI11's own required mark, or the table's `needed` set for options
    // that do not carry that mark.
    return option->get_required() || commands.needed.count(option) != 0;
}

// The dots are added after the brackets, so an optional, repeatable "--id N" reads "[--id N]...".
std::string InUsage(const Commands& commands, const CLI::Option* option) {
    std::string text = Spelled(option);
    if (!Required(commands, option)) text = "[" + text + "]";
    if (Repeatable(option)) text += "...";
    return text;
}

// `text` wrapped to kWidth, each line after `indent` blanks, the first one too unless `hanging`
// (where the caller has already written the start of the line up to `indent`).
std::string Wrap(const std::string& text, std::size_t indent, bool hanging = false) {
    // Reading word by word turns line breaks and runs of blanks into single blanks. Text whose
    // layout matters, such as kTopNotes, must therefore not be passed through here.
    std::istringstream words(text);
    std::string word, out, line;
    // `out` is empty only while the first line is written, so `hanging` drops the indent of that
    // line alone.
    const auto flush = [&] {
        out += (out.empty() && hanging ? std::string() : std::string(indent, ' ')) + line + '\n';
        line.clear();
    };
    while (words >> word) {
        // The 1 is the blank before the new word. With an indent of 28 and 45 characters on the
        // line, a word of 6 just fits (28 + 45 + 1 + 6 = 80) and one of 7 starts a new line. A
        // word wider than the space left by the indent is not split; it stands on a line of its
        // own and runs over.
        if (!line.empty() && indent + line.size() + 1 + word.size() > kWidth) flush();
        line += (line.empty() ? "" : " ") + word;
    }
    // Empty text still yields one line, so callers can count on a closing line break.
    if (!line.empty() || out.empty()) flush();
    return out;
}

// One option or command with its description: the name in a column, the text beside it, or
// under it when the name is wider than the column.
std::string Entry(const std::string& name, const std::string& text, std::size_t column) {
    std::string out = "  " + name;
    if (text.empty()) return out + '\n';
    // At least two blanks must separate name and text. With a column of 28, a name of 24
    // characters gives 26 + 2 = 28 and keeps its text beside it; one of 25 sends the text to the
    // next line.
    if (out.size() + 2 > column) return out + '\n' + Wrap(text, column);
    out.append(column - out.size(), ' ');
    // The name and its padding already fill the line up to the column, hence the hanging form.
    return out + Wrap(text, column, true);
}

// Returns an empty string for an option without known values, which OptionsHelp takes as a sign to
// print no extra line.
std::string KnownText(const Commands& commands, const CLI::Option* option) {
    auto known = commands.known.find(option);
    if (known == commands.known.end()) return {};
    std::string list;
    for (const std::string& value : known->second) list += (list.empty() ? "" : ", ") + value;
    // A closed option accepts nothing outside its list; for others the list is a hint, and the
    // text says so.
    if (commands.closed.count(option) != 0) return "one of: " + list;
    return "the service knows: " + list + "; other values are sent as given";
}

std::string OptionsHelp(const Commands& commands, const CLI::App& command) {
    std::vector<const CLI::Option*> positionals, options;
    for (const CLI::Option* option : Arguments(command)) {
        (option->get_positional() ? positionals : options).push_back(option);
    }
    // One column serves both sections, so their descriptions line up. The 4 is two blanks before
    // the longest name and two after it.
    std::size_t column = 0;
    for (const CLI::Option* option : Arguments(command)) {
        column = std::max(column, Spelled(option).size() + 4);
    }
    // The cap keeps one long name from squeezing all descriptions to the right; Entry puts the
    // text of a name that does not fit on the next line.
    column = std::min<std::size_t>(column, 28);
    std::string out;
    const auto section = [&](const char* title, const std::vector<const CLI::Option*>& list) {
        // A command without arguments or without options of its own gets no empty heading.
        if (list.empty()) return;
        out += std::string("\n") + title + ":\n";
        for (const CLI::Option* option : list) {
            std::string text = option->get_description();
            // Only options say it in words; a required positional argument shows it in the usage
            // line by having no brackets.
            if (Required(commands, option) && !option->get_positional()) text += "; required";
            if (Repeatable(option)) text += "; may be given more than once";
            out += Entry(Spelled(option), text, column);
            if (std::string known = KnownText(commands, option); !known.empty()) {
                out += Wrap(known, column);
            }
        }
    };
    section("Arguments", positionals);
    section("Options", options);
    return out;
}

// The leaves under `command` as lines of a table of commands; the leaves of one parent that take
// the same arguments share a line ("timeline user|rising|likes [--page N] [--per-page N]").
struct CommandGroup {
    std::string parent;  // "timeline", "" for the program
    std::vector<std::string> names;
    std::string arguments;  // " TAG [--page N]"
    std::string description;

    std::string Names() const {
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : "|") + name;
        return (parent.empty() ? "" : parent + " ") + joined;
    }
};

// Walks the leaves in order and adds each to a matching group or starts a new one. If `command` is
// the program, it must have a command below it, because the parent of each leaf is dereferenced.
std::vector<CommandGroup> CommandGroups(const Commands& commands, const CLI::App& command) {
    std::vector<CommandGroup> groups;
    for (const CLI::App* leaf : Leaves(command)) {
        std::string arguments;
        for (const CLI::Option* option : Arguments(*leaf))
            arguments += " " + InUsage(commands, option);
        const std::string parent = CommandLine::CommandPath(*leaf->get_parent());
        // Leaves share a group only if their argument texts are equal to the letter, order
        // included. Commands directly below the program are never merged, as they have no parent
        // name to share. The search covers all earlier groups, so a match need not be adjacent,
        // and it joins at the place of the group's first leaf.
        auto same = std::find_if(groups.begin(), groups.end(), [&](const CommandGroup& group) {
            return group.parent == parent && group.arguments == arguments && !parent.empty();
        });
        if (same != groups.end()) {
            same->names.push_back(leaf->get_name());
            same->description = leaf->get_parent()->get_description();
            continue;
        }
        groups.push_back({parent, {leaf->get_name()}, arguments, leaf->get_description()});
    }
    return groups;
}

std::string CommandTable(const Commands& commands, const CLI::App& command) {
    const std::vector<CommandGroup> groups = CommandGroups(commands, command);
    std::size_t column = 0;
    // Two blanks at least between the names and the arguments, where the manual's maker looks
    // for the end of a name.
    for (const CommandGroup& group : groups) column = std::max(column, group.Names().size() + 2);
    std::string out;
    for (const CommandGroup& group : groups) {
        std::string names = group.Names();
        names.append(column - names.size(), ' ');
        // A group without arguments would end in the padding added above, so trailing blanks are
        // stripped before the line is written.
        std::string line = "  " + names + group.arguments;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
    }
    return out;
}

constexpr const char* kTopDescription =
    "The Plok service's web API from the command line: timelines, search, clips, channels, "
    "re-posts and the sign-in, one request per command; and JSON decoded as the service's records "
    "or re-indented.";

// Printed exactly as it stands here, so its line breaks and columns have to be kept within the
// width by hand.
constexpr const char* kTopNotes = R"(Environment:
  PLOK_HOST         the service host when --host is not given
  PLOK_TIMEOUT      the deadline of each request in seconds when --timeout is not given
  PLOK_TOKEN        the access token; else the token file that plok auth login wrote
                    ($XDG_CONFIG_HOME/plok/token, else ~/.config/plok/token, mode 0600), else
                    none; it is never taken from the command line and never printed
  PLOK_CA_FILE      a PEM bundle of certificates trusted for https beside the system's
  PLOK_APP_ID       the application's id, for plok auth url and plok auth login
  PLOK_APP_SECRET   the application's secret, for plok auth login

Limits:
  Each request must be done within its deadline; an answer's body may be at most 64 MiB after
  decompression; at most five redirects are followed, never from https to http and never with a
  request body to another origin.

Output:
  Records print to standard output as JSON: every member under its JSON name, in the record's
  order, an absent value as null, texts as strings, numbers as numbers, date-times as ISO 8601
  text with their offset. With --output table, one row per clip, channel or tag with the columns
  people look at, fitted to the terminal's width; with --output ids, one id a line.

Exit status:
  0  success; a success whose answer holds nothing prints null (nothing with --output table or ids)
  1  a failure of the request, one line on standard error: "error: KIND: MESSAGE", KIND one of
     missing-argument, out-of-range, invalid-argument, http-status, transport, decode,
     disposed-client, not-implemented, browser-launch, cancelled; an answer whose status is no
     success fails with http-status and the service's own message
  2  a mistake in the command line, named on standard error
)";

std::string TopHelp(const Commands& commands) {
    std::string out =
        "usage: " + UsageLine(commands, commands.app) + "\n\n" + Wrap(kTopDescription, 0);
    out += "\nCommands:\n" + CommandTable(commands, commands.app);
    out += "\n" + Wrap("plok COMMAND --help, or plok help COMMAND, describes one command.", 0);
    out += "\nOptions (before the command):\n";
    // Takes the options straight from CLI11 rather than through Arguments, so that --help and
    // --version are listed here too.
    for (const CLI::Option* option : commands.app.get_options()) {
        out += Entry(Spelled(option), option->get_description(), 26);
    }
    return out + "\n" + kTopNotes;
}

// Lists leaves at any depth below the command, not just its direct children, each with its full
// usage line and its description underneath.
std::string GroupHelp(const Commands& commands, const CLI::App& command) {
    std::string out =
        "usage: " + UsageLine(commands, command) + "\n\n" + Wrap(command.get_description(), 0);
    out += "\nCommands:\n";
    for (const CLI::App* leaf : Leaves(command)) {
        // Cuts off the five characters of "plok " that UsageLine puts in front: "plok timeline tag
        // TAG" is listed as "timeline tag TAG".
        out +=
            "  " + UsageLine(commands, *leaf).substr(5) + "\n" + Wrap(leaf->get_description(), 6);
    }
    out += "\n" + Wrap("plok " + CommandLine::CommandPath(command) +
                           " COMMAND --help describes one of them.",
                       0);
    return out;
}

std::string LeafHelp(const Commands& commands, const CLI::App& command) {
    std::string out =
        "usage: " + UsageLine(commands, command) + "\n\n" + Wrap(command.get_description(), 0);
    out += OptionsHelp(commands, command);
    if (std::string footer = command.get_footer(); !footer.empty()) out += "\n" + Wrap(footer, 0);
    std::string output;
    // Commands outside this set leave `output` empty, and the closing paragraph then holds only
    // the pointer to plok's own options.
    if (commands.records.count(&command) != 0) {
        output =
            "Prints the record as JSON; with --output table, one row per clip, channel or "
            "tag; with --output ids, one id a line. ";
    }
    out += "\n" + Wrap(output +
                           "The options of plok itself (--host, --timeout, --output) go "
                           "before the command: see plok --help.",
                       0);
    return out;
}

}  // namespace

std::vector<const CLI::App*> Leaves(const CLI::App& command) {
    std::vector<const CLI::App*> leaves;
    const std::vector<CLI::App*> below =
        const_cast<CLI::App&>(command).get_subcommands({});  // CLI11 2.1 has no const form
    // A command with nothing below it is its own single leaf, so the result is never empty and the
    // recursion ends here.
    if (below.empty()) return {&command};
    for (const CLI::App* each : below) {
        std::vector<const CLI::App*> more = Leaves(*each);
        leaves.insert(leaves.end(), more.begin(), more.end());
    }
    return leaves;
}

// The pointers refer to options that the command owns, so they must not outlive the table.
std::vector<const CLI::Option*> Arguments(const CLI::App& command) {
    std::vector<const CLI::Option*> arguments;
    for (const CLI::Option* option : command.get_options()) {
        if (IsUsersOwn(option)) arguments.push_back(option);
    }
    // Positional arguments first, as the usage line writes them.
    std::stable_partition(arguments.begin(), arguments.end(),
                          [](const CLI::Option* option) { return option->get_positional(); });
    return arguments;
}

std::string UsageLine(const Commands& commands, const CLI::App& command) {
    std::string line = "plok";
    // Only the program has no parent, and it has no command path to print either.
    if (command.get_parent() == nullptr) {
        for (const CLI::Option* option : Arguments(command))
            line += " " + InUsage(commands, option);
        return line + " COMMAND [ARGS]";
    }
    line += " " + CommandLine::CommandPath(command);
    // For a command with others below it the line ends here, without options; those appear in the
    // lines of its leaves.
    if (!const_cast<CLI::App&>(command).get_subcommands({}).empty()) return line + " COMMAND ...";
    for (const CLI::Option* option : Arguments(command)) line += " " + InUsage(commands, option);
    return line;
}

}  // namespace PlokCli

namespace PlokCli {

std::string Help(const Commands& commands, const CLI::App& command) {
    // The program must be tested first, since it has subcommands as well and would otherwise get
    // the layout of a group.
    if (command.get_parent() == nullptr) return TopHelp(commands);
    if (!const_cast<CLI::App&>(command).get_subcommands({}).empty())
        return GroupHelp(commands, command);
    return LeafHelp(commands, command);
}

// Goes down one level per word by exact name. No words give the program itself; an unknown word,
// or an extra one after a leaf, gives nullptr even if the words before it matched.
const CLI::App* FindCommand(const Commands& commands, const std::vector<std::string>& words) {
    const CLI::App* at = &commands.app;
    for (const std::string& word : words) {
        const CLI::App* next = nullptr;
        for (const CLI::App* each : const_cast<CLI::App*>(at)->get_subcommands({})) {
            if (each->get_name() == word) next = each;
        }
        if (next == nullptr) return nullptr;
        at = next;
    }
    return at;
}

namespace {

// `text` as lines of roff's no-fill mode: a backslash, or a dot or quote at a line's start, must
// not read as roff.
std::string Roff(const std::string& text) {
    std::string out = ".nf\n";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string escaped;
        // In roff a lone backslash starts an escape, while \e prints one.
        for (char c : line) escaped += c == '\\' ? std::string("\\e") : std::string(1, c);
        // Roff takes a line that starts with a dot or a single quote as a request. The \& in front
        // prints nothing but keeps that character from being first, so ".x" is set as text.
        if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) {
            escaped = "\\&" + escaped;
        }
        out += escaped + "\n";
    }
    return out + ".fi\n";
}

}  // namespace

std::string ManualSections(const Commands& commands) {
    // help2man's include format: a section's name in brackets, then roff.
    std::string synopsis;
    // Uses the groups of the program's command table, so the synopsis and plok --help merge the
    // same commands into one line.
    for (const CommandGroup& group : CommandGroups(commands, commands.app)) {
        synopsis += "plok [OPTIONS] " + group.Names() + group.arguments + "\n";
    }
    std::string out = "[SYNOPSIS]\n" + Roff(synopsis) + "\n[COMMANDS IN DETAIL]\n";
    for (const CLI::App* leaf : Leaves(commands.app)) {
        // A command named help gets no section of its own in the detailed part, though it still
        // shows in the synopsis.
        if (leaf->get_name() == "help") continue;
        // Each leaf becomes a subsection headed by its path, with the same text that its --help
        // layout gives, set line for line.
        out += ".SS " + CommandLine::CommandPath(*leaf) + "\n" + Roff(Help(commands, *leaf));
    }
    return out;
}

}  // namespace PlokCli
