#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace PlokTest {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or not started
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string input;                          // written to standard input, then closed
    std::vector<std::string> environment;       // "NAME=value" entries added to the current ones
    std::vector<std::string> unsetEnvironment;  // names removed from the current ones
    std::chrono::seconds timeout{60};           // killed after that
};

// Runs `argv` (argv[0] is the path of the program) to its end and collects what it wrote.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace PlokTest
