/*
 * Starts helper programs for tests with posix_spawn, each in a process group of its own, and talks
 * to them over pipes. The ChildProcess constructor sets up the child's descriptors and spawns it;
 * the read methods share Fill, which polls up to a deadline. Stop and Wait end the group and reap
 * the program once, after which _status holds the result. RunProcess builds on that class to feed
 * and drain a program until both outputs end, while WaitForPort stands apart and probes a port.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

#if defined(__SANITIZE_THREAD__)
#define PLOK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The check is nested, not joined with &&, because a compiler without __has_feature could not
// parse the call.
#define PLOK_TSAN 1
#endif
#endif

#ifdef PLOK_TSAN
// tests/support/tsan_suppressions.cpp, compiled into every test program.
extern "C" const char* __tsan_default_suppressions();
#endif

namespace PlokTest {

namespace {

#ifdef PLOK_TSAN
// A program that a test starts (plok, the sample service, the player) is built with the tool as
// the test is, but without the test's suppressions: it gets them through a file, so that what
// the list holds benign is benign in the child too.
class SuppressionsFile {
public:
    SuppressionsFile() : _path("/tmp/plok-tsan-suppressions-" + std::to_string(getpid()) + ".txt") {
        if (FILE* file = std::fopen(_path.c_str(), "w")) {
            std::fputs(__tsan_default_suppressions(), file);
            std::fclose(file);
        }
    }
    ~SuppressionsFile() { unlink(_path.c_str()); }
    const std::string& Path() const { return _path; }

private:
    std::string _path;
};

std::string ChildTsanOptions() {
    static const SuppressionsFile file;
    const char* own = std::getenv("TSAN_OPTIONS");
    return "TSAN_OPTIONS=" + std::string(own != nullptr ? own : "") +
           (own != nullptr && *own != '\0' ? ":" : "") + "suppressions=" + file.Path();
}
#endif

// The options come by value, so the entry added here does not reach the caller's copy. An
// inherited variable is left out when its name is unset or given anew: with PATH=/bin inherited
// and PATH=/opt added, the child sees just PATH=/opt. A name both unset and added is still passed,
// with the added value.
std::vector<std::string> Environment(ProcessOptions options) {
#ifdef PLOK_TSAN
    options.environment.push_back(ChildTsanOptions());
#endif
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : options.unsetEnvironment) drop = drop || u == name;
        for (const auto& added : options.environment) {
            drop = drop || added.substr(0, added.find('=')) == name;
        }
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    return env;
}

// The array ends with the null pointer that posix_spawn expects of argv and envp. It points into
// the strings themselves, so they must stay alive and unchanged until the spawn has returned.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A pipe whose ends are above the descriptors a child is given (0 to 3), so that no dup2 in the
// child has the same descriptor on both sides, whatever this process has closed. Both ends are
// closed on exec; the child's copies are made by dup2, which clears that.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read = Lift(fds[0]);
        write = Lift(fds[1]);
    }
    // F_DUPFD_CLOEXEC gives the lowest free descriptor from 10 up. If pipe2 returned 0 because
    // standard input was closed here, that end moves to 10 or above and 0 is closed again.
    static int Lift(int fd) {
        if (fd > 3) return fd;
        const int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        if (lifted < 0) throw std::runtime_error("fcntl failed");
        return lifted;
    }
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argvIn, ProcessOptions options) {
    if (argvIn.empty()) throw std::runtime_error("no program to start");
    signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input must not kill us
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> childEnds;
    auto give = [&](int fd, int target) {
        posix_spawn_file_actions_adddup2(&actions, fd, target);
        childEnds.push_back(fd);
    };
    if (options.pipeInput) {
        Pipe in;
        give(in.read, 0);
        _in = in.write;
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    switch (options.output) {
        case ProcessOptions::Output::Discard:
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            break;
        case ProcessOptions::Output::Capture: {
            Pipe out, err;
            give(out.write, 1);
            give(err.write, 2);
            _out = out.read;
            _err = err.read;
            break;
        }
        case ProcessOptions::Output::File:
            posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Comes after the open, as the actions run in order: 2 then shares the file offset of
            // 1, and the two streams do not overwrite each other.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            break;
    }
    if (options.readyDescriptor) {
        Pipe ready;
        give(ready.write, 3);
        _ready = ready.read;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 stands for the child's own process id, so the group's id equals _pid and kill(-_pid,
    // ...) reaches the program with its helpers.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> argv = argvIn;
    std::vector<std::string> env = Environment(options);
    auto argvPointers = Pointers(argv);
    auto envPointers = Pointers(env);
    pid_t pid = -1;
    const int failed = (options.searchPath ? posix_spawnp : posix_spawn)(
        &pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held a write end, reading the other end would never report the end of the
    // stream, even after the child has gone.
    for (int fd : childEnds) close(fd);
    // posix_spawn returns the error number instead of setting errno. The destructor does not run
    // for a constructor that throws, so the pipe ends are closed here.
    if (failed != 0) {
        for (int fd : {_in, _out, _err, _ready}) {
            if (fd >= 0) close(fd);
        }
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    }
    _pid = pid;
    if (options.addressSpaceLimit > 0) {
        // Set from here, right after the start: what the child maps from now on counts.
        rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
        // The child is already running, so a failure has to end and reap it before the throw.
        if (prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0) {
            Stop(std::chrono::milliseconds(0));
            for (int fd : {_in, _out, _err, _ready}) {
                if (fd >= 0) close(fd);
            }
            throw std::runtime_error("prlimit failed");
        }
    }
}

ChildProcess::~ChildProcess() {
    Stop();
    for (int fd : {_in, _out, _err, _ready}) {
        if (fd >= 0) close(fd);
    }
}

void ChildProcess::CloseInput() noexcept {
    if (_in >= 0) close(_in);
    _in = -1;
}

// Reaches the program alone, not its group. Once _status is set the id may belong to another
// process, so nothing is sent.
void ChildProcess::Signal(int signal) {
    if (!_status) kill(_pid, signal);
}

bool ChildProcess::Ended(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // WNOHANG makes waitid return 0 with si_pid at 0 while the program still runs, hence the
        // zeroed info and the comparison below. The deadline is tested after the look, so a
        // patience of 0 still checks once.
        siginfo_t info{};
        const int found =
            waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOWAIT | WNOHANG);
        if (found == 0 && info.si_pid == _pid) return true;
        if (found != 0 && errno != EINTR) return true;  // nothing left to wait for
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Blocks without a time limit. The first wait leaves the zombie in place and the second reaps it,
// which frees the id, so the kill of the group must stay between them.
int ChildProcess::Wait() {
    if (_status) return *_status;
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    // The program is a zombie now and its group id still reserved: the rest of the group can be
    // ended without the risk of hitting another's.
    kill(-_pid, SIGKILL);
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *_status;
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
    // Without this check, the initial _pid of -1 would be negated to 1 and the signal sent to
    // process 1.
    if (_pid <= 0) return -1;
    if (_status) return *_status;
    kill(-_pid, SIGTERM);
    if (!Ended(grace)) kill(-_pid, SIGKILL);
    return Wait();
}

bool ChildProcess::Fill(int fd, std::string& buffer, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // A line left over from an earlier read is accepted before fd is touched, so it is still found
    // after the stream has ended. One read can take in several lines; the surplus stays in the
    // buffer.
    while (fd >= 0 && buffer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return buffer.find('\n') != std::string::npos;
}

std::string ChildProcess::Line(int fd, std::string& buffer, std::chrono::milliseconds patience) {
    Fill(fd, buffer, patience);
    // With "a\nb" buffered, "a" is returned and "b" kept for the next call. When no line end came,
    // the partial text is returned and the buffer emptied.
    const auto end = buffer.find('\n');
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end == std::string::npos ? buffer.size() : end + 1);
    return line;
}

std::string ChildProcess::ReadLine(std::chrono::milliseconds patience) {
    return Line(_out, _outBuffer, patience);
}

std::string ChildProcess::ReadErrorLine(std::chrono::milliseconds patience) {
    return Line(_err, _errBuffer, patience);
}

std::optional<std::string> ChildProcess::ReadyLine(std::chrono::milliseconds patience) {
    // A local buffer is enough, since the descriptor is closed below: text after the first line is
    // dropped, and a second call gives nullopt.
    std::string said;
    const bool whole = Fill(_ready, said, patience);
    if (_ready >= 0) close(_ready);
    _ready = -1;
    // A line cut short, or an empty one, is no answer.
    if (!whole || said.front() == '\n') return std::nullopt;
    return said.substr(0, said.find('\n'));
}

// Sets output and pipeInput itself, whatever the caller chose; an empty input means /dev/null. A
// program that cannot start is reported as exit code -1 with the reason in err, not as an
// exception.
ProcessResult RunProcess(const std::vector<std::string>& argv, ProcessOptions options) {
    options.output = ProcessOptions::Output::Capture;
    options.pipeInput = !options.input.empty();
    ProcessResult result;
    std::optional<ChildProcess> child;
    try {
        child.emplace(argv, options);
    } catch (const std::exception& e) {
        result.err = std::string("spawn failed: ") + e.what();
        return result;
    }
    // Feed standard input and drain both outputs together, so that no pipe fills up and blocks.
    std::size_t written = 0;
    // Without O_NONBLOCK, writing an input larger than the pipe's free space would block and stop
    // the draining of the outputs.
    if (child->InputFd() >= 0) fcntl(child->InputFd(), F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool outOpen = true, errOpen = true;
    std::size_t errSaid = 0;  // how much of the standard error has been handed to onErrorLine
    char buffer[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        nfds_t n = 0;
        if (outOpen) fds[n++] = {child->OutputFd(), POLLIN, 0};
        if (errOpen) fds[n++] = {child->ErrorFd(), POLLIN, 0};
        if (child->InputFd() >= 0) fds[n++] = {child->InputFd(), POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            // Wait, after the loop, kills the rest of the group; what was read so far stays in the
            // result.
            child->Signal(SIGKILL);
            break;
        }
        if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (nfds_t k = 0; k < n; ++k) {
            if (fds[k].revents == 0) continue;
            if (fds[k].fd == child->InputFd()) {
                ssize_t w = write(fds[k].fd, options.input.data() + written,
                                  options.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written == options.input.size()) child->CloseInput();
                continue;
            }
            ssize_t r = read(fds[k].fd, buffer, sizeof buffer);
            const bool isOut = fds[k].fd == child->OutputFd();
            if (r <= 0) {
                (isOut ? outOpen : errOpen) = false;
            } else {
                (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
            }
            if (isOut || r <= 0 || !options.onErrorLine) continue;
            // With "ab\ncd" in err and errSaid at 0, "ab" is handed over and errSaid becomes 3;
            // "cd" waits for its line end. Last text without one stays in err alone.
            for (auto end = result.err.find('\n', errSaid); end != std::string::npos;
                 end = result.err.find('\n', errSaid)) {
                options.onErrorLine(result.err.substr(errSaid, end - errSaid));
                errSaid = end + 1;
            }
        }
    }
    result.exitCode = child->Wait();
    return result;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A timeout of 0 gives false without a try. Each try uses a new socket, because a socket whose
    // connect failed is not portably usable for another.
    while (std::chrono::steady_clock::now() < deadline) {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool up = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(probe);
        if (up) return true;
        poll(nullptr, 0, 20);
    }
    return false;
}

}  // namespace PlokTest
