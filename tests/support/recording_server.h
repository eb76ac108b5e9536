#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace PlokTest {

struct Header {
    std::string name;
    std::string value;
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;           // path and query exactly as sent, not decoded
    std::string version;          // "HTTP/1.1"
    std::vector<Header> headers;  // sorted by name (the server library keeps no order)
    std::string body;
    int remotePort = 0;  // the client's port: one per connection

    std::string RequestLine() const { return method + " " + target + " " + version; }
    // The first header of that name, compared without letter case.
    std::optional<std::string> HeaderValue(std::string_view name) const;
};

// What the server answers one request with.
struct ScriptedAnswer {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";  // empty: no Content-Type at all
    std::vector<Header> headers;
    // Waits this long before answering; cut short when the server stops.
    std::chrono::milliseconds delay{0};
    // Waits for ReleaseHeld() (or the server's stop) before answering.
    bool hold = false;
};

// An answer with that status and body (and content type), the rest as by default.
inline ScriptedAnswer Answer(int status, std::string body,
                             std::string contentType = "application/json") {
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    return answer;
}

// An HTTP server on 127.0.0.1 with an ephemeral port, running from construction to destruction.
// It records every request and answers them with the scripted answers in order, then with the
// default answer (200, "{}" as application/json). Thread-safe.
class RecordingServer {
public:
    RecordingServer();
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    std::string BaseUrl() const;   // "http://127.0.0.1:PORT"
    std::string HostPort() const;  // "127.0.0.1:PORT"
    int Port() const { return _port; }

    void Enqueue(ScriptedAnswer answer);
    void SetDefaultAnswer(ScriptedAnswer answer);
    // Lets every held answer go, those that arrive later included.
    void ReleaseHeld();

    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount() const;
    // Runs `send`, which is to make one plain GET to this server (no body, no Content-Type), and
    // gives that request's target. Anything else comes back as a text that no target equals:
    // "(2 requests)", "POST /x", "GET /x with a body", "GET /x with a Content-Type".
    std::string TargetOfOneGet(const std::function<void()>& send);
    // Distinct client ports among the requests so far.
    std::size_t ConnectionCount() const;
    // Blocks until at least `count` requests have arrived; false when `timeout` passes first.
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    ScriptedAnswer Record(RecordedRequest request);

    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = 0;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<RecordedRequest> _requests;
    std::deque<ScriptedAnswer> _script;
    ScriptedAnswer _defaultAnswer;
    bool _released = false;
    bool _stopping = false;
    bool _accepting = false;    // the library's accept loop runs
    bool _listenEnded = false;  // and has ended (at once, should it fail to start)
};

}  // namespace PlokTest
