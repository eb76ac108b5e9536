// Shell completions for plok, made from its command table: the commands at each level, their
// options, the values the service knows, and which arguments name files.

#include <algorithm>
#include <sstream>

#include "cli/help.h"
#include "command_line/command_line.h"

namespace PlokCli {

namespace {

// One command of the table (the program itself too) as the completions see it.
struct Node {
    // The completions use this path as a lookup key, so it must match what their walks build from
    // the typed words: command names joined by single blanks.
    std::string path;  // "timeline hot"; "" for the program
    std::vector<std::pair<std::string, std::string>> commands;  // below it: name, description
    // Serves options and positional arguments alike; a positional one has its bare name here,
    // without dashes.
    struct Option {
        std::string name;  // "--order"
        std::string description;
        bool value = false;  // takes one
        // The value is a file name, so the scripts hand over to the shell's own file completion.
        bool file = false;
        // Values to offer, in the table's order; empty when the table lists none, and then no
        // candidates are generated from it.
        std::vector<std::string> known;
    };
    std::vector<Option> options;      // --help and --version included
    // The position in this vector matters: the scripts look an argument up by how many arguments
    // stand before it.
    std::vector<Option> positionals;  // in order
};

// Turns a CLI11 option into plain data. An option that is not positional needs at least one long
// name, because the first one is taken without a check.
Node::Option Describe(const Commands& commands, const CLI::Option* option) {
    Node::Option described;
    described.name = option->get_positional() ? option->get_name() : "--" + option->get_lnames()[0];
    described.description = option->get_description();
    // CLI11 expects at most 0 values for a plain flag, so a flag like --no-browser gives false and
    // one like "--page N" gives true. A positional argument is itself the value.
    described.value = option->get_positional() || option->get_expected_max() > 0;
    described.file = commands.files.count(option) != 0;
    if (auto known = commands.known.find(option); known != commands.known.end()) {
        described.known = known->second;
    }
    return described;
}

// Appends `command` and then everything below it, depth first, so a parent stands before its
// children and the program comes first in the result.
void Collect(const Commands& commands, const CLI::App& command, std::vector<Node>& nodes) {
    Node node;
    node.path = CommandLine::CommandPath(command);
    // With a filter argument, even an empty one, CLI11 returns the registered subcommands; the
    // overload without arguments returns only those that were parsed, and nothing needs to be
    // parsed here. The cast is for that call alone, and the command is not changed.
    const std::vector<CLI::App*> below = const_cast<CLI::App&>(command).get_subcommands({});
    for (const CLI::App* each : below) {
        node.commands.emplace_back(each->get_name(), each->get_description());
    }
    for (const CLI::Option* option : command.get_options()) {
        (option->get_positional() ? node.positionals : node.options)
            .push_back(Describe(commands, option));
    }
    // The node is finished before it is moved away. The recursion below reads `below`, not `node`,
    // so it is unaffected by the move.
    nodes.push_back(std::move(node));
    for (const CLI::App* each : below) Collect(commands, *each, nodes);
}

// Flattens the command tree once, so that each generator can loop over a list instead of
// recursing.
std::vector<Node> Nodes(const Commands& commands) {
    std::vector<Node> nodes;
    Collect(commands, commands.app, nodes);
    return nodes;
}

// Puts one blank between words and none at the ends. The shell splits the result at blanks again,
// so a word that holds a blank must be quoted before it comes here, as the fish lists do.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> names;
    for (const auto& [name, _] : entries) names.push_back(name);
    return names;
}

std::vector<std::string> Names(const std::vector<Node::Option>& options) {
    std::vector<std::string> names;
    for (const Node::Option& option : options) names.push_back(option.name);
    return names;
}

// A shell word in double quotes: the table's names and values hold no quote, dollar or
// backslash, but the generator does not count on it.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Inside double quotes a POSIX shell still acts on these four characters, so each gets a
        // backslash: a$b becomes "a\$b". A blank needs none, which lets "timeline hot" stay one
        // word.
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string SingleQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The parts that bash and zsh share: case tables of the command table, in the POSIX shell's
// syntax that both read, and one walk over the words before the cursor. Variables: `cmd` the
// command path so far, `n` the positional arguments after it, `valueOf` the option whose value
// the current word is; `helping` set after "help", whose words name the command `topic`; `cands`
// the candidates a lookup gives (zsh keeps `words` for itself).
std::string ShellTables(const std::vector<Node>& nodes) {
    // Each string gathers the case arms of one generated function, and all of them are filled in a
    // single pass over the nodes.
    std::string isCommand, takesValue, options, commandsBelow, known, files, positionalKnown,
        positionalFiles;
    for (const Node& node : nodes) {
        const std::string key = Quoted(node.path);
        // The program's own empty path gets no arm, since no typed word names it.
        if (!node.path.empty()) isCommand += "        " + key + ") return 0 ;;\n";
        std::vector<std::string> names = Names(node.options);
        // Every node gets an arm here, even one without options; its lookup then succeeds with an
        // empty list.
        options += "        " + key + ") cands=" + Quoted(Joined(names)) + " ;;\n";
        // A command with nothing below it gets no arm, so __plok_commands fails for it and the
        // completion moves on to its positional arguments.
        if (!node.commands.empty()) {
            commandsBelow +=
                "        " + key + ") cands=" + Quoted(Joined(Names(node.commands))) + " ;;\n";
        }
        for (const Node::Option& option : node.options) {
            // The key has the form "timeline tag:--order", or ":--output" for the program. The
            // walk and _plok build the same text from $cmd, a colon and the option, so the two
            // sides must change together.
            const std::string at = Quoted(node.path + ":" + option.name);
            if (option.value) takesValue += "        " + at + ") return 0 ;;\n";
            if (!option.known.empty()) {
                known += "        " + at + ") cands=" + Quoted(Joined(option.known)) + " ;;\n";
            }
            if (option.file) files += "        " + at + ") return 0 ;;\n";
        }
        for (std::size_t i = 0; i < node.positionals.size(); ++i) {
            const Node::Option& option = node.positionals[i];
            // Positional arguments are keyed by index, as in "timeline tag:0" for the first one.
            // The walk's n counts the arguments already typed, which is the index of the one under
            // the cursor.
            const std::string at = Quoted(node.path + ":" + std::to_string(i));
            if (!option.known.empty()) {
                positionalKnown +=
                    "        " + at + ") cands=" + Quoted(Joined(option.known)) + " ;;\n";
            }
            if (option.file) positionalFiles += "        " + at + ") return 0 ;;\n";
        }
    }
    // Wraps the arms in a function that switches on its first argument. The catch-all arm comes
    // last because case takes the first match, and it keeps the function valid when a table has no
    // arms at all.
    const auto function = [](const std::string& name, const std::string& cases,
                             const std::string& otherwise) {
        return name + "() {\n    case \"$1\" in\n" + cases + "        *) " + otherwise +
               " ;;\n    esac\n}\n";
    };
    // The lookups that give words set `cands` and succeed; the others only succeed.
    return function("__plok_is_command", isCommand, "return 1") +
           function("__plok_takes_value", takesValue, "return 1") +
           function("__plok_options", options, "return 1") +
           function("__plok_commands", commandsBelow, "return 1") +
           function("__plok_known", known, "return 1") +
           function("__plok_file", files, "return 1") +
           function("__plok_positional_known", positionalKnown, "return 1") +
           function("__plok_positional_file", positionalFiles, "return 1");
}

// Sets cmd, n, helping, topic and valueOf from the words before the cursor: `$@` in order.
constexpr const char* kWalk = R"(__plok_walk() {
    cmd= n=0 helping= topic= valueOf=
    local word
    for word in "$@"; do
        if [ -n "$valueOf" ]; then valueOf=; continue; fi
        case "$word" in
            --*=*) continue ;;
            -*)
                if __plok_takes_value "$cmd:$word"; then valueOf=$word; fi
                continue ;;
        esac
        if [ -n "$helping" ]; then
            if __plok_is_command "${topic}${topic:+ }$word"; then topic="${topic}${topic:+ }$word"; fi
            continue
        fi
        if [ -z "$cmd" ] && [ "$word" = help ]; then helping=1; cmd=help; continue; fi
        if [ "$n" -eq 0 ] && __plok_is_command "${cmd}${cmd:+ }$word"; then
            cmd="${cmd}${cmd:+ }$word"
        else
            n=$((n + 1))
        fi
    done
}
)";

}  // namespace

// Joins the lookups, the walk and the function that bash calls. For "plok timeline tag x --order "
// the walk leaves cmd at "timeline tag", n at 1 and valueOf at --order, so the candidates come
// from the key "timeline tag:--order".
std::string BashCompletion(const Commands& commands) {
    std::string out =
        "# bash completion for plok, made from its command table at build time.\n"
        "# shellcheck shell=bash\n\n" +
        ShellTables(Nodes(commands)) + kWalk;
    // _plok declares the walk's variables local, and the walk sets them through the shell's
    // dynamic scoping. A pending option value is tested first, because the current word then
    // belongs to that option whatever it looks like; words after help come next, then options,
    // then commands or arguments. mapfile keeps each line of compgen as one reply, so a file name
    // with blanks stays whole.
    out += R"(
_plok() {
    local cur=${COMP_WORDS[COMP_CWORD]} cmd n helping topic valueOf cands=
    __plok_walk "${COMP_WORDS[@]:1:COMP_CWORD-1}"
    COMPREPLY=()
    if [ -n "$valueOf" ]; then
        if __plok_known "$cmd:$valueOf"; then
            mapfile -t COMPREPLY < <(compgen -W "$cands" -- "$cur")
        elif __plok_file "$cmd:$valueOf"; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return 0
    fi
    if [ -n "$helping" ]; then
        if __plok_commands "$topic"; then
            mapfile -t COMPREPLY < <(compgen -W "$cands" -- "$cur")
        fi
        return 0
    fi
    case "$cur" in
        -*)
            __plok_options "$cmd"
            mapfile -t COMPREPLY < <(compgen -W "$cands" -- "$cur")
            return 0 ;;
    esac
    if [ "$n" -eq 0 ] && __plok_commands "$cmd"; then
        mapfile -t COMPREPLY < <(compgen -W "$cands" -- "$cur")
    elif __plok_positional_known "$cmd:$n"; then
        mapfile -t COMPREPLY < <(compgen -W "$cands" -- "$cur")
    elif __plok_positional_file "$cmd:$n"; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}
complete -F _plok plok
)";
    return out;
}

// Uses the same lookups and walk as bash, with zsh's own way of offering candidates. Zsh does not
// split an unquoted variable at blanks, so the script writes ${=cands} to turn the list into
// separate words.
std::string ZshCompletion(const Commands& commands) {
    // The #compdef line must stay the very first, since compinit reads it there to bind the file
    // to plok. The call of _plok at the script's end matters too: when zsh autoloads the file, the
    // first completion runs its body, which would otherwise only define functions.
    std::string out =
        "#compdef plok\n"
        "# zsh completion for plok, made from its command table at build time.\n\n" +
        ShellTables(Nodes(commands)) + kWalk;
    // zsh's own words: `words` (from 1, the program first) and CURRENT. Candidates go through
    // compadd, files through _files. `path` is zsh's own (PATH), hence `cmd`.
    out += R"(
_plok() {
    local cur=${words[CURRENT]} cmd n helping topic valueOf cands=
    __plok_walk "${(@)words[2,CURRENT-1]}"
    if [ -n "$valueOf" ]; then
        if __plok_known "$cmd:$valueOf"; then compadd -- ${=cands}
        elif __plok_file "$cmd:$valueOf"; then _files
        fi
        return 0
    fi
    if [ -n "$helping" ]; then
        __plok_commands "$topic" && compadd -- ${=cands}
        return 0
    fi
    if [[ $cur == -* ]]; then
        __plok_options "$cmd" && compadd -- ${=cands}
        return 0
    fi
    if [ "$n" -eq 0 ] && __plok_commands "$cmd"; then compadd -- ${=cands}
    elif __plok_positional_known "$cmd:$n"; then compadd -- ${=cands}
    elif __plok_positional_file "$cmd:$n"; then _files
    fi
    return 0
}

_plok "$@"
)";
    return out;
}

// Fish does not read the POSIX case tables, so this script has its own walk, two global lists to
// look words up in, and one complete line per candidate source. Fish runs each line's -n condition
// at completion time to decide whether the line applies.
std::string FishCompletion(const Commands& commands) {
    const std::vector<Node> nodes = Nodes(commands);
    // __plok_path prints two lines, which its callers read as a two-element list: the command
    // path, then the argument count. Trimming "$cmd $word" drops the leading blank while cmd is
    // still empty, so the first word is compared as "timeline". The functions use the global lists
    // only when called, so those may be set further down.
    std::string out =
        "# fish completion for plok, made from its command table at build time.\n\n"
        "# The command path typed so far (\"timeline hot\"), then how many arguments follow it.\n"
        "function __plok_path\n"
        "    set -l words (commandline -opc)\n"
        "    set -e words[1]\n"
        "    set -l cmd ''\n"
        "    set -l n 0\n"
        "    set -l skip 0\n"
        "    for word in $words\n"
        "        if test $skip = 1\n"
        "            set skip 0\n"
        "            continue\n"
        "        end\n"
        "        switch $word\n"
        "            case '--*=*'\n"
        "                continue\n"
        "            case '-*'\n"
        "                if contains -- \"$cmd:$word\" $__plok_takes_value\n"
        "                    set skip 1\n"
        "                end\n"
        "                continue\n"
        "        end\n"
        "        set -l next (string trim -- \"$cmd $word\")\n"
        "        if test $n = 0; and contains -- $next $__plok_commands\n"
        "            set cmd $next\n"
        "        else\n"
        "            set n (math $n + 1)\n"
        "        end\n"
        "    end\n"
        "    echo $cmd\n"
        "    echo $n\n"
        "end\n\n"
        "# After \"plok help\": true when the words after it name the command $argv[1].\n"
        "function __plok_topic\n"
        "    set -l words (commandline -opc)\n"
        "    set -e words[1]\n"
        "    contains -- help $words; or return 1\n"
        "    set -l topic ''\n"
        "    set -l after 0\n"
        "    for word in $words\n"
        "        if test $after = 0\n"
        "            test $word = help; and set after 1\n"
        "            continue\n"
        "        end\n"
        "        set -l next (string trim -- \"$topic $word\")\n"
        "        contains -- $next $__plok_commands; and set topic $next\n"
        "    end\n"
        "    test \"$topic\" = \"$argv[1]\"; and test (__plok_path)[1] = help\n"
        "end\n\n"
        "# True at the command path $argv[1], with $argv[2] arguments after it when given.\n"
        "function __plok_at\n"
        "    set -l at (__plok_path)\n"
        "    test \"$at[1]\" = \"$argv[1]\"; or return 1\n"
        "    test (count $argv) -lt 2; or test \"$at[2]\" = \"$argv[2]\"\n"
        "end\n\n";
    // The entries are quoted before they are joined, so that fish reads "timeline hot" as one list
    // element and not as two.
    std::vector<std::string> commandPaths, takesValue;
    for (const Node& node : nodes) {
        if (!node.path.empty()) commandPaths.push_back(SingleQuoted(node.path));
        // Positional arguments are left out, since the walk consults this list only for words that
        // begin with a dash.
        for (const Node::Option& option : node.options) {
            if (option.value) takesValue.push_back(SingleQuoted(node.path + ":" + option.name));
        }
    }
    out += "set -g __plok_commands " + Joined(commandPaths) + "\n";
    out += "set -g __plok_takes_value " + Joined(takesValue) + "\n\n";
    // Turns file names off for plok as a whole; the lines with -F below turn them on again where a
    // value names a file.
    out += "complete -c plok -f\n";
    for (const Node& node : nodes) {
        // Quoted twice because the condition is itself a fish command: the inner quotes hold the
        // path together, the outer ones the whole condition, as in '__plok_at "timeline hot"'.
        // Without a count, options are offered however many arguments have been typed.
        const std::string at = SingleQuoted("__plok_at " + Quoted(node.path));
        for (const auto& [name, description] : node.commands) {
            // The trailing 0 offers command names only while no positional argument has been typed
            // after the path.
            out += "complete -c plok -n " + SingleQuoted("__plok_at " + Quoted(node.path) + " 0") +
                   " -a " + SingleQuoted(name) + " -d " + SingleQuoted(description) + "\n";
        }
        for (const Node::Option& option : node.options) {
            // Fish wants the long name without its dashes, so the two that Describe put in front
            // are cut off: "--order" becomes "order".
            out += "complete -c plok -n " + at + " -l " + SingleQuoted(option.name.substr(2));
            // With -r the option requires a value and -F allows file names for it; -x requires a
            // value and offers no files. A flag gets neither, so the next word is completed on its
            // own.
            if (option.value) out += option.file ? " -r -F" : " -x";
            if (!option.known.empty()) out += " -a " + SingleQuoted(Joined(option.known));
            out += " -d " + SingleQuoted(option.description) + "\n";
        }
        for (std::size_t i = 0; i < node.positionals.size(); ++i) {
            const Node::Option& option = node.positionals[i];
            // With no known values and no file to name, there is nothing to suggest for this
            // argument.
            if (option.known.empty() && !option.file) continue;
            // The index doubles as the argument count that __plok_at compares: the line for index
            // 1 applies once one argument has been typed.
            out += "complete -c plok -n " +
                   SingleQuoted("__plok_at " + Quoted(node.path) + " " + std::to_string(i));
            out += option.file ? " -F" : " -a " + SingleQuoted(Joined(option.known));
            out += " -d " + SingleQuoted(option.description) + "\n";
        }
    }
    // plok help COMMAND...: the commands below the words given so far.
    for (const Node& node : nodes) {
        // A leaf has no further word to offer after help.
        if (node.commands.empty()) continue;
        // __plok_topic compares the command named after help with this path, so "plok help
        // timeline " offers the commands below timeline, and "plok help " those of the program
        // through the empty path.
        out += "complete -c plok -n " + SingleQuoted("__plok_topic " + Quoted(node.path)) + " -a " +
               SingleQuoted(Joined(Names(node.commands))) + "\n";
    }
    return out;
}

}  // namespace PlokCli
