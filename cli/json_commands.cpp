#include <functional>
#include <map>
#include <ostream>

#include "api_client/json.h"
#include "api_client/model/authorization.h"
#include "api_client/model/edit_plok.h"
#include "api_client/model/general_search_result.h"
#include "api_client/model/timeline.h"
#include "cli/cli.h"
#include "command_line/command_line.h"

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

void AddJsonCommands(CLI::App& plok, Runner& chosen) {
    CLI::App* decode = plok.add_subcommand("decode", "decode JSON as a record");
    auto type = std::make_shared<std::string>();
    auto file = std::make_shared<std::optional<std::string>>();
    decode
        ->add_option_function<std::string>(
            "TYPE",
            [type](const std::string& name) {
                if (Decoders().find(name) == Decoders().end()) {
                    std::string known;
                    for (const auto& [each, _] : Decoders()) {
                        known += (known.empty() ? "" : ", ") + each;
                    }
                    throw CLI::ValidationError(
                        "TYPE", "unknown record type '" + name + "' (one of " + known + ")");
                }
                *type = name;
            },
            "the record type")
        ->required();
    decode->add_option_function<std::string>(
        "FILE", [file](const std::string& name) { *file = name; }, "the JSON (standard input)");
    decode->callback([&chosen, type, file] {
        chosen = [type, file](Context& context) {
            context.out << Decoders().at(*type)(ReadInput(*file)) << '\n';
            return 0;
        };
    });

    CLI::App* prettify = plok.add_subcommand("prettify", "re-indent JSON");
    auto input = std::make_shared<std::optional<std::string>>();
    prettify->add_option_function<std::string>(
        "FILE", [input](const std::string& name) { *input = name; }, "the JSON (standard input)");
    prettify->callback([&chosen, input] {
        chosen = [input](Context& context) {
            context.out << PlokApi::Json::Prettify(ReadInput(*input)) << '\n';
            return 0;
        };
    });
}

}  // namespace PlokCli
