#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PlokTest {

// A TCP server on 127.0.0.1 with an ephemeral port that reads each connection's request (head
// and Content-Length body), writes the canned bytes, and closes the connection. For answers an
// HTTP library will not send: a custom reason phrase, a truncated body, a charset of choice,
// or nothing at all (empty bytes: the connection is dropped unanswered). One connection at a time.
class RawTcpServer {
public:
    explicit RawTcpServer(std::string answer);
    ~RawTcpServer();
    RawTcpServer(const RawTcpServer&) = delete;
    RawTcpServer& operator=(const RawTcpServer&) = delete;

    std::string BaseUrl() const;  // "http://127.0.0.1:PORT"
    int Port() const { return _port; }

    // The raw request bytes, one entry per connection answered so far.
    std::vector<std::string> Requests() const;

private:
    void Serve();
    void Answer(int connection);

    const std::string _answer;
    int _listener = -1;
    int _wake[2] = {-1, -1};
    int _port = 0;
    std::thread _thread;

    mutable std::mutex _mutex;
    std::vector<std::string> _requests;
};

}  // namespace PlokTest
