#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/platform.h"

namespace Engine::Desktop::detail {

// A URL read like a file over the web transport, for a media library that reads, seeks and
// asks for the size on a thread of its own. It holds a window of the body: at most `ahead`
// bytes past the reader (beyond that the GET stops, and a new one asks for the rest from where
// it stopped once the reader has come within `resumeBelow`) and `behind` bytes before it for
// short seeks back. A seek outside the window asks for the body from there (a range request); a
// server that ignores ranges is read from its start again, the bytes before skipped. A GET that
// fails after it brought something is asked again from where it stopped (at most `retries` times
// in a row); one that brings nothing is the stream's failure. All members are thread-safe.
class WebStream {
public:
    struct Limits {
        std::size_t ahead = std::size_t{8} << 20;
        std::size_t resumeBelow = std::size_t{2} << 20;
        std::size_t behind = std::size_t{1} << 20;
        int retries = 5;
    };

    WebStream(IWebTransport& web, std::string url, Limits limits);
    WebStream(IWebTransport& web, std::string url) : WebStream(web, std::move(url), Limits{}) {}
    // Stops what is in flight; the transport's callbacks may come later and do nothing.
    ~WebStream();
    WebStream(const WebStream&) = delete;
    WebStream& operator=(const WebStream&) = delete;

    // Starts reading and blocks until the answer's head has come: true when the body can be read
    // (a success status), else false and Error() says why.
    bool Open();
    // Blocks until a byte at the position has come: how many were copied (at most `size`), 0 at
    // the end of the body, -1 after a failure or Cancel.
    std::int64_t Read(char* buffer, std::size_t size);
    // The new position, or -1 when the position lies past the known end.
    std::int64_t Seek(std::uint64_t position);
    // The body's whole size, -1 while unknown.
    std::int64_t Size() const;
    // Ends every read, and the open, at once; stops what is in flight. Any thread.
    void Cancel();
    // Why the stream failed; empty while it has not.
    std::string Error() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace Engine::Desktop::detail
