/*
 * Registers two subcommands, decode and prettify, in the command table. Parsing only stores the
 * option values and sets commands.chosen to a closure; reading, decoding and printing happen when
 * that closure is later called with a Context. The decode closure looks its TYPE up in a static
 * table that pairs each record name with a decoder and a flag for whether it has rows. Both
 * closures refuse an output mode they can't serve before they read any input.
 */
#include <functional>
#include <map>
#include <ostream>

#include "api_client/json.h"
#include "api_client/model/authorization.h"
#include "api_client/model/edit_plok.h"
#include "api_client/model/general_search_result.h"
#include "api_client/model/timeline.h"
#include "cli/cli.h"
#include "cli/output.h"
#include "cli/prettify.h"
#include "command_line/command_line.h"

namespace PlokCli {

namespace {

using namespace PlokApi::Model;
using PlokApi::Json::Style;

using Decoder = std::function<int(Context&, const std::string&)>;

// Records with rows (clips, channels, tags) print as --output has them; the others as JSON.
template <class Record>
int DecodeRows(Context& context, const std::string& text) {
    // The static type of the decoded record picks the Print overload, so a Record used here needs
    // an overload of its own.
    return Print(context, PlokApi::Json::Decode<Record>(text));
}

template <class Record>
int DecodeJson(Context& context, const std::string& text) {
    // An empty result, as opposed to a decoding error, prints the word null and still returns 0.
    auto record = PlokApi::Json::Decode<Record>(text);
    context.out << (record ? PlokApi::Json::Encode(*record, Style::Indented) : "null") << '\n';
    return 0;
}

// Print has no overload for a single tag, so the table and ids modes wrap it in a list of one.
// JSON goes through DecodeJson instead, which keeps the output an object rather than an array with
// one element.
int DecodeTag(Context& context, const std::string& text) {
    auto tag = PlokApi::Json::Decode<Tag>(text);
    if (context.output == OutputMode::Json) return DecodeJson<Tag>(context, text);
    // A null tag becomes an absent list, which prints nothing, rather than a list that holds a
    // null pointer.
    return Print(context, tag ? std::optional(std::vector{tag}) : std::nullopt);
}

int DecodeTags(Context& context, const std::string& text) {
    return Print(context, PlokApi::Json::DecodeSequence<Tag>(text));
}

struct Type {
    Decoder decode;
    // False for decoders that write JSON whatever the mode; the decode command checks this flag
    // before it calls them.
    bool rows;
};

// Built on the first call and kept for the whole run, so references to its entries stay valid. The
// map's sorted order is also the order of the names in the TYPE error: Authorization, Category,
// Channel and so on.
const std::map<std::string, Type>& Types() {
    static const std::map<std::string, Type> types{
        {"Plok", {DecodeRows<Plok>, true}},
        {"Timeline", {DecodeRows<Timeline>, true}},
        {"GeneralSearchResult", {DecodeRows<GeneralSearchResult>, true}},
        {"Channel", {DecodeRows<Channel>, true}},
        {"Tag", {DecodeTag, true}},
        {"Tags", {DecodeTags, true}},
        {"Category", {DecodeJson<Category>, false}},
        {"Dimensions", {DecodeJson<Dimensions>, false}},
        {"Authorization", {DecodeJson<Authorization>, false}},
        {"EditPlok", {DecodeJson<EditPlok>, false}},
        {"FileVersions", {DecodeJson<Versions::FileVersions>, false}},
    };
    return types;
}

// Callers rule out Json first; here it would come out as "ids".
std::string OutputName(OutputMode mode) {
    return mode == OutputMode::Table ? "table" : "ids";
}

}  // namespace

void AddJsonCommands(Commands& commands) {
    CLI::App* decode = commands.PrintsRecords(commands.app.add_subcommand(
        "decode", "Decode JSON as a record and print the record (every member, in its order)."));
    // The parse callbacks and the chosen closure run after this function has returned, so the
    // values they share live on the heap and each closure holds a reference to them.
    auto type = std::make_shared<std::string>();
    auto file = std::make_shared<std::optional<std::string>>();
    std::vector<std::string> names;
    for (const auto& [name, _] : Types()) names.push_back(name);
    CLI::Option* typeOption =
        decode
            ->add_option_function<std::string>(
                "TYPE",
                [type, names](const std::string& name) {
                    // Rejecting an unknown name while parsing is what lets the chosen closure use
                    // at() below without a lookup failure.
                    if (Types().find(name) == Types().end()) {
                        std::string known;
                        for (const auto& each : names) {
                            known += (known.empty() ? "" : ", ") + each;
                        }
                        throw CLI::ValidationError(
                            "TYPE", "unknown record type '" + name + "' (one of " + known + ")");
                    }
                    *type = name;
                },
                "the record type")
            ->required();
    commands.Known(typeOption, names, true);
    commands.File(decode->add_option_function<std::string>(
        "FILE", [file](const std::string& name) { *file = name; },
        "the JSON (standard input when none or -)"));
    decode->callback([&commands, type, file] {
        commands.chosen = [type, file](Context& context) {
            const Type& chosen = Types().at(*type);
            // Tested before ReadInput, so that a mode such as table with Category fails at once
            // instead of first waiting for standard input.
            if (context.output != OutputMode::Json && !chosen.rows) {
                throw UsageError("--output " + OutputName(context.output) +
                                 " prints clips, channels and tags; a " + *type +
                                 " record has none");
            }
            return chosen.decode(context, ReadInput(*file));
        };
    });

    CLI::App* prettify = commands.app.add_subcommand(
        "prettify",
        "Re-indent JSON text by two spaces per level; every token stays as it is written.");
    auto input = std::make_shared<std::optional<std::string>>();
    commands.File(prettify->add_option_function<std::string>(
        "FILE", [input](const std::string& name) { *input = name; },
        "the JSON (standard input when none or -)"));
    prettify->footer(
        "Text that is not JSON prints nothing and fails (decode); the text is checked whole "
        "before the first line is written.");
    prettify->callback([&commands, input] {
        commands.chosen = [input](Context& context) {
            // The output is re-indented text and not a record, so no other mode has a meaning
            // here.
            if (context.output != OutputMode::Json) {
                throw UsageError("--output " + OutputName(context.output) +
                                 " is for records; prettify prints JSON text");
            }
            PrettifyInput(context, *input);
            return 0;
        };
    });
}

}  // namespace PlokCli
