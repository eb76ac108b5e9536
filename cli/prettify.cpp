/*
 * Re-indents JSON from a file or standard input and ends it with a newline.
 */
#include "cli/prettify.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "api_client/errors.h"
#include "api_client/json.h"

namespace PlokCli {

void PrettifyInput(Context& context, const std::optional<std::string>& file) {
    if (!file || *file == "-") {
        PlokApi::Json::Prettify(std::cin, context.out);
    } else {
        // Binary mode hands the bytes to Prettify without line-end translation.
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            throw PlokApi::InvalidArgumentException(
                "FILE", "cannot read " + *file + ": " + std::strerror(errno));
        }
        PlokApi::Json::Prettify(in, context.out);
    }
    // Reached only when Prettify returns, so an exception from it leaves no stray newline.
    context.out << '\n';
}

}  // namespace PlokCli
