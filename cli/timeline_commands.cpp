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

using Page = std::shared_ptr<PlokApi::Model::Timeline>;
using PlokApi::TimelineManager;

// What `plok timeline KIND` was given.
struct TimelineArguments {
    std::string argument;  // CHANNEL_ID, TAG, CATEGORY or PATH, for the kinds that take one
    int32_t page = 1;
    int32_t perPage = 20;
    CLI::Option* order = nullptr;  // for the kinds that send one
};

int Print(Context& context, const Page& page) {
    context.out << (page ? PlokApi::Json::Encode(*page, PlokApi::Json::Style::Indented) : "null")
                << '\n';
    return 0;
}

// The request of one kind, from the arguments it was given.
using Request = Async::Task<Page> (*)(TimelineManager&, const TimelineArguments&);

struct Kind {
    const char* name;
    const char* argument;  // the positional argument's name, or nullptr
    bool takesOrder;
    Request request;
};

std::optional<std::string> Order(const TimelineArguments& a) {
    return a.order != nullptr ? Given(a.order) : std::nullopt;
}

// `--order` only where the endpoint sends one: for the others it is refused, being unknown.
const Kind kKinds[] = {
    {"user", nullptr, false,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetUserTimelineAsync(a.page, a.perPage);
     }},
    {"hot", nullptr, true,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetHotTimelineAsync(a.page, a.perPage, Order(a));
     }},
    {"rising", nullptr, false,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetRisingTimelineAsync(a.page, a.perPage);
     }},
    {"likes", nullptr, false,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetLikesTimelineAsync(a.page, a.perPage);
     }},
    {"channel", "CHANNEL_ID", true,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetChannelTimelineAsync(a.argument, a.page, a.perPage, Order(a));
     }},
    {"tag", "TAG", true,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetTagFeedTimelineAsync(a.argument, a.page, a.perPage, Order(a));
     }},
    {"explore", "CATEGORY", false,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetExploreTimelineAsync(a.argument, a.page, a.perPage);
     }},
    {"custom", "PATH", false,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetCustomTimelineAsync(a.argument, a.page, a.perPage);
     }},
};

}  // namespace

void AddTimelineCommands(CLI::App& plok, Runner& chosen) {
    CLI::App* timeline = plok.add_subcommand("timeline", "one page of a timeline");
    timeline->require_subcommand(1);
    for (const Kind& kind : kKinds) {
        CLI::App* command = timeline->add_subcommand(kind.name);
        auto args = std::make_shared<TimelineArguments>();
        if (kind.argument != nullptr)
            command->add_option(kind.argument, args->argument)->required();
        CommandLine::AddInteger(*command, "--page", args->page, "page (1)");
        CommandLine::AddInteger(*command, "--per-page", args->perPage, "clips per page (20)");
        if (kind.takesOrder) args->order = command->add_option("--order", "order of the clips");
        command->callback([&chosen, args, request = kind.request] {
            chosen = [args, request](Context& context) {
                PlokApi::PlokService service(AccessToken(), context.host, context.clientOptions);
                return Print(context, Async::SyncWait(request(*service.Timelines(), *args)));
            };
        });
    }
}

}  // namespace PlokCli
