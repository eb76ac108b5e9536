#include "tests/support/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

namespace PlokTest {

namespace {

// A Unix socket's path must fit into 108 bytes; a long TMPDIR would not leave room.
std::filesystem::path MakeFolder() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (base.string().size() > 60) base = "/tmp";
    std::string pattern = (base / "plok-bus-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

SessionBus::SessionBus() {
    _folder = MakeFolder();
    if (_folder.empty()) {
        _problem = std::string("cannot make a folder for the bus: ") + std::strerror(errno);
        return;
    }
    const std::filesystem::path config = _folder / "session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC"
                             " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (_folder / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        _problem = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon writes its address to descriptor 3 once it listens.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string args[] = {"dbus-daemon", "--nofork", "--nopidfile",
                          "--config-file=" + config.string(), "--print-address=3"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (failed != 0) {
        close(pipeFds[0]);
        _problem = std::string("cannot start dbus-daemon (Debian package dbus-daemon): ") +
                   std::strerror(failed);
        return;
    }
    _pid = pid;
    // Bounds a hang only: the daemon answers in milliseconds.
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (printed.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (auto end = printed.find('\n'); end != std::string::npos && end > 0) {
        _address = printed.substr(0, end);
    } else {
        _problem = "dbus-daemon did not print its address";
    }
}

void SessionBus::Stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
}

SessionBus::~SessionBus() {
    Stop();
    std::error_code ignored;
    if (!_folder.empty()) std::filesystem::remove_all(_folder, ignored);
}

}  // namespace PlokTest
