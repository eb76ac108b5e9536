// plok search, clip, channel and replok: one endpoint of the search, clip, channel or re-post
// section per invocation.

#include <memory>
#include <ostream>

#include "api_client/json.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "cli/cli.h"
#include "cli/token.h"
#include "command_line/command_line.h"

namespace PlokCli {

namespace {

using PlokApi::Json::Style;
using SearchResult = std::shared_ptr<PlokApi::Model::GeneralSearchResult>;

template <class Record>
int Print(Context& context, const std::shared_ptr<Record>& record) {
    context.out << (record ? PlokApi::Json::Encode(*record, Style::Indented) : "null") << '\n';
    return 0;
}

int Print(Context& context, const PlokApi::SearchService::Tags& tags) {
    context.out << (tags ? PlokApi::Json::EncodeSequence(*tags, Style::Indented) : "null") << '\n';
    return 0;
}

// "a,b,c" as its texts in order; "" is the empty sequence, and "a,,b" keeps the empty middle,
// so that the edit joins the texts back into exactly what was given.
std::vector<std::optional<std::string>> SplitTags(const std::string& text) {
    std::vector<std::optional<std::string>> tags;
    if (text.empty()) return tags;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        tags.emplace_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return tags;
        start = comma + 1;
    }
}

// Runs `body` with a service of the context's settings once `command` is chosen.
template <class Body>
void OnChosen(CLI::App* command, Runner& chosen, Body body) {
    command->callback([&chosen, body] {
        chosen = [body](Context& context) {
            PlokApi::PlokService service(AccessToken(), context.host, context.clientOptions);
            return body(context, service);
        };
    });
}

struct SearchArguments {
    std::string query;
    int32_t page = 1;
    int32_t perPage = 20;
    CLI::Option* order = nullptr;
};

void AddSearch(CLI::App& plok, Runner& chosen) {
    CLI::App* search = plok.add_subcommand("search", "search clips, channels or tags");
    search->require_subcommand(1);
    using Operation = Async::Task<SearchResult> (PlokApi::SearchService::*)(
        std::optional<std::string>, int32_t, int32_t, std::optional<std::string>);
    const std::pair<const char*, Operation> kinds[] = {
        {"all", &PlokApi::SearchService::SearchAsync},
        {"channels", &PlokApi::SearchService::SearchChannelsAsync},
        {"ploks", &PlokApi::SearchService::SearchPloksAsync},
    };
    for (const auto& [name, operation] : kinds) {
        CLI::App* command = search->add_subcommand(name);
        auto args = std::make_shared<SearchArguments>();
        command->add_option("QUERY", args->query)->required();
        CommandLine::AddInteger(*command, "--page", args->page, "page (1)");
        CommandLine::AddInteger(*command, "--per-page", args->perPage, "results per page (20)");
        args->order = command->add_option("--order", "order of the results");
        OnChosen(command, chosen,
                 [args, operation = operation](Context& context, PlokApi::PlokService& service) {
                     return Print(context,
                                  Async::SyncWait(((*service.GeneralSearch()).*operation)(
                                      args->query, args->page, args->perPage, Given(args->order))));
                 });
    }
    // The tag search takes no paging and no order.
    CLI::App* tags = search->add_subcommand("tags");
    auto query = std::make_shared<std::string>();
    tags->add_option("QUERY", *query)->required();
    OnChosen(tags, chosen, [query](Context& context, PlokApi::PlokService& service) {
        return Print(context, Async::SyncWait(service.GeneralSearch()->SearchTagsAsync(*query)));
    });
}

struct EditArguments {
    std::string id;
    CLI::Option* title = nullptr;
    int32_t channel = 0;
    CLI::Option* visibility = nullptr;
    CLI::Option* tags = nullptr;
};

void AddClip(CLI::App& plok, Runner& chosen) {
    CLI::App* clip = plok.add_subcommand("clip", "read, edit or delete a clip");
    clip->require_subcommand(1);

    CLI::App* get = clip->add_subcommand("get");
    auto getId = std::make_shared<std::string>();
    get->add_option("ID", *getId)->required();
    OnChosen(get, chosen, [getId](Context& context, PlokApi::PlokService& service) {
        return Print(context, Async::SyncWait(service.Ploks()->GetPlokAsync(*getId)));
    });

    CLI::App* edit = clip->add_subcommand("edit");
    auto args = std::make_shared<EditArguments>();
    edit->add_option("ID", args->id)->required();
    args->title = edit->add_option("--title", "the clip's title");
    CommandLine::AddInteger(*edit, "--channel", args->channel, "the channel's id");
    args->visibility = edit->add_option("--visibility", "the original's visibility");
    args->tags = edit->add_option("--tags", "the tags, separated by commas");
    OnChosen(edit, chosen, [args](Context& context, PlokApi::PlokService& service) {
        // An option not given stays absent in the edit, and the section decides what it makes
        // of that; only the channel, a plain number, keeps the record's initial 0.
        auto record = std::make_shared<PlokApi::Model::EditPlok>();
        record->Title = Given(args->title);
        record->ChannelId = args->channel;
        record->OriginalVisibilityType = Given(args->visibility);
        if (auto tags = Given(args->tags)) record->Tags = SplitTags(*tags);
        return Print(context, Async::SyncWait(service.Ploks()->EditPlokAsync(args->id, record)));
    });

    CLI::App* remove = clip->add_subcommand("delete");
    auto deleteId = std::make_shared<std::string>();
    remove->add_option("ID", *deleteId)->required();
    OnChosen(remove, chosen, [deleteId](Context& context, PlokApi::PlokService& service) {
        const bool deleted = Async::SyncWait(service.Ploks()->DeletePlokAsync(*deleteId));
        context.out << (deleted ? "true" : "false") << '\n';
        return 0;
    });
}

void AddChannel(CLI::App& plok, Runner& chosen) {
    CLI::App* channel = plok.add_subcommand("channel", "read a channel");
    channel->require_subcommand(1);
    CLI::App* get = channel->add_subcommand("get");
    auto permalink = std::make_shared<std::string>();
    get->add_option("PERMALINK", *permalink)->required();
    OnChosen(get, chosen, [permalink](Context& context, PlokApi::PlokService& service) {
        return Print(context, Async::SyncWait(service.Channels()->GetChannelAsync(*permalink)));
    });
}

void AddReplok(CLI::App& plok, Runner& chosen) {
    CLI::App* replok = plok.add_subcommand("replok", "re-post a clip into a channel");
    auto ids = std::make_shared<std::pair<int32_t, int32_t>>();
    CommandLine::AddInteger(*replok, "PLOK_ID", ids->first, "the clip")->required();
    CommandLine::AddInteger(*replok, "CHANNEL_ID", ids->second, "the channel")->required();
    OnChosen(replok, chosen, [ids](Context& context, PlokApi::PlokService& service) {
        return Print(context,
                     Async::SyncWait(service.Reploks()->MakeReplokAsync(ids->first, ids->second)));
    });
}

}  // namespace

void AddSectionCommands(CLI::App& plok, Runner& chosen) {
    AddSearch(plok, chosen);
    AddClip(plok, chosen);
    AddChannel(plok, chosen);
    AddReplok(plok, chosen);
}

}  // namespace PlokCli
