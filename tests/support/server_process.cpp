/*
 * Spawns a child process, waits for the line with which it reports readiness, and later ends it.
 * The constructor ties a pipe to the child's descriptor 3 and reads until a newline, end of file,
 * a failure or the deadline, leaving its result in _firstLine or _problem. _pid is set as soon as
 * the spawn succeeds, so Stop(), which the destructor also calls, ends and reaps even a child that
 * stayed silent.
 */
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace PlokTest {

ServerProcess::ServerProcess(std::vector<std::string> argv, std::chrono::seconds patience) {
    int pipeFds[2];
    // Both ends close on exec; the child keeps just the copy on descriptor 3, since dup2 clears
    // that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        _problem = std::string("pipe failed: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        posix_spawnp(&pid, argv.at(0).c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end gone, a child that exits early shows up as end of file instead
    // of using up the whole patience.
    close(pipeFds[1]);
    if (failed != 0) {
        close(pipeFds[0]);
        _problem = "cannot start " + argv[0] + ": " + std::strerror(failed);
        return;
    }
    _pid = pid;
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (said.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (auto end = said.find('\n'); end != std::string::npos && end > 0) {
        _firstLine = said.substr(0, end);
    } else {
        _problem = argv[0] + " did not say where it can be reached";
    }
}

void ServerProcess::Stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    // Makes a second Stop() do nothing, so a process id that the system has reused is not
    // signalled.
    _pid = -1;
}

ServerProcess::~ServerProcess() {
    Stop();
}

}  // namespace PlokTest
