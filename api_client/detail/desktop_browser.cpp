/*
 * Hands a web address to the desktop's opener as a separate process. The address is checked before
 * anything is spawned, and a detached thread collects the child's exit status, so the caller never
 * blocks on the browser.
 */
#include "api_client/detail/desktop_browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "api_client/detail/ascii.h"

extern char** environ;

namespace PlokApi::detail {

void OpenInDesktopBrowser(const std::string& url) {
    if (!StartsWithIgnoringCase(url, "http://") && !StartsWithIgnoringCase(url, "https://")) {
        throw std::invalid_argument("not a web address: " + url);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Browsers and their launchers chat on both streams, which belong to our caller.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Keeps the caller's other open files and sockets out of the browser, which could otherwise
    // hold them open long after the caller has closed them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = "xdg-open";
    // argv wants writable char pointers, so the constant URL is copied.
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so that value, not errno, goes into the
    // exception.
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "cannot start xdg-open");
    }
    // xdg-open may run until the browser it started closes; reap it whenever that is.
    std::thread([pid] {
        int status = 0;
        // A signal may interrupt the wait before the child ends, so only EINTR repeats it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace PlokApi::detail
