/*
 * Events gather as text in memory under a mutex and reach the file when Flush or Close writes them
 * out. A relaxed flag turns calls away before they lock; the file pointer, checked under the lock,
 * decides.
 */
#include "engine/desktop/detail/trace.h"

#include <fcntl.h>
#include <unistd.h>

namespace Engine::Desktop::detail {

Trace& Trace::Get() {
    static Trace trace;
    return trace;
}

bool Trace::Open(const std::filesystem::path& path) {
    Async::MutexLock lock(_mutex);
    // Comes first, so a failed open leaves tracing off.
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    _file = ::fdopen(fd, "w");
    if (_file == nullptr) {
        ::close(fd);
        return false;
    }
    _on.store(true, std::memory_order_relaxed);
    return true;
}

void Trace::Close() {
    _on.store(false, std::memory_order_relaxed);
    if (_file == nullptr) return;
    if (!_pending.empty()) std::fwrite(_pending.data(), 1, _pending.size(), _file);
    _pending.clear();
    std::fclose(_file);
    _file = nullptr;
}

Trace::~Trace() {
    Async::MutexLock lock(_mutex);
    Close();
}

void Trace::Write(Clock::time_point at, std::string_view event, std::string_view detail) {
    if (!On()) return;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    Async::MutexLock lock(_mutex);
    // Close may have run between the flag test and the lock.
    if (_file == nullptr) return;
    _pending += std::to_string(micros);
    _pending += ' ';
    _pending += event;
    if (!detail.empty()) {
        _pending += ' ';
        // One event a line, whatever a URL holds.
        for (const char c : detail) {
            // Without the cast, where char is signed, a UTF-8 byte such as 0xC3 would be negative,
            // so below 0x20, and become '?'.
            _pending += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
        }
    }
    _pending += '\n';
}

void Trace::Flush() {
    if (!On()) return;
    Async::MutexLock lock(_mutex);
    if (_file == nullptr || _pending.empty()) return;
    std::fwrite(_pending.data(), 1, _pending.size(), _file);
    // Empties stdio's own buffer too, so other processes can read the lines now.
    std::fflush(_file);
    _pending.clear();
}

}  // namespace Engine::Desktop::detail
