/*
 * Keeps the last feed choice in a small text file of key=value lines. Writer, reader and
 * LoopKindOf share one table of kinds, so a name written is a name that can be read back. Reading
 * answers any unusable file with nothing, while writing throws. A write goes to a temporary file
 * beside the target, which is renamed over it only once it is complete.
 */
#include "app/feed_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace App {

namespace {

constexpr std::size_t kLargestFile = 4096;
constexpr std::size_t kLongestTag = 256;

struct KindName {
    Category category;
    const char* name;  // in the file, as on the command line
    const char* loopKind;
};
// A new Category needs a row here: without one WriteFeedChoice throws for it and LoopKindOf
// answers "RANDOM".
constexpr KindName Kinds[] = {
    {Category::tag, "tag", "TAG"},
    {Category::random, "random", "RANDOM"},
    {Category::fresh, "fresh", "FRESH"},
    {Category::ploksoftheday, "ploksoftheday", "PLOKOFTHEDAY"},
};

const KindName* KindOf(Category category) {
    for (const KindName& k : Kinds) {
        if (k.category == category) return &k;
    }
    return nullptr;
}

bool PlainText(std::string_view text) {
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars they would count
    // as below 0x20. A line break must not pass, since the rest of a tag would be read as a line
    // of its own.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Takes the reason from errno, so callers set it themselves where no system call has done so.
[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Each missing folder on the way, made for this user only.
void MakeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        // A folder that is already there is no error, but EEXIST also comes back for a plain file
        // of that name; the stat after the loop tells the two apart.
        if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
        Fail("cannot make " + made.string());
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) Fail("cannot reach " + folder.string());
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        Fail("cannot write into " + folder.string());
    }
}

}  // namespace

std::filesystem::path DefaultFeedMemoryPath() {
    std::filesystem::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return state / "plok" / "plok-channel-feed";
}

std::optional<FeedChoice> ReadFeedChoice(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit, so that a file too large shows itself without being read
    // whole: 4096 bytes are accepted, 4097 are not.
    std::string text(kLargestFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > kLargestFile) return std::nullopt;
    text.resize(got);

    std::optional<FeedChoice> choice;
    FeedChoice read;
    bool kind = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Splits at the first "=", so a tag may contain one: "tag=a=b" gives "a=b". When a key
        // comes twice, the later valid line wins.
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "feed") {
            for (const KindName& k : Kinds) {
                if (value == k.name) {
                    read.category = k.category;
                    kind = true;
                }
            }
        } else if (key == "tag") {
            if (value.size() <= kLongestTag && PlainText(value)) read.tag = value;
        } else if (key == "random") {
            if (value == "1" || value == "true") read.random = true;
            if (value == "0" || value == "false") read.random = false;
        }
    }
    // The tag and the order count only together with a known feed kind.
    if (kind) choice = read;
    return choice;
}

void WriteFeedChoice(const std::filesystem::path& path, const FeedChoice& choice) {
    const KindName* kind = KindOf(choice.category);
    if (kind == nullptr) {
        errno = EINVAL;
        Fail("no feed kind to remember");
    }
    std::string text = "# plok-channel: the feed played last\nfeed=";
    text += kind->name;
    text += "\n";
    // A tag that the file cannot hold on one line is left out: the feed's default tag it is.
    if (choice.tag.size() <= kLongestTag && PlainText(choice.tag))
        text += "tag=" + choice.tag + "\n";
    text += choice.random ? "random=1\n" : "random=0\n";

    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) MakeFolders(folder);
    // Made in the target's own folder because rename cannot cross file systems. mkstemp fills in
    // the X's in place, so `temporary` holds the real name from then on.
    std::string temporary = (folder / ("." + path.filename().string() + "-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) Fail("cannot write into " + folder.string());
    auto discard = [&](const std::string& what) {
        // close and unlink may change errno, so the cause of the failure is kept and put back for
        // Fail.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = error;
        Fail(what);
    };
    std::size_t written = 0;
    // write may take only part of the text: if 30 of 50 bytes go out, the next round sends the
    // other 20. An interrupted call is simply repeated.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) discard("cannot write " + temporary);
        written += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd) != 0) discard("cannot write " + temporary);
    // `discard` is not used from here on, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        Fail("cannot write " + temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        Fail("cannot replace " + path.string());
    }
}

const char* LoopKindOf(Category category) noexcept {
    const KindName* kind = KindOf(category);
    return kind != nullptr ? kind->loopKind : "RANDOM";
}

std::string FeedText(const FeedChoice& choice, bool order) {
    std::string text;
    switch (choice.category) {
        case Category::tag:
            text = "tag “" + (choice.tag.empty() ? PloksManager::DefaultTag : choice.tag) + "”";
            break;
        case Category::fresh: text = "the fresh clips"; break;
        case Category::ploksoftheday: text = "the clips of the day"; break;
        case Category::random:
        default: text = "the random feed"; break;
    }
    if (order && choice.random) text += ", in random order";
    return text;
}

}  // namespace App
