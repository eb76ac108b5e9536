#pragma once

#include <optional>
#include <string>

#include "cli/cli.h"

namespace PlokCli {

// plok prettify: FILE (or standard input for none or "-") re-indented to the context's output.
// Text that is not JSON fails before anything is written.
void PrettifyInput(Context& context, const std::optional<std::string>& file);

}  // namespace PlokCli
