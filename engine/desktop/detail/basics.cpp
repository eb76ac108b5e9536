/*
 * Holds the small services that need no window or media library: the log, the frame clock,
 * on-screen notices, queued actions, quit reasons, the storage permission, URL opening, adverts
 * and sharing. The ones that have something to tell the user do it through a shared Notices
 * object, whose own lock lets other threads post. The frame loop is expected to poll the rest:
 * DeliverOne hands over one action per call, Due answers whether to stop, and Tick closes the
 * headless advert. The address checks near the middle are shared, so that the URL handler is
 * started only for text that has passed them.
 */
#include "engine/desktop/detail/basics.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "engine/engine.h"
#include "engine/scene_object.h"

extern char** environ;

namespace Engine::Desktop::detail {

namespace {

// Set by the handler and not reset, so once a signal has come every QuitState in the process is
// due. A volatile sig_atomic_t is what a signal handler may portably write.
volatile sig_atomic_t quitSignal = 0;

void OnQuitSignal(int) {
    quitSignal = 1;
}

}  // namespace

void StreamLog::Write(const std::string& line) {
    // Held over all three calls, so that lines from different threads cannot mix or lose their
    // line ends.
    Async::MutexLock lock(_mutex);
    std::fwrite(line.data(), 1, line.size(), _stream);
    std::fputc('\n', _stream);
    std::fflush(_stream);
}

std::chrono::nanoseconds RealFrameClock::BeginFrame() {
    const auto now = std::chrono::steady_clock::now();
    // The first frame has no predecessor and gets a delta of 0, not the time since the clock's
    // epoch.
    const auto delta = _started ? now - _frameStart : std::chrono::steady_clock::duration{0};
    _frameStart = now;
    _started = true;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(delta);
}

void RealFrameClock::EndFrame(int targetFrameRate, int) {
    const int rate = targetFrameRate > 0 ? targetFrameRate : 60;
    const auto frame = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / rate));
    // Counts from the start of the frame, so the work done in it is part of its share: at 60 a
    // second a frame lasts about 16.7 ms, and after 10 ms of work it sleeps 6.7. A frame that
    // overran returns at once, and the lost time is not made up.
    std::this_thread::sleep_until(_frameStart + frame);
}

LocalDateTime SystemLocalClock::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The C library counts years from 1900 and months from 0.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

void SayOnStandardError(const std::string& programName, const std::string& text) {
    if (programName.empty()) {
        std::fprintf(stderr, "%s\n", text.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", programName.c_str(), text.c_str());
    }
}

void Notices::Post(const std::string& text, Clock::duration shownFor, const std::string& key) {
    Async::MutexLock lock(_mutex);
    if (_toStandardError) SayOnStandardError(_programName, text);
    // Messages without a key never replace each other, even when their texts are equal.
    if (!key.empty()) std::erase_if(_timed, [&key](const Timed& t) { return t.key == key; });
    // At most three timed messages are kept. A fourth pushes out the one posted first, even if
    // that one still had the longest time to run.
    _timed.push_back({Clock::now() + shownFor, text, key});
    while (_timed.size() > 3) _timed.pop_front();
}

void Notices::SetLasting(std::uint64_t key, const std::string& text, bool quiet) {
    Async::MutexLock lock(_mutex);
    if (_toStandardError && !quiet) SayOnStandardError(_programName, text);
    _lasting[key] = text;
}

void Notices::ClearLasting(std::uint64_t key) {
    Async::MutexLock lock(_mutex);
    _lasting.erase(key);
}

std::vector<std::string> Notices::Current() {
    Async::MutexLock lock(_mutex);
    const auto now = Clock::now();
    // Expired messages are dropped only here, when somebody asks what to show.
    std::erase_if(_timed, [now](const Timed& entry) { return entry.expiry <= now; });
    std::vector<std::string> current;
    // The map yields the lasting messages by ascending key, whatever order they were set in.
    for (const auto& [key, text] : _lasting) current.push_back(text);
    for (const Timed& entry : _timed) current.push_back(entry.text);
    return current;
}

void ScriptedActions::DeliverOne(Engine& engine) {
    if (_queue.empty()) return;
    // Taken off the queue before it runs, so an action may queue further ones; they wait for later
    // calls.
    Action action = std::move(_queue.front());
    _queue.pop_front();
    action(engine);
}

void QuitState::QuitAfter(std::chrono::steady_clock::duration after) {
    _deadline = std::chrono::steady_clock::now() + after;
}

void QuitState::InstallSignalHandlers() {
    // Zeroed, so no flags are set: a blocking system call may be interrupted by the signal instead
    // of being restarted.
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool QuitState::Due() const {
    // Without QuitAfter the deadline is the clock's largest time, which is not reached.
    return _user || quitSignal != 0 || std::chrono::steady_clock::now() >= _deadline;
}

PermissionState StoragePermissions::Request(const std::string&) {
    std::error_code ec;
    // With no root set, the current folder is the one that is tested.
    std::filesystem::path at = _root.empty() ? std::filesystem::current_path(ec) : _root;
    // A folder that does not exist yet is made by the download: its nearest existing parent
    // decides.
    while (!at.empty() && !std::filesystem::exists(at, ec)) {
        // The top folder is its own parent; without this test the climb would not end there.
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    // Making an entry in a folder takes both the right to write and the right to enter it. A root
    // that exists but is a plain file is denied.
    if (std::filesystem::is_directory(at, ec) && ::access(at.c_str(), W_OK | X_OK) == 0) {
        return PermissionState::Granted;
    }
    _notices.Post("Download failed: cannot write to " + (_root.empty() ? at : _root).string());
    return PermissionState::Denied;
}

DesktopUrlOpener::~DesktopUrlOpener() {
    // Does not wait: handlers still running are left to go on by themselves.
    Reap();
}

bool IsWebAddressOrFile(const std::string& url) {
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    auto starts = [&url](const char* prefix) { return url.rfind(prefix, 0) == 0; };
    // The prefixes are compared with case. A path may start with one slash only, since two would
    // begin a network address without its scheme. Text that starts with "-" matches none of them,
    // so it cannot reach the handler as an option.
    return starts("http://") || starts("https://") || starts("file://") ||
           (starts("/") && !starts("//"));
}

namespace {

bool HasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of a UTF-8 character are negative and would all count as
        // below 0x20 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool StartsWithoutCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsWebAddress(const std::string& url) {
    return !HasControlCharacters(url) &&
           (StartsWithoutCase(url, "http://") || StartsWithoutCase(url, "https://"));
}

bool IsAbsolutePath(const std::string& path) {
    // The top folder "/" alone does not count.
    return !HasControlCharacters(path) && path.size() > 1 && path[0] == '/' && path[1] != '/';
}

void DesktopUrlOpener::OpenUrl(const std::string& url) {
    // Each opening first collects the handlers that have ended, so they do not pile up as zombies
    // in a long run.
    Reap();
    if (!Acceptable(url)) {
        _notices.Post("Not opened (not a web address or a file): " + url);
        return;
    }
    if (!_launch) {
        _notices.Post("open " + url);
        return;
    }
    std::string program = "xdg-open";
    std::string argument = url;
    // The argument vector needs writable, null-terminated strings; both locals outlive the call
    // that reads them. The address is one argument of its own, so no character in it is
    // interpreted by a shell.
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The handler's chatter does not belong in our log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Gives the error number as its result instead of setting errno, hence the strerror on that
    // value below.
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        _notices.Post("Cannot open " + url + ": xdg-open: " + std::strerror(failed));
        return;
    }
    _children.push_back(pid);
    _notices.Post("Opening " + url);
}

void DesktopUrlOpener::Reap() {
    std::erase_if(_children, [](int pid) {
        int status = 0;
        // With WNOHANG, 0 means still running and keeps the entry. The pid of an ended child or
        // -1, when there is no such child to wait for, removes it.
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

}  // namespace Engine::Desktop::detail

namespace Engine::Desktop::detail {

void DesktopAdverts::ShowInterstitial() {
    // Like an advert network with nothing loaded: no card, no event.
    if (!_loaded || _showing) return;
    // Showing uses up the loaded advert; another one needs LoadInterstitial again.
    _loaded = false;
    _showing = true;
    _shownAt = Clock::now();
    if (_closesByItself) _notices.Post("advert shown");
}

IAdverts::Subscription DesktopAdverts::SubscribeInterstitialCompleted(CompletedHandler handler) {
    // Counted up before use, so the first subscription is 1 and 0 is never handed out.
    _handlers.emplace_back(++_last, std::move(handler));
    return _last;
}

void DesktopAdverts::UnsubscribeInterstitialCompleted(Subscription subscription) {
    std::erase_if(_handlers, [subscription](const auto& h) { return h.first == subscription; });
}

int DesktopAdverts::SecondsLeft() const {
    const double shown = std::chrono::duration<double>(Clock::now() - _shownAt).count();
    const double left = _countdown - shown;
    // Rounds up so that 0 appears only when the card can be closed: of a countdown of 5, after 1.5
    // s there are 3.5 left, which gives 3 + 1 = 4, and with 0.2 left it still says 1.
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

bool DesktopAdverts::Close() {
    if (!_showing || SecondsLeft() > 0) return false;
    // Cleared before the handlers run, so one that loads and shows the next advert is not turned
    // away as if this card were still up.
    _showing = false;
    // A handler may subscribe or unsubscribe; it takes effect from the next advert.
    auto handlers = _handlers;
    for (auto& [subscription, handler] : handlers) handler("desktop", "interstitial");
    return true;
}

void DesktopAdverts::Tick() {
    if (_closesByItself && _showing && SecondsLeft() == 0) Close();
}

void DesktopShareSheet::ShareUrl(const std::string& url, const std::string&) {
    // Both an unset clipboard and one that refuses the text end in the notice that only names the
    // link.
    if (_toClipboard && _toClipboard(url)) {
        _notices.Post("Link copied to the clipboard: " + url);
    } else {
        _notices.Post("share " + url);
    }
}

std::string ByteCount(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1'000'000) {
        // Units are decimal: 1,340,000 bytes give "1.3 MB".
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    } else if (bytes >= 1'000) {
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

std::string ProgressText(const WebProgress& progress) {
    if (progress.total == 0) return "Downloading " + ByteCount(progress.received);
    const auto received = static_cast<double>(progress.received);
    const auto total = static_cast<double>(progress.total);
    char text[64];
    // The unit follows the whole, not the part, so it stays the same during a download: 200,000 of
    // 3,400,000 bytes read "0.2 of 3.4 MB".
    if (progress.total >= 1'000'000) {
        std::snprintf(text, sizeof text, "Downloading %.1f of %.1f MB", received / 1e6,
                      total / 1e6);
    } else if (progress.total >= 1'000) {
        std::snprintf(text, sizeof text, "Downloading %.0f of %.0f KB", received / 1e3,
                      total / 1e3);
    } else {
        std::snprintf(text, sizeof text, "Downloading %llu of %llu bytes",
                      static_cast<unsigned long long>(progress.received),
                      static_cast<unsigned long long>(progress.total));
    }
    return text;
}

}  // namespace Engine::Desktop::detail
