#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace PlokTest {

// Runs the plok binary with `args`, in an environment without PLOK_HOST or PLOK_TOKEN and with
// a configuration folder of the test's own, plus `environment`.
inline ProcessResult Plok(std::vector<std::string> args, std::vector<std::string> environment = {},
                          std::string input = "") {
    args.insert(args.begin(), PLOK_BIN);
    ProcessOptions options;
    options.input = std::move(input);
    options.unsetEnvironment = {"PLOK_HOST", "PLOK_TOKEN", "PLOK_APP_ID", "PLOK_APP_SECRET"};
    options.environment = std::move(environment);
    return RunProcess(args, options);
}

}  // namespace PlokTest
