#pragma once

#include <chrono>
#include <cstddef>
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
    // The child's address-space limit (RLIMIT_AS) in bytes, 0 for none: a child that would eat
    // the machine fails instead. Not for sanitised builds, which reserve vast address ranges.
    std::size_t addressSpaceLimit = 0;
};

// Runs `argv` (argv[0] is the path of the program) to its end and collects what it wrote.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program that runs beside a test (a server, say), in a process group of its own, its output
// dropped. Destruction kills the whole group and reaps the program.
class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return _pid; }

private:
    int _pid = -1;
};

// True once a TCP connection to 127.0.0.1:port succeeds, false when `timeout` passes first.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

}  // namespace PlokTest
