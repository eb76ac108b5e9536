#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "async/thread_safety.h"

// Lines for a file descriptor (the program's request log on standard output), written by a
// thread of its own, so that a request only appends to a buffer under a short lock instead of
// waiting for a write. The first line after a pause wakes the writer, which lets a batch gather
// for kGatherTime (or kBatchBytes) before it writes: under load a write, and a wake-up, carries
// hundreds of lines, and a lone line is out within milliseconds.
// Nothing is dropped: at most `bufferLimit` bytes wait, past which Append waits for the writer as
// a plain write would; Close() writes every line appended before it.
namespace PlokSample::detail {

class LogWriter {
public:
    static constexpr std::size_t kDefaultBufferLimit = 4u << 20;
    static constexpr std::size_t kBatchBytes = 64u << 10;
    static constexpr std::chrono::milliseconds kGatherTime{2};

    // Does not own `fd`. With `holdUntilBegin`, lines wait until Begin() names the first one.
    explicit LogWriter(int fd, bool holdUntilBegin = false,
                       std::size_t bufferLimit = kDefaultBufferLimit);
    ~LogWriter();  // Close()
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Adds `line` and a line end. Thread-safe; after Close() the line is written at once.
    void Append(std::string_view line);
    // Writes `firstLine` ahead of every line appended so far, and lets them all go.
    void Begin(std::string_view firstLine);
    // Writes what is left and ends the thread. Idempotent.
    void Close();

private:
    void Run();
    void WriteAll(std::string_view bytes);

    const int _fd;
    const std::size_t _bufferLimit;
    Async::Mutex _mutex;
    std::condition_variable _work;  // the writer: lines wait, or closing
    std::condition_variable _done;  // callers: a write finished, room in the buffer
    std::string _pending PLOK_GUARDED_BY(_mutex);
    bool _held PLOK_GUARDED_BY(_mutex) = false;
    bool _idle PLOK_GUARDED_BY(_mutex) = false;  // the writer waits for a first line
    bool _closing PLOK_GUARDED_BY(_mutex) = false;
    bool _closed PLOK_GUARDED_BY(_mutex) = false;
    std::thread _thread;
};

}  // namespace PlokSample::detail
