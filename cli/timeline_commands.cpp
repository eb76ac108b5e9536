#include <ostream>

#include "api_client/json.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "cli/cli.h"
#include "cli/token.h"

namespace PlokCli {

namespace {

using Page = std::shared_ptr<PlokApi::Model::Timeline>;

int Print(Context& context, const Page& page) {
    context.out << (page ? PlokApi::Json::Encode(*page, PlokApi::Json::Style::Indented) : "null")
                << '\n';
    return 0;
}

}  // namespace

int RunTimeline(Context& context) {
    Arguments args(context.args, {"--page", "--per-page", "--order"});
    if (args.Positional().empty()) throw UsageError{"which timeline?"};
    const std::string kind = args.Positional()[0];
    const int32_t page = args.IntOption("--page", 1);
    const int32_t perPage = args.IntOption("--per-page", 20);
    const std::optional<std::string> order = args.Option("--order");
    const bool takesOrder = kind == "hot" || kind == "channel" || kind == "tag";
    if (order && !takesOrder) throw UsageError{"the " + kind + " timeline takes no --order"};
    const bool takesArgument =
        kind == "channel" || kind == "tag" || kind == "explore" || kind == "custom";
    args.ExpectPositional(takesArgument ? 2 : 1, takesArgument ? 2 : 1);
    const std::optional<std::string> argument =
        takesArgument ? std::optional<std::string>(args.Positional()[1]) : std::nullopt;

    PlokApi::PlokService service(AccessToken(), context.host, context.clientOptions);
    auto& timelines = *service.Timelines();
    Async::Task<Page> task;
    if (kind == "user") {
        task = timelines.GetUserTimelineAsync(page, perPage);
    } else if (kind == "hot") {
        task = timelines.GetHotTimelineAsync(page, perPage, order);
    } else if (kind == "rising") {
        task = timelines.GetRisingTimelineAsync(page, perPage);
    } else if (kind == "likes") {
        task = timelines.GetLikesTimelineAsync(page, perPage);
    } else if (kind == "channel") {
        task = timelines.GetChannelTimelineAsync(argument, page, perPage, order);
    } else if (kind == "tag") {
        task = timelines.GetTagFeedTimelineAsync(argument, page, perPage, order);
    } else if (kind == "explore") {
        task = timelines.GetExploreTimelineAsync(argument, page, perPage);
    } else if (kind == "custom") {
        task = timelines.GetCustomTimelineAsync(argument, page, perPage);
    } else {
        throw UsageError{"unknown timeline '" + kind + "'"};
    }
    return Print(context, Async::SyncWait(task));
}

}  // namespace PlokCli
