#include "service/detail/log_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace PlokSample::detail {

LogWriter::LogWriter(int fd, bool holdUntilBegin, std::size_t bufferLimit)
    : _fd(fd), _bufferLimit(bufferLimit), _held(holdUntilBegin), _thread([this] { Run(); }) {}

LogWriter::~LogWriter() {
    Close();
}

void LogWriter::Append(std::string_view line) {
    std::unique_lock lock(_mutex);
    _done.wait(lock, [&] { return _pending.size() < _bufferLimit || _closed; });
    if (_closed) {
        std::string one(line);
        one.push_back('\n');
        WriteAll(one);
        return;
    }
    const bool first = _pending.empty();
    _pending.append(line);
    _pending.push_back('\n');
    // The writer sleeps until a first line, or gathers until a full batch; other lines find it
    // busy, and wake no one.
    const std::size_t batch = std::min(kBatchBytes, _bufferLimit);
    const bool full = _pending.size() >= batch && _pending.size() - line.size() - 1 < batch;
    const bool wake = !_held && ((first && _idle) || full);
    lock.unlock();
    if (wake) {
        _work.notify_one();
    }
}

void LogWriter::Begin(std::string_view firstLine) {
    {
        std::lock_guard lock(_mutex);
        std::string first(firstLine);
        first.push_back('\n');
        _pending.insert(0, first);
        _held = false;
    }
    _work.notify_one();
}

void LogWriter::Close() {
    {
        std::lock_guard lock(_mutex);
        if (_closing) {
            return;
        }
        _closing = true;
    }
    _work.notify_one();
    _thread.join();
    {
        // Lines appended between the writer's last batch and now.
        std::lock_guard lock(_mutex);
        WriteAll(_pending);
        _pending.clear();
        _closed = true;
    }
    _done.notify_all();
}

void LogWriter::Run() {
    std::string batch;
    std::unique_lock lock(_mutex);
    while (true) {
        _idle = true;
        _work.wait(lock, [&] { return (!_pending.empty() && !_held) || _closing; });
        _idle = false;
        _work.wait_for(lock, kGatherTime, [&] {
            return _closing || _pending.size() >= std::min(kBatchBytes, _bufferLimit);
        });
        if (_pending.empty()) {
            if (_closing) {
                return;
            }
            continue;
        }
        batch.swap(_pending);
        lock.unlock();
        WriteAll(batch);
        batch.clear();
        lock.lock();
        _done.notify_all();
    }
}

void LogWriter::WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the descriptor is gone; nothing would reach it
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace PlokSample::detail
