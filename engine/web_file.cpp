/*
 * Streams the body of a GET into a file and reports the outcome through one callback. The body and
 * completion callbacks share one sink, which keeps the descriptor open until the transfer
 * completes; completion then syncs and closes it before the caller hears.
 */
#include "engine/web_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace Engine {

namespace {

// The file a GET writes to; closed with the last holder, which is the transport's callback.
class FileSink {
public:
    // An open failure is kept as text instead of thrown, so that GetToFile can report it through
    // `done`.
    explicit FileSink(std::filesystem::path path) : _path(std::move(path)) {
        _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (_fd < 0) _error = Problem("cannot create");
    }
    ~FileSink() {
        if (_fd >= 0) ::close(_fd);
    }
    // A copy would close the same descriptor a second time.
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    const std::string& Error() const { return _error; }

    // A write may take less than it was given: if 4 of 10 bytes go out, the loop goes on with the
    // other 6. An interrupted call is simply repeated.
    void Write(std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t n = ::write(_fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error(Problem("cannot write"));
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Empty when the file is whole on disk.
    std::string Finish() {
        // Giving up the descriptor first keeps the destructor from closing it again.
        const int fd = std::exchange(_fd, -1);
        if (::fsync(fd) != 0) {
            // The text is built before the close, which may change errno.
            std::string problem = Problem("cannot write");
            ::close(fd);
            return problem;
        }
        return ::close(fd) == 0 ? std::string() : Problem("cannot write");
    }

private:
    std::string Problem(const char* what) const {
        return std::string(what) + " " + _path.string() + ": " + std::strerror(errno);
    }

    std::filesystem::path _path;
    int _fd = -1;
    std::string _error;
};

}  // namespace

void GetToFile(IWebTransport& web, WebRequest request, const std::filesystem::path& file,
               std::function<void(WebResult)> done) {
    auto sink = std::make_shared<FileSink>(file);
    if (!sink->Error().empty()) {
        // Here `done` runs before GetToFile returns, and no request is sent.
        done(WebResult{{}, 0, sink->Error(), false});
        return;
    }
    request.onBody = [sink](std::string_view piece) { sink->Write(piece); };
    web.Get(std::move(request), [sink, done = std::move(done)](WebResult result) mutable {
        std::string problem = sink->Finish();
        // The transport's own error comes first; a disk problem is reported only when the exchange
        // had none.
        if (result.error.empty() && !problem.empty()) result.error = std::move(problem);
        done(std::move(result));
    });
}

}  // namespace Engine
