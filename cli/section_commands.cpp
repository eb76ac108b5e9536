// plok search, clip, channel and replok: one endpoint of the search, clip, channel or re-post
// section per invocation.

#include <ostream>

#include "api_client/json.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "cli/cli.h"
#include "cli/token.h"

namespace PlokCli {

namespace {

using PlokApi::Json::Style;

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

// The subcommand's name, refused when missing.
std::string Subcommand(const Arguments& args, const char* question) {
    if (args.Positional().empty()) throw UsageError{question};
    return args.Positional()[0];
}

}  // namespace

int RunSearch(Context& context) {
    Arguments args(context.args, {"--page", "--per-page", "--order"});
    const std::string kind = Subcommand(args, "which search?");
    if (kind != "all" && kind != "channels" && kind != "ploks" && kind != "tags") {
        throw UsageError{"unknown search '" + kind + "'"};
    }
    args.ExpectPositional(2, 2);
    const std::optional<std::string> query = args.Positional()[1];
    if (kind == "tags") {
        for (const char* option : {"--page", "--per-page", "--order"}) {
            if (args.Option(option))
                throw UsageError{std::string("the tag search takes no ") + option};
        }
    }
    const int32_t page = args.IntOption("--page", 1);
    const int32_t perPage = args.IntOption("--per-page", 20);
    const std::optional<std::string> order = args.Option("--order");

    PlokApi::PlokService service(AccessToken(), context.host, context.clientOptions);
    auto& search = *service.GeneralSearch();
    if (kind == "tags") return Print(context, Async::SyncWait(search.SearchTagsAsync(query)));
    Async::Task<std::shared_ptr<PlokApi::Model::GeneralSearchResult>> task;
    if (kind == "all") {
        task = search.SearchAsync(query, page, perPage, order);
    } else if (kind == "channels") {
        task = search.SearchChannelsAsync(query, page, perPage, order);
    } else {
        task = search.SearchPloksAsync(query, page, perPage, order);
    }
    return Print(context, Async::SyncWait(task));
}

int RunClip(Context& context) {
    Arguments args(context.args, {"--title", "--channel", "--visibility", "--tags"});
    const std::string kind = Subcommand(args, "which clip command?");
    if (kind != "get" && kind != "edit" && kind != "delete") {
        throw UsageError{"unknown clip command '" + kind + "'"};
    }
    args.ExpectPositional(2, 2);
    const std::optional<std::string> id = args.Positional()[1];
    if (kind != "edit") {
        for (const char* option : {"--title", "--channel", "--visibility", "--tags"}) {
            if (args.Option(option)) throw UsageError{"clip " + kind + " takes no " + option};
        }
    }

    // An option not given stays absent in the edit, and the section decides what it makes of
    // that; only the channel, a plain number, keeps the record's initial 0.
    auto edit = std::make_shared<PlokApi::Model::EditPlok>();
    edit->Title = args.Option("--title");
    edit->ChannelId = args.IntOption("--channel", 0);
    edit->OriginalVisibilityType = args.Option("--visibility");
    if (auto tags = args.Option("--tags")) edit->Tags = SplitTags(*tags);

    PlokApi::PlokService service(AccessToken(), context.host, context.clientOptions);
    auto& ploks = *service.Ploks();
    if (kind == "get") return Print(context, Async::SyncWait(ploks.GetPlokAsync(id)));
    if (kind == "edit") return Print(context, Async::SyncWait(ploks.EditPlokAsync(id, edit)));
    context.out << (Async::SyncWait(ploks.DeletePlokAsync(id)) ? "true" : "false") << '\n';
    return 0;
}

int RunChannel(Context& context) {
    Arguments args(context.args, {});
    const std::string kind = Subcommand(args, "which channel command?");
    if (kind != "get") throw UsageError{"unknown channel command '" + kind + "'"};
    args.ExpectPositional(2, 2);
    PlokApi::PlokService service(AccessToken(), context.host, context.clientOptions);
    return Print(context,
                 Async::SyncWait(service.Channels()->GetChannelAsync(args.Positional()[1])));
}

int RunReplok(Context& context) {
    Arguments args(context.args, {});
    args.ExpectPositional(2, 2);
    const int32_t plokId = ParseInt32(args.Positional()[0], "PLOK_ID");
    const int32_t channelId = ParseInt32(args.Positional()[1], "CHANNEL_ID");
    PlokApi::PlokService service(AccessToken(), context.host, context.clientOptions);
    return Print(context, Async::SyncWait(service.Reploks()->MakeReplokAsync(plokId, channelId)));
}

}  // namespace PlokCli
