#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The HTTP/1.1 server under the sample service: event-driven on a few threads, so that idle or
// slow peers cost a socket and a timer rather than a thread. The routes see only the plain
// request and answer below; the network library stays inside http_server.cpp.
namespace PlokSample::detail {

struct ServerState;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // as sent: "GET"
    std::string target;  // the raw request target, not decoded
    HeaderPairs headers;
    std::string body;
    std::string remoteIp;

    // The first value of `name` in any letter case; empty when absent.
    std::string Header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    // Every header but Content-Length and Connection, which the server writes itself.
    HeaderPairs headers;

    void SetHeader(std::string_view name, std::string value);  // replaces one of the same name
    std::string Header(std::string_view name) const;
    void SetContent(std::string body, std::string_view contentType);
    // For an answer held elsewhere (the answer cache): shared, never copied.
    void SetSharedContent(std::shared_ptr<const std::string> body, std::string_view contentType);
    const std::string& Body() const;
    const std::shared_ptr<const std::string>& SharedBody() const { return _body; }

private:
    std::shared_ptr<const std::string> _body;
};

// What the server does with a request once the handler has seen it.
struct HttpReply {
    enum class Then {
        Answer,       // send `response`; HEAD gets its headers only
        Drop,         // close the connection without a word
        RawAndClose,  // write `raw` as it is, then close
    };
    HttpResponse response;
    Then then = Then::Answer;
    std::string raw;
    // When set, the server waits `delay` (at most the hold deadline; cut short by Stop())
    // without holding a thread, then takes the reply that `afterDelay` gives instead of this one.
    std::chrono::milliseconds delay{0};
    std::function<HttpReply()> afterDelay;
};

struct HttpServerLimits {
    int threads = 2;
    // Connections past this many get a 503 and are closed.
    std::size_t maxConnections = 256;
    // Whole, not per read: the head must be complete this long after the server is ready for
    // it (so this also ends an idle kept-alive connection), and the body this long after the head.
    std::chrono::milliseconds headDeadline{10000};
    std::chrono::milliseconds bodyDeadline{10000};
    // For writing one answer; a peer that does not read loses its connection.
    std::chrono::milliseconds writeDeadline{30000};
    // A reply held back (HttpReply::delay) waits at most this long, like any other phase of a
    // connection under a deadline of its own, and no longer than the server runs.
    std::chrono::milliseconds holdDeadline{60000};
    std::size_t headLimit = 64 * 1024;  // request line and header fields: past it 431
    std::size_t bodyLimit = 1 << 20;    // past it 413
};

class HttpServer {
public:
    // Runs on a server thread, once per request, and may run for several requests at once. The
    // request stays valid until the reply, and a delayed reply's `afterDelay`, is done.
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    // Told of each request that the server refused by itself, before the refusal is sent: a head
    // or body too large, a broken request, a connection past the cap. `method` and `target` are
    // empty where the request line never arrived whole.
    using RefusalLog =
        std::function<void(const std::string& method, const std::string& target, int status)>;

    HttpServer(HttpServerLimits limits, Handler handler, RefusalLog refused);
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens on a numeric IP address; port 0 picks a free one. Returns the port.
    // Throws std::runtime_error when the address cannot be bound.
    int Listen(const std::string& ip, int port);
    // Starts the threads; connections are accepted from here on.
    void Start();
    // Stops accepting, closes idle and half-read connections, cuts delays short, lets the answers
    // being written finish (for a second at most), and joins the threads. Idempotent.
    void Stop();

private:
    std::shared_ptr<ServerState> _state;
};

// "OK", "Not Found", ...; "Unknown" for a code it does not know.
const char* ReasonPhrase(int status);

}  // namespace PlokSample::detail
