#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace PlokTest {

// How a child process is started.
struct ProcessOptions {
    std::vector<std::string> environment;       // "NAME=value" entries added to the current ones
    std::vector<std::string> unsetEnvironment;  // names removed from the current ones
    bool searchPath = false;                    // argv[0] is looked up in PATH
    // Standard output and error: dropped, on pipes (ReadLine), or into a file.
    enum class Output { Discard, Capture, File } output = Output::Discard;
    std::filesystem::path outputFile;  // for Output::File, both streams
    bool pipeInput = false;            // standard input on a pipe (else /dev/null)
    // Descriptor 3 on a pipe, on which a server says where it can be reached once it is ready
    // (dbus-daemon --print-address=3, Xvfb -displayfd 3): ReadyLine().
    bool readyDescriptor = false;
    // The child's address-space limit (RLIMIT_AS) in bytes, 0 for none: a child that would eat
    // the machine fails instead. Not for sanitised builds, which reserve vast address ranges.
    std::size_t addressSpaceLimit = 0;

    // For RunProcess only: written to standard input, then closed; and the time after which the
    // program is killed.
    std::string input;
    std::chrono::seconds timeout{60};
    // For RunProcess only: called with each whole line of standard error (without its line end)
    // as it comes, on the caller's thread, so that a test can act on what the program says while
    // it runs.
    std::function<void(const std::string&)> onErrorLine;
};

// A program that runs beside a test, in a process group of its own. Whatever it leaves running in
// that group (a browser's helpers, say) ends with it. Destruction asks the program to end
// (SIGTERM), kills the group after a short grace, and reaps it: no test leaves a process behind,
// whichever way it ends.
class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, ProcessOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const noexcept { return _pid; }

    // The next line of standard output (or error), without its line end; empty at the end of the
    // stream or when `patience` passes first. With Output::Capture.
    std::string ReadLine(std::chrono::milliseconds patience = std::chrono::seconds(10));
    std::string ReadErrorLine(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // The first line on descriptor 3, or nothing when the program closed it or `patience` passed
    // first. With readyDescriptor; only once.
    std::optional<std::string> ReadyLine(std::chrono::milliseconds patience);

    void Signal(int signal);
    // Waits for the program to end and gives its exit status, -1 when a signal ended it; the rest
    // of its group is killed then. Later calls give the same status.
    int Wait();
    // SIGTERM to the group, SIGKILL after `grace`, then Wait().
    int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    // The pipes' ends on this side, -1 where there is none; for a caller's own poll loop.
    int InputFd() const noexcept { return _in; }
    int OutputFd() const noexcept { return _out; }
    int ErrorFd() const noexcept { return _err; }
    // Closes this side's end of standard input, so that the program reads its end.
    void CloseInput() noexcept;

private:
    int _pid = -1;
    std::optional<int> _status;
    int _in = -1, _out = -1, _err = -1, _ready = -1;
    std::string _outBuffer, _errBuffer;

    // Reads into `buffer` until it holds a line end, the stream ends or `patience` passes; true
    // for a line end.
    static bool Fill(int fd, std::string& buffer, std::chrono::milliseconds patience);
    static std::string Line(int fd, std::string& buffer, std::chrono::milliseconds patience);
    // Has the program ended? Leaves it a zombie, so that its id and group stay reserved.
    bool Ended(std::chrono::milliseconds patience);
};

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or not started
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the path of the program) to its end and collects what it wrote.
ProcessResult RunProcess(const std::vector<std::string>& argv, ProcessOptions options = {});

// True once a TCP connection to 127.0.0.1:port succeeds, false when `timeout` passes first.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

}  // namespace PlokTest
