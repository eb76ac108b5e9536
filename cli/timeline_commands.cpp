/*
 * Builds the `plok timeline KIND` commands from one table, whose rows say what a kind is called,
 * what it accepts and which TimelineManager call fetches it. A loop over the table turns each row
 * into a subcommand whose options write into an arguments object of its own. The parse merely
 * records the chosen request in `commands.chosen`; running that later fetches one page and prints
 * it. A new kind is therefore a new row, as long as it needs at most one text argument besides
 * paging and order.
 */
#include <memory>

#include "api_client/plok_service.h"
#include "cli/cli.h"
#include "cli/network.h"
#include "cli/output.h"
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

// The request of one kind, from the arguments it was given.
using Request = Async::Task<Page> (*)(TimelineManager&, const TimelineArguments&);

// The orders that the sample service knows, the default first.
const std::vector<std::string> kClipOrders = {"newest_popular", "newest", "oldest", "likes_count",
                                              "views_count"};
// The same five orders as for a tag, but led by likes_count: the first entry is shown as the
// default in the help, so the position matters and the lists cannot be merged.
const std::vector<std::string> kHotOrders = {"likes_count", "newest_popular", "newest", "oldest",
                                             "views_count"};
const std::vector<std::string> kChannelOrders = {"newest_popular", "likes_count", "views_count"};

// An empty `known` means that any text is accepted and passed on; a filled one is handed to
// `commands.Known`, as for the categories of `explore`.
struct Argument {
    const char* name;
    const char* help;
    std::vector<std::string> known;
};

// `orders` and `request` must agree. A row with a list whose request leaves out Order(a) would
// accept --order and drop it; a row without a list that calls Order(a) would send no order.
struct Kind {
    const char* name;
    const char* description;
    std::optional<Argument> argument;
    const std::vector<std::string>* orders;  // nullptr: the endpoint takes no order
    Request request;
};

// `order` stays nullptr for a kind without --order, so the test comes before Given. Both that case
// and an option left out give nullopt, and the request then carries no order.
std::optional<std::string> Order(const TimelineArguments& a) {
    return a.order != nullptr ? Given(a.order) : std::nullopt;
}

// `--order` only where the endpoint sends one: for the others it is refused, being unknown.
const Kind kKinds[] = {
    {"user", "The signed-in user's timeline: their channel and the channels they follow.",
     std::nullopt, nullptr,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetUserTimelineAsync(a.page, a.perPage);
     }},
    {"hot", "The most liked clips.", std::nullopt, &kHotOrders,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetHotTimelineAsync(a.page, a.perPage, Order(a));
     }},
    {"rising", "Recent clips by their views.", std::nullopt, nullptr,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetRisingTimelineAsync(a.page, a.perPage);
     }},
    {"likes", "The clips the signed-in user likes, newest first.", std::nullopt, nullptr,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetLikesTimelineAsync(a.page, a.perPage);
     }},
    {"channel", "The clips of one channel.",
     Argument{"CHANNEL_ID", "the channel, by its id or permalink", {}}, &kChannelOrders,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetChannelTimelineAsync(a.argument, a.page, a.perPage, Order(a));
     }},
    {"tag", "The clips under a tag (its title, in any letter case).",
     Argument{"TAG", "the tag, e.g. memes", {}}, &kClipOrders,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetTagFeedTimelineAsync(a.argument, a.page, a.perPage, Order(a));
     }},
    {"explore", "The clips of an explore category.",
     Argument{"CATEGORY", "the category", {"newest", "plok_of_the_day", "random"}}, nullptr,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetExploreTimelineAsync(a.argument, a.page, a.perPage);
     }},
    {"custom", "A timeline at a path of the service's own, below /api/v2/.",
     Argument{"PATH", "the path, e.g. timeline/featured; sent unchanged", {}}, nullptr,
     [](TimelineManager& t, const TimelineArguments& a) {
         return t.GetCustomTimelineAsync(a.argument, a.page, a.perPage);
     }},
};

}  // namespace

void AddTimelineCommands(Commands& commands) {
    CLI::App* timeline = commands.app.add_subcommand("timeline", "One page of a timeline.");
    timeline->require_subcommand(1);
    for (const Kind& kind : kKinds) {
        CLI::App* command =
            commands.PrintsRecords(timeline->add_subcommand(kind.name, kind.description));
        // Shared with the callback below, because the options write into it during the parse, when
        // this loop is long over. The initial page 1 and 20 clips per page stay when their options
        // are not given.
        auto args = std::make_shared<TimelineArguments>();
        if (kind.argument) {
            CLI::Option* argument =
                command->add_option(kind.argument->name, args->argument, kind.argument->help)
                    ->required();
            if (!kind.argument->known.empty()) commands.Known(argument, kind.argument->known);
        }
        CommandLine::AddInteger(*command, "--page", args->page, "the page, from 1 (1)");
        CommandLine::AddInteger(*command, "--per-page", args->perPage, "clips per page (20)");
        if (kind.orders != nullptr) {
            // No variable is bound to the option: its value stays inside it and is read through
            // Order when the request is made. The help names the first order of the list, so `hot`
            // shows "the order of the clips (likes_count)".
            args->order = command->add_option("--order")->description("the order of the clips (" +
                                                                      kind.orders->front() + ")");
            commands.Known(args->order->type_name("ORDER"), *kind.orders);
        }
        // `request` is a plain function pointer, which the rows' lambdas convert to because they
        // capture nothing; whatever a request needs has to come through its two parameters.
        command->callback([&commands, args, request = kind.request] {
            commands.chosen = [args, request](Context& context) {
                return Print(context, Fetch(context, [&](PlokApi::PlokService& service) {
                                 return request(*service.Timelines(), *args);
                             }));
            };
        });
    }
}

}  // namespace PlokCli
