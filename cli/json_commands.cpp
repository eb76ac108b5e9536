#include <functional>
#include <map>
#include <ostream>

#include "api_client/json.h"
#include "api_client/model/authorization.h"
#include "api_client/model/edit_plok.h"
#include "api_client/model/general_search_result.h"
#include "api_client/model/timeline.h"
#include "cli/cli.h"

namespace PlokCli {

namespace {

using namespace PlokApi::Model;
using PlokApi::Json::Style;

template <class Record>
std::string DecodeOne(const std::string& text) {
    auto record = PlokApi::Json::Decode<Record>(text);
    return record ? PlokApi::Json::Encode(*record, Style::Indented) : "null";
}

std::string DecodeTags(const std::string& text) {
    auto tags = PlokApi::Json::DecodeSequence<Tag>(text);
    return tags ? PlokApi::Json::EncodeSequence(*tags, Style::Indented) : "null";
}

const std::map<std::string, std::function<std::string(const std::string&)>>& Decoders() {
    static const std::map<std::string, std::function<std::string(const std::string&)>> decoders{
        {"Plok", DecodeOne<Plok>},
        {"Timeline", DecodeOne<Timeline>},
        {"GeneralSearchResult", DecodeOne<GeneralSearchResult>},
        {"Channel", DecodeOne<Channel>},
        {"Tag", DecodeOne<Tag>},
        {"Tags", DecodeTags},
        {"Category", DecodeOne<Category>},
        {"Dimensions", DecodeOne<Dimensions>},
        {"Authorization", DecodeOne<Authorization>},
        {"EditPlok", DecodeOne<EditPlok>},
        {"FileVersions", DecodeOne<Versions::FileVersions>},
    };
    return decoders;
}

}  // namespace

int RunDecode(Context& context) {
    Arguments args(context.args, {});
    args.ExpectPositional(1, 2);
    const std::string& type = args.Positional()[0];
    auto decoder = Decoders().find(type);
    if (decoder == Decoders().end()) {
        std::string known;
        for (const auto& [name, _] : Decoders()) known += (known.empty() ? "" : ", ") + name;
        throw UsageError{"unknown record type '" + type + "' (one of " + known + ")"};
    }
    std::optional<std::string> file;
    if (args.Positional().size() > 1) file = args.Positional()[1];
    context.out << decoder->second(ReadInput(file)) << '\n';
    return 0;
}

int RunPrettify(Context& context) {
    Arguments args(context.args, {});
    args.ExpectPositional(0, 1);
    std::optional<std::string> file;
    if (!args.Positional().empty()) file = args.Positional()[0];
    context.out << PlokApi::Json::Prettify(ReadInput(file)) << '\n';
    return 0;
}

}  // namespace PlokCli
