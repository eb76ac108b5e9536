#include "cli/token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "api_client/errors.h"
#include "cli/cli.h"
#include "command_line/decimal.h"

namespace PlokCli {

namespace {

// A token file is a few lines; anything far larger is not one.
constexpr std::size_t kMaxTokenFile = 64 * 1024;

[[noreturn]] void FailOn(const char* what, const std::filesystem::path& path, int error) {
    throw CommandFailure(
        PlokApi::ErrorKind::Transport,
        std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(error));
}

// One line of the file's own: what the service sent may hold a line end, which would start
// another line of the file.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::filesystem::path TokenFilePath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return std::filesystem::path(xdg) / "plok" / "token";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        throw CommandFailure(
            PlokApi::ErrorKind::InvalidArgument,
            "neither XDG_CONFIG_HOME nor HOME is set: no place for the token file");
    }
    return std::filesystem::path(home) / ".config" / "plok" / "token";
}

std::optional<StoredToken> ReadTokenFile() {
    const std::filesystem::path path = TokenFilePath();
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        FailOn("read", path, errno);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            FailOn("read", path, errno);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxTokenFile) FailOn("read", path, EFBIG);
    }
    StoredToken stored;
    std::string_view rest = text;
    for (bool first = true; !rest.empty(); first = false) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (first) {
            stored.token = line;
            continue;
        }
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon), value = line.substr(colon + 2);
        if (name == "scope") {
            stored.scope = value;
        } else if (name == "stored") {
            if (auto seconds = CommandLine::ParseDecimal<std::int64_t>(value)) {
                stored.stored =
                    std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
            }
        } else if (name == "expires-in") {
            if (auto seconds = CommandLine::ParseDecimal<std::int64_t>(value)) {
                stored.expiresIn = std::chrono::seconds(*seconds);
            }
        }
    }
    return stored;
}

std::string AccessToken() {
    if (const char* env = std::getenv("PLOK_TOKEN"); env != nullptr && *env != '\0') return env;
    std::optional<StoredToken> stored = ReadTokenFile();
    return stored ? stored->token : std::string();
}

void StoreAccessToken(const StoredToken& token) {
    const std::filesystem::path path = TokenFilePath();
    const std::filesystem::path folder = path.parent_path();
    // Made private when it is made; one that is there is left as it is: it may be a link to a
    // folder that others share, whose mode is theirs. The file itself is private either way.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno != ENOENT) FailOn("make the folder", folder, errno);
        std::error_code error;
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) FailOn("make the folder", folder.parent_path(), error.value());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            FailOn("make the folder", folder, errno);
        }
    }
    // A name of its own, made exclusively: in a folder others can write, a name known in advance
    // could be a file or a link that someone else made.
    std::string temporary = (folder / ".token.XXXXXX").string();
    Descriptor file{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0) FailOn("write", path, errno);
    std::string text = OneLine(token.token) + "\n";
    if (!token.scope.empty()) text += "scope: " + OneLine(token.scope) + "\n";
    if (token.stored) {
        text += "stored: " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   token.stored->time_since_epoch())
                                   .count()) +
                "\n";
    }
    if (token.expiresIn) text += "expires-in: " + std::to_string(token.expiresIn->count()) + "\n";
    int error = 0;
    std::size_t written = 0;
    while (written < text.size() && error == 0) {
        const ssize_t put = ::write(file.fd, text.data() + written, text.size() - written);
        if (put < 0 && errno != EINTR) error = errno;
        if (put > 0) written += static_cast<std::size_t>(put);
    }
    if (error == 0 && ::fsync(file.fd) != 0) error = errno;
    if (error == 0 && ::close(std::exchange(file.fd, -1)) != 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        FailOn("write", path, error);
    }
}

bool RemoveTokenFile() {
    const std::filesystem::path path = TokenFilePath();
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    FailOn("remove", path, errno);
}

}  // namespace PlokCli
