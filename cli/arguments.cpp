#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "api_client/errors.h"
#include "api_client/service_host.h"
#include "cli/cli.h"

namespace PlokCli {

Arguments::Arguments(const std::vector<std::string>& args,
                     const std::vector<std::string>& knownOptions) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
            std::string name = arg;
            std::optional<std::string> value;
            if (auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            bool known = false;
            for (const auto& k : knownOptions) known = known || k == name;
            if (!known) throw UsageError{"unknown option " + name};
            if (!value) {
                if (i + 1 >= args.size()) throw UsageError{"option " + name + " needs a value"};
                value = args[++i];
            }
            _options.emplace_back(name, *value);
        } else {
            _positional.push_back(arg);
        }
    }
}

std::optional<std::string> Arguments::Option(const std::string& name) const {
    std::optional<std::string> found;
    for (const auto& [n, v] : _options) {
        if (n == name) found = v;  // the last one given wins
    }
    return found;
}

std::vector<std::string> Arguments::Options(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& [n, v] : _options) {
        if (n == name) found.push_back(v);
    }
    return found;
}

int32_t Arguments::IntOption(const std::string& name, int32_t fallback) const {
    auto value = Option(name);
    return value ? ParseInt32(*value, name) : fallback;
}

void Arguments::ExpectPositional(std::size_t min, std::size_t max) const {
    if (_positional.size() < min) throw UsageError{"missing argument"};
    if (_positional.size() > max) throw UsageError{"unexpected argument " + _positional[max]};
}

int32_t ParseInt32(const std::string& text, const std::string& what) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        throw UsageError{what + " must be a 32-bit integer, not '" + text + "'"};
    }
    return value;
}

std::chrono::milliseconds ParseSecondsOption(const std::string& text, const std::string& what) {
    std::optional<std::chrono::milliseconds> seconds = PlokApi::ParseSeconds(text);
    if (!seconds) {
        throw UsageError{what + " must be a number of seconds from 0 to a year, not '" + text +
                         "'"};
    }
    return *seconds;
}

std::string ReadInput(const std::optional<std::string>& file) {
    std::stringstream text;
    if (!file || *file == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        throw PlokApi::InvalidArgumentException(
            "FILE", "cannot read " + *file + ": " + std::strerror(errno));
    }
    text << in.rdbuf();
    return text.str();
}

}  // namespace PlokCli
