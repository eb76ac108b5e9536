// plok search, clip, channel and replok: one endpoint of the search, clip, channel or re-post
// section per invocation.

#include <memory>
#include <ostream>

#include "api_client/plok_service.h"
#include "cli/cli.h"
#include "cli/network.h"
#include "cli/output.h"
#include "command_line/command_line.h"

namespace PlokCli {

namespace {

using SearchResult = std::shared_ptr<PlokApi::Model::GeneralSearchResult>;

// "a,b,c" as its texts in order; "" is the empty sequence, and "a,,b" keeps the empty middle,
// so that the edit joins the texts back into exactly what was given.
std::vector<std::optional<std::string>> SplitTags(const std::string& text) {
    // With the text "a,,b" the commas are found at 1 and 2, so the loop adds "a", then "", then
    // "b". A blank beside a comma is kept as part of its text.
    std::vector<std::optional<std::string>> tags;
    if (text.empty()) return tags;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // After the last comma `find` gives npos, and npos minus `start` is still far larger than
        // the text; `substr` cuts such a count to what is left, so the last tag needs no case of
        // its own.
        tags.emplace_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return tags;
        // A comma at the very end makes `start` equal to the size of the text. `substr` allows
        // that position and gives "", so "a," becomes "a" and "".
        start = comma + 1;
    }
}

// Prints what `operation(service)` gives once `command` is chosen.
template <class Operation>
void OnChosen(Commands& commands, CLI::App* command, Operation operation) {
    // Nothing is fetched during the parse: the callback just stores the work in `commands.chosen`,
    // and the request is made when that is called with a Context. `operation` is copied into both
    // lambdas because the parameter is gone by then, while `commands` is held by reference and
    // must outlive the parse.
    commands.PrintsRecords(command);
    command->callback([&commands, operation] {
        commands.chosen = [operation](Context& context) {
            return Print(context, Fetch(context, operation));
        };
    });
}

// CLI11 writes into these members during the parse, after AddSearch has returned, so the object
// lives on the heap and is shared with the command's callback.
struct SearchArguments {
    std::string query;
    int32_t page = 1;
    int32_t perPage = 20;
    // Kept as the option rather than as a text, so that an order not given can be told from one
    // given. The CLI::App owns the option.
    CLI::Option* order = nullptr;
};

// What the sample service sorts by; with no order, its own.
const std::vector<std::string> kClipOrders = {"newest_popular", "newest", "oldest", "likes_count",
                                              "views_count"};
const std::vector<std::string> kChannelOrders = {"followers_count", "newest"};

void AddSearch(Commands& commands) {
    CLI::App* search =
        commands.app.add_subcommand("search", "Search clips, channels or tags by a text.");
    // Exactly one subcommand must follow. For a bare `plok search`, CommandLine::Parse turns
    // CLI11's error into "search: one of all channels ploks tags is needed".
    search->require_subcommand(1);
    using Operation = Async::Task<SearchResult> (PlokApi::SearchService::*)(
        std::optional<std::string>, int32_t, int32_t, std::optional<std::string>);
    // One row per endpoint that shares the signature in `Operation`, which lets a single loop
    // build the three commands. An endpoint with other parameters cannot be a row here.
    struct Kind {
        const char* name;
        const char* description;
        Operation operation;
        std::vector<std::string> orders;
    };
    std::vector<std::string> allOrders = kClipOrders;
    // The search over both kinds takes the five clip orders followed by the two channel orders;
    // "newest" stands in both lists and so comes twice.
    allOrders.insert(allOrders.end(), kChannelOrders.begin(), kChannelOrders.end());
    const Kind kinds[] = {
        {"all",
         "Clips whose title, tag or channel holds QUERY, and channels whose title, permalink or "
         "description does.",
         &PlokApi::SearchService::SearchAsync, allOrders},
        {"channels", "Channels whose title, permalink or description holds QUERY.",
         &PlokApi::SearchService::SearchChannelsAsync, kChannelOrders},
        {"ploks", "Clips whose title, tag or channel holds QUERY.",
         &PlokApi::SearchService::SearchPloksAsync, kClipOrders},
    };
    for (const Kind& kind : kinds) {
        CLI::App* command = search->add_subcommand(kind.name, kind.description);
        // A fresh object for each command, so that they do not share values. The options hold
        // references into it, and the copy of the pointer in the callback keeps it alive for as
        // long as the command has that callback.
        auto args = std::make_shared<SearchArguments>();
        command->add_option("QUERY", args->query, "the text to look for")->required();
        // Without bounds, AddInteger takes the whole range of int32_t: 2147483648 is refused as a
        // usage error, while 0 passes the parse and is handed on as given.
        CommandLine::AddInteger(*command, "--page", args->page, "the page, from 1 (1)");
        CommandLine::AddInteger(*command, "--per-page", args->perPage, "results per page (20)");
        args->order = command->add_option("--order", "the order of the results (the service's)");
        commands.Known(args->order->type_name("ORDER"), kind.orders);
        // The member pointer is copied out of the row because `kinds` is a local table, gone when
        // AddSearch returns and long before the request is made.
        OnChosen(commands, command,
                 [args, operation = kind.operation](PlokApi::PlokService& service) {
                     return ((*service.GeneralSearch()).*operation)(
                         args->query, args->page, args->perPage, Given(args->order));
                 });
    }
    // The tag search takes no paging and no order.
    CLI::App* tags = search->add_subcommand("tags", "Tags whose title or value holds QUERY.");
    auto query = std::make_shared<std::string>();
    tags->add_option("QUERY", *query, "the text to look for")->required();
    OnChosen(commands, tags, [query](PlokApi::PlokService& service) {
        return service.GeneralSearch()->SearchTagsAsync(*query);
    });
}

// The three option pointers let the edit tell "not given" from "given as empty", which a plain
// string could not. `channel` has no such third state.
struct EditArguments {
    std::string id;
    CLI::Option* title = nullptr;
    int32_t channel = 0;
    CLI::Option* visibility = nullptr;
    CLI::Option* tags = nullptr;
};

// `get` goes through OnChosen. `edit` sets `commands.chosen` itself because it has to reword one
// exception, and `delete` does so because its result is a bool and not a record to Print.
void AddClip(Commands& commands) {
    CLI::App* clip = commands.app.add_subcommand("clip", "Read, edit or delete a clip.");
    clip->require_subcommand(1);

    CLI::App* get = clip->add_subcommand("get", "One clip.");
    auto getId = std::make_shared<std::string>();
    get->add_option("ID", *getId, "the clip, by its id or permalink")->required();
    OnChosen(commands, get, [getId](PlokApi::PlokService& service) {
        return service.Ploks()->GetPlokAsync(*getId);
    });

    CLI::App* edit = clip->add_subcommand(
        "edit", "Change a clip's title, channel, visibility and tags; prints the changed clip.");
    auto args = std::make_shared<EditArguments>();
    edit->add_option("ID", args->id, "the clip, by its id")->required();
    args->title = edit->add_option("--title", "the new title (none: the title is sent empty)")
                      ->type_name("T");
    CommandLine::AddInteger(*edit, "--channel", args->channel, "the channel's id (0)");
    // The section refuses an edit without these two; plok says so in its own words.
    args->visibility =
        commands.Needed(edit->add_option("--visibility", "who may see the clip")->type_name("V"));
    commands.Known(args->visibility, {"public", "friend", "unlisted", "private"});
    args->tags =
        commands.Needed(edit->add_option("--tags", "the tags, separated by commas ('' for none)")
                            ->type_name("a,b,c"));
    edit->footer("Needs the signed-in user's token (plok auth login, or PLOK_TOKEN).");
    // OnChosen does this for the other commands that print records; here it has to be called by
    // hand.
    commands.PrintsRecords(edit);
    edit->callback([&commands, args] {
        commands.chosen = [args](Context& context) {
            // An option not given stays absent in the edit, and the section decides what it
            // makes of that; only the channel, a plain number, keeps the record's initial 0.
            auto record = std::make_shared<PlokApi::Model::EditPlok>();
            record->Title = Given(args->title);
            record->ChannelId = args->channel;
            record->OriginalVisibilityType = Given(args->visibility);
            // Without --tags the record's Tags stay unset, which the section refuses. With --tags
            // '' they are set to an empty sequence, which is how a clip's tags are cleared.
            if (auto tags = Given(args->tags)) record->Tags = SplitTags(*tags);
            try {
                // Capturing by reference is enough here, since Fetch gives back the finished
                // result and `record` lives until this block ends.
                return Print(context, Fetch(context, [&](PlokApi::PlokService& service) {
                                 return service.Ploks()->EditPlokAsync(args->id, record);
                             }));
            } catch (const PlokApi::MissingArgumentException& failure) {
                // The section names the record's member; the user gave (or not) an option.
                const char* option = !record->OriginalVisibilityType ? "--visibility"
                                     : !record->Tags                 ? "--tags"
                                                                     : nullptr;
                // Visibility is tested first, so with both options missing the user reads
                // "--visibility is required". If both were given, or the exception names another
                // parameter, the failure is about something else and goes on unchanged.
                if (failure.ParamName() != "editPlok" || option == nullptr) throw;
                throw PlokApi::MissingArgumentException(option,
                                                        std::string(option) + " is required");
            }
        };
    });

    CLI::App* remove =
        clip->add_subcommand("delete", "Delete a clip (the service has no way yet).");
    auto deleteId = std::make_shared<std::string>();
    remove->add_option("ID", *deleteId, "the clip, by its id")->required();
    remove->callback([&commands, deleteId] {
        commands.chosen = [deleteId](Context& context) {
            const bool deleted = Fetch(context, [&](PlokApi::PlokService& service) {
                return service.Ploks()->DeletePlokAsync(*deleteId);
            });
            // The answer is in the output alone: the command returns 0 for "false" as well. A
            // failure of the request does not get here, as it leaves Fetch as an exception.
            context.out << (deleted ? "true" : "false") << '\n';
            return 0;
        };
    });
}

void AddChannel(Commands& commands) {
    CLI::App* channel = commands.app.add_subcommand("channel", "Read a channel.");
    // `get` cannot be left out although it is the sole subcommand: `plok channel memes` ends with
    // "channel: unknown command 'memes'".
    channel->require_subcommand(1);
    CLI::App* get = channel->add_subcommand("get", "One channel.");
    auto permalink = std::make_shared<std::string>();
    get->add_option("PERMALINK", *permalink, "the channel, by its permalink or id")->required();
    OnChosen(commands, get, [permalink](PlokApi::PlokService& service) {
        return service.Channels()->GetChannelAsync(*permalink);
    });
}

void AddReplok(Commands& commands) {
    CLI::App* replok = commands.app.add_subcommand(
        "replok", "Re-post a clip into a channel of the signed-in user; prints the re-post.");
    auto ids = std::make_shared<std::pair<int32_t, int32_t>>();
    // Names without dashes are positional and filled in the order they are added, so these two
    // calls decide that the first number is the clip and the second the channel. Both must be
    // decimal numbers; a permalink is refused here, unlike in `clip get`.
    CommandLine::AddInteger(*replok, "PLOK_ID", ids->first, "the clip to re-post")->required();
    CommandLine::AddInteger(*replok, "CHANNEL_ID", ids->second, "the channel to re-post it into")
        ->required();
    OnChosen(commands, replok, [ids](PlokApi::PlokService& service) {
        return service.Reploks()->MakeReplokAsync(ids->first, ids->second);
    });
}

}  // namespace

// The callbacks registered here keep a reference to `commands`, so it must stay in place until the
// parse is over and the chosen command has run.
void AddSectionCommands(Commands& commands) {
    AddSearch(commands);
    AddClip(commands);
    AddChannel(commands);
    AddReplok(commands);
}

}  // namespace PlokCli
