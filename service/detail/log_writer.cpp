/*
 * Passes log lines from the calling threads to one writer thread through a buffer under a mutex.
 * Append fills the buffer; Run swaps it out, writes it without the lock and then signals those
 * waiting for room. Close sets _closing to end the thread, writes what is left and sets _closed,
 * after which Append writes by itself.
 */
#include "service/detail/log_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace PlokSample::detail {

// _thread is declared last, so every other member is ready before Run() starts.
LogWriter::LogWriter(int fd, bool holdUntilBegin, std::size_t bufferLimit)
    : _fd(fd), _bufferLimit(bufferLimit), _held(holdUntilBegin), _thread([this] { Run(); }) {}

LogWriter::~LogWriter() {
    Close();
}

void LogWriter::Append(std::string_view line) {
    Async::MutexLock lock(_mutex);
    while (_pending.size() >= _bufferLimit && !_closed) lock.Wait(_done);
    if (_closed) {
        std::string one(line);
        one.push_back('\n');
        // Still under the lock, so late lines from several threads do not mix.
        WriteAll(one);
        return;
    }
    const bool first = _pending.empty();
    _pending.append(line);
    _pending.push_back('\n');
    // The writer sleeps until a first line, or gathers until a full batch; other lines find it
    // busy, and wake no one.
    const std::size_t batch = std::min(kBatchBytes, _bufferLimit);
    // True for the one line that crosses the mark: with a batch of 65536, growing from 65500 to
    // 65600 bytes counts, and the next line does not.
    const bool full = _pending.size() >= batch && _pending.size() - line.size() - 1 < batch;
    const bool wake = !_held && ((first && _idle) || full);
    lock.Unlock();
    if (wake) {
        _work.notify_one();
    }
}

void LogWriter::Begin(std::string_view firstLine) {
    {
        Async::MutexLock lock(_mutex);
        std::string first(firstLine);
        first.push_back('\n');
        _pending.insert(0, first);
        // Until now an Append that found the buffer full had to wait, since the writer takes
        // nothing while lines are held, unless closing.
        _held = false;
    }
    _work.notify_one();
}

void LogWriter::Close() {
    {
        Async::MutexLock lock(_mutex);
        if (_closing) {
            return;
        }
        _closing = true;
    }
    _work.notify_one();
    _thread.join();
    {
        // Lines appended between the writer's last batch and now.
        Async::MutexLock lock(_mutex);
        WriteAll(_pending);
        _pending.clear();
        _closed = true;
    }
    _done.notify_all();
}

void LogWriter::Run() {
    std::string batch;
    const std::size_t full = std::min(kBatchBytes, _bufferLimit);
    Async::MutexLock lock(_mutex);
    while (true) {
        _idle = true;
        while ((_pending.empty() || _held) && !_closing) lock.Wait(_work);
        _idle = false;
        const auto gathered = std::chrono::steady_clock::now() + kGatherTime;
        // The deadline is fixed before the loop, so repeated wake-ups cannot stretch the
        // gathering.
        while (!_closing && _pending.size() < full &&
               lock.WaitUntil(_work, gathered) == std::cv_status::no_timeout) {
        }
        if (_pending.empty()) {
            if (_closing) {
                return;
            }
            continue;
        }
        batch.swap(_pending);
        lock.Unlock();
        WriteAll(batch);
        batch.clear();
        lock.Lock();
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
