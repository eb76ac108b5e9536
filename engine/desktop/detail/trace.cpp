#include "engine/desktop/detail/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace Engine::Desktop::detail {

Trace& Trace::Get() {
    static Trace trace;
    return trace;
}

Trace::Trace() {
    const char* path = std::getenv("PLOK_TRACE");
    if (path == nullptr || *path == '\0') return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "plok-channel: cannot write the trace %s\n", path);
        return;
    }
    _file = ::fdopen(fd, "w");
    if (_file == nullptr) ::close(fd);
}

Trace::~Trace() {
    if (_file == nullptr) return;
    Flush();
    std::fclose(_file);
}

void Trace::Write(Clock::time_point at, std::string_view event, std::string_view detail) {
    if (_file == nullptr) return;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    std::lock_guard lock(_mutex);
    _pending += std::to_string(micros);
    _pending += ' ';
    _pending += event;
    if (!detail.empty()) {
        _pending += ' ';
        // One event a line, whatever a URL holds.
        for (const char c : detail) {
            _pending += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
        }
    }
    _pending += '\n';
}

void Trace::Flush() {
    if (_file == nullptr) return;
    std::lock_guard lock(_mutex);
    if (_pending.empty()) return;
    std::fwrite(_pending.data(), 1, _pending.size(), _file);
    std::fflush(_file);
    _pending.clear();
}

}  // namespace Engine::Desktop::detail
