#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace PlokTest {

// A server that a test runs as a child process and that says on descriptor 3 where it can be
// reached once it is ready (dbus-daemon --print-address=3, Xvfb -displayfd 3). Ended with
// SIGTERM, and waited for, by Stop() or the destructor.
class ServerProcess {
public:
    // Starts `argv` (argv[0] is looked up in PATH) with its standard streams on /dev/null and
    // waits up to `patience` for the first line on descriptor 3; `patience` only bounds a hang.
    explicit ServerProcess(std::vector<std::string> argv,
                           std::chrono::seconds patience = std::chrono::seconds(30));
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Running() const noexcept { return _pid > 0 && !_firstLine.empty(); }
    // What the server said, without its line end; empty when it said nothing in time.
    const std::string& FirstLine() const noexcept { return _firstLine; }
    const std::string& Problem() const noexcept { return _problem; }

    void Stop();

private:
    int _pid = -1;
    std::string _firstLine;
    std::string _problem;
};

}  // namespace PlokTest
