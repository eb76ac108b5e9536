#include "service/detail/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "async/thread_safety.h"
#include "service/detail/ascii.h"

namespace PlokSample::detail {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Each server thread runs an I/O context of its own, and a connection lives on one of them from
// its accept to its close: its steps need no strand, its timers and its socket wait in a queue
// that no other thread locks, and nothing wakes another thread to go on with it. The concrete
// executor type spares every step the type-erased executor's copies.
using Executor = net::io_context::executor_type;
using Socket = tcp::socket::rebind_executor<Executor>::other;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock,
                                        net::wait_traits<std::chrono::steady_clock>, Executor>;

// A peer past the cap has this long to send its head before it is closed unanswered.
constexpr auto kRefusalHeadDeadline = 2s;
// After the last answer on a connection the server reads and drops what the peer still sends,
// for this long at most, so that closing does not reset the connection under the answer.
constexpr auto kLingerTime = 1s;
// On Stop(), an answer being written gets this much longer.
constexpr auto kStopGrace = 1s;
// A burst past the process's descriptor limit pauses accepting for this long.
constexpr auto kAcceptPause = 50ms;

std::string FindHeader(const HeaderPairs& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoringCase(key, name)) {
            return value;
        }
    }
    return {};
}

bool IsParseError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Why a request's framing is refused, as the status to answer, or 0. A proxy in front may frame
// a request that the service reads otherwise (its body taken for the next request), so
// everything but one Host and at most one, final, chunked coding is refused: 400 for a framing
// that is wrong, 501 for a coding that the service does not decode.
int FramingRefusal(const http::request_parser<http::string_body>::value_type& head) {
    const std::size_t hosts = head.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && head.version() >= 11)) {
        return 400;
    }
    std::vector<std::string_view> codings;
    auto [first, last] = head.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        std::string_view list = field->value();
        while (true) {
            const std::size_t comma = list.find(',');
            // An empty element of a list is allowed and means nothing.
            if (std::string_view coding = TrimBlanks(list.substr(0, comma)); !coding.empty()) {
                codings.push_back(coding);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            list.remove_prefix(comma + 1);
        }
    }
    if (head.count(http::field::transfer_encoding) == 0) {
        return 0;
    }
    // HTTP/1.0 has no transfer codings: a proxy would read the body otherwise.
    if (codings.empty() || head.version() < 11) {
        return 400;
    }
    const auto chunked = static_cast<std::size_t>(
        std::count_if(codings.begin(), codings.end(),
                      [](std::string_view c) { return EqualsIgnoringCase(c, "chunked"); }));
    if (chunked != 1 || !EqualsIgnoringCase(codings.back(), "chunked")) {
        return 400;  // chunked must end the list, and come once
    }
    return codings.size() == 1 ? 0 : 501;
}

HttpReply Refusal(int status, std::string_view error, std::string_view message) {
    HttpReply reply;
    reply.response.status = status;
    // The texts are fixed and need no escaping.
    reply.response.SetContent(
        "{\"error\":\"" + std::string(error) + "\",\"message\":\"" + std::string(message) + "\"}",
        "application/json; charset=utf-8");
    return reply;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
    return FindHeader(headers, name);
}

void HttpResponse::SetHeader(std::string_view name, std::string value) {
    for (auto& [key, existing] : headers) {
        if (EqualsIgnoringCase(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

std::string HttpResponse::Header(std::string_view name) const {
    return FindHeader(headers, name);
}

void HttpResponse::SetContent(std::string body, std::string_view contentType) {
    SetSharedContent(std::make_shared<const std::string>(std::move(body)), contentType);
}

void HttpResponse::SetSharedContent(std::shared_ptr<const std::string> body,
                                    std::string_view contentType) {
    _body = std::move(body);
    SetHeader("Content-Type", std::string(contentType));
}

const std::string& HttpResponse::Body() const {
    static const std::string empty;
    return _body ? *_body : empty;
}

class HttpSession;

struct ServerState {
    ServerState(HttpServerLimits l, HttpServer::Handler h, HttpServer::RefusalLog r)
        : limits(l),
          handler(std::move(h)),
          refused(std::move(r)),
          ios(MakeContexts(std::max(1, limits.threads))),
          acceptor(ios.front()->get_executor()),
          acceptPause(ios.front()->get_executor()) {}

    static std::vector<std::unique_ptr<net::io_context>> MakeContexts(int count) {
        std::vector<std::unique_ptr<net::io_context>> contexts;
        for (int i = 0; i < count; ++i) {
            contexts.push_back(std::make_unique<net::io_context>(1));
        }
        return contexts;
    }

    void Accept();
    void Register(const std::shared_ptr<HttpSession>& session, bool counted);
    void Unregister(HttpSession* session, bool counted);

    HttpServerLimits limits;
    HttpServer::Handler handler;
    HttpServer::RefusalLog refused;
    std::atomic<bool> stopping{false};
    bool started = false;

    // Declared before the I/O contexts: sessions that they still own at destruction unregister.
    Async::Mutex sessionsMutex;
    std::unordered_map<HttpSession*, std::weak_ptr<HttpSession>> sessions
        PLOK_GUARDED_BY(sessionsMutex);
    // Sessions under the cap, not those being refused.
    std::size_t serving PLOK_GUARDED_BY(sessionsMutex) = 0;

    std::vector<std::unique_ptr<net::io_context>> ios;  // one per thread
    // Keeps each thread's context running while it has no connection; dropped by Stop().
    std::vector<net::executor_work_guard<Executor>> work;
    std::size_t nextContext = 0;  // the acceptor's round robin, on the first context's thread
    net::basic_socket_acceptor<tcp, Executor> acceptor;
    Timer acceptPause;
    std::vector<std::thread> threads;
};

// One connection, from its first byte to its close. Every step runs on the connection's strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(ServerState& state, Socket socket, bool refuse)
        : _state(state),
          _socket(std::move(socket)),
          _timer(_socket.get_executor()),
          _watchdog(_socket.get_executor()),
          _refuse(refuse) {
        beast::error_code ec;
        auto peer = _socket.remote_endpoint(ec);
        if (!ec) {
            _remoteIp = peer.address().to_string();
        }
    }

    ~HttpSession() { _state.Unregister(this, !_refuse); }

    void Start() {
        net::dispatch(_socket.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
    }

    void Shutdown() {
        net::post(_socket.get_executor(), [self = shared_from_this()] {
            switch (self->_phase) {
                case Phase::Waiting: self->_timer.cancel(); break;
                case Phase::Writing: self->ExpiresAfter(kStopGrace); break;
                default: self->Close(); break;
            }
        });
    }

private:
    enum class Phase { Reading, Waiting, Writing, Lingering, Closed };

    void ReadHead() {
        if (_state.stopping) {
            return Close();
        }
        _phase = Phase::Reading;
        _request = {};
        _parser.emplace();
        _parser->header_limit(static_cast<std::uint32_t>(_state.limits.headLimit));
        _parser->body_limit(_state.limits.bodyLimit);
        ExpiresAfter(_refuse ? std::min<std::chrono::milliseconds>(kRefusalHeadDeadline,
                                                                   _state.limits.headDeadline)
                             : _state.limits.headDeadline);
        http::async_read_header(
            _socket, _buffer, *_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHead(ec); });
    }

    void OnHead(beast::error_code ec) {
        if (ec) {
            return Failed(ec);
        }
        const auto& head = _parser->get();
        _request.method = std::string(head.method_string());
        _request.target = std::string(head.target());
        if (_refuse) {
            return Refuse(Refusal(503, "service_unavailable", "too many connections"));
        }
        switch (FramingRefusal(head)) {
            case 0: break;
            case 501:
                return Refuse(
                    Refusal(501, "not_implemented", "the only transfer coding taken is chunked"));
            default:
                return Refuse(Refusal(400, "bad_request",
                                      "a request has one Host and at most one transfer coding, "
                                      "chunked"));
        }
        if (_parser->is_done()) {
            return Handle();
        }
        if (EqualsIgnoringCase(head[http::field::expect], "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            ExpiresAfter(_state.limits.writeDeadline);
            net::async_write(_socket, net::buffer(kContinue.data(), kContinue.size()),
                             [self = shared_from_this()](beast::error_code written, std::size_t) {
                                 if (written) {
                                     return self->Close();
                                 }
                                 self->ReadBody();
                             });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        ExpiresAfter(_state.limits.bodyDeadline);
        http::async_read(_socket, _buffer, *_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 return self->Failed(ec);
                             }
                             self->Handle();
                         });
    }

    // A read that ended without a whole request: some deserve an answer, the rest a close.
    void Failed(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            const auto& head = _parser->get();
            _request.method = std::string(head.method_string());
            _request.target = std::string(head.target());
            return Refuse(Refusal(431, "request_header_fields_too_large",
                                  "the request head is larger than 64 KB"));
        }
        if (ec == http::error::body_limit) {
            return Refuse(
                Refusal(413, "payload_too_large", "the request body is larger than allowed"));
        }
        if (IsParseError(ec)) {
            if (_parser->is_header_done()) {
                const auto& head = _parser->get();
                _request.method = std::string(head.method_string());
                _request.target = std::string(head.target());
            }
            return Refuse(Refusal(400, "bad_request", "the request is not valid HTTP/1.1"));
        }
        // The peer left, or let its deadline pass (the watchdog has closed the socket then).
        Close();
    }

    void Handle() {
        auto& message = _parser->get();
        for (const auto& field : message) {
            _request.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        _request.body = std::move(message.body());
        _request.remoteIp = _remoteIp;
        _keepAlive = message.keep_alive();
        _http10 = message.version() < 11;
        _head = message.method() == http::verb::head;
        HttpReply reply;
        try {
            reply = _state.handler(_request);
        } catch (const std::exception&) {
            reply = Refusal(500, "server_error", "the request could not be answered");
        }
        Apply(std::move(reply));
    }

    void Refuse(HttpReply reply) {
        if (_state.refused) {
            _state.refused(_request.method, _request.target, reply.response.status);
        }
        _keepAlive = false;
        _head = _request.method == "HEAD";
        Apply(std::move(reply));
    }

    void Apply(HttpReply reply) {
        if (reply.afterDelay && reply.delay.count() > 0) {
            _phase = Phase::Waiting;
            ExpiresNever();
            _timer.expires_after(std::min(reply.delay, _state.limits.holdDeadline));
            _timer.async_wait(
                [self = shared_from_this(), next = std::move(reply.afterDelay)](beast::error_code) {
                    HttpReply later;
                    try {
                        later = next();
                    } catch (const std::exception&) {
                        later = Refusal(500, "server_error", "the request could not be answered");
                    }
                    self->Apply(std::move(later));
                });
            if (_state.stopping) {
                _timer.cancel();
            }
            return;
        }
        switch (reply.then) {
            case HttpReply::Then::Drop: {
                beast::error_code ignored;
                _socket.shutdown(tcp::socket::shutdown_both, ignored);
                return Close();
            }
            case HttpReply::Then::RawAndClose:
                _raw = std::move(reply.raw);
                _phase = Phase::Writing;
                ExpiresAfter(_state.limits.writeDeadline);
                net::async_write(_socket, net::buffer(_raw),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) {
                                         return self->Close();
                                     }
                                     self->Linger();
                                 });
                return;
            case HttpReply::Then::Answer: break;
        }
        Write(std::move(reply.response));
    }

    void Write(HttpResponse answer) {
        _body = answer.SharedBody();
        const std::size_t size = _body ? _body->size() : 0;
        _response = {};
        _response.version(11);
        _response.result(static_cast<unsigned>(answer.status));
        _response.reason(ReasonPhrase(answer.status));
        for (const auto& [name, value] : answer.headers) {
            _response.insert(name, value);
        }
        _response.content_length(size);
        if (!_head && size > 0) {
            _response.body() = beast::span<const char>(_body->data(), size);
        }
        const bool keepAlive = _keepAlive && !_state.stopping;
        _response.keep_alive(keepAlive);
        if (keepAlive && _http10) {
            // An HTTP/1.0 client that asked to keep the connection waits for the close unless
            // the answer says that it is kept.
            _response.set(http::field::connection, "keep-alive");
        }
        _phase = Phase::Writing;
        ExpiresAfter(_state.limits.writeDeadline);
        http::async_write(
            _socket, _response,
            [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                self->_body.reset();
                if (ec) {
                    return self->Close();
                }
                if (keepAlive) {
                    return self->ReadHead();
                }
                self->Linger();
            });
    }

    void Linger() {
        beast::error_code ignored;
        _socket.shutdown(tcp::socket::shutdown_send, ignored);
        if (_state.stopping) {
            return Close();
        }
        _phase = Phase::Lingering;
        ExpiresAfter(kLingerTime);
        DrainOnce();
    }

    void DrainOnce() {
        _socket.async_read_some(net::buffer(_scratch),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) {
                                        return self->Close();
                                    }
                                    self->DrainOnce();
                                });
    }

    void Close() {
        _phase = Phase::Closed;
        beast::error_code ignored;
        _socket.close(ignored);
        _watchdog.cancel();
    }

    // The connection's deadline, whole for each phase. One timer watches it for the connection's
    // life: each phase only moves the time on, and the timer, when it fires early, waits again
    // for the time then set; it is set anew only for a time sooner than the one it waits for. So
    // a request costs no timer call, and its deadline still holds to the moment.
    void ExpiresAfter(std::chrono::steady_clock::duration limit) {
        _deadline = std::chrono::steady_clock::now() + limit;
        if (!_watching || _deadline < _watchdog.expiry()) {
            Watch();
        }
    }

    void ExpiresNever() { _deadline = std::chrono::steady_clock::time_point::max(); }

    void Watch() {
        _watching = true;
        // Cancels a wait in flight, whose handler then sees operation_aborted and does nothing.
        _watchdog.expires_at(_deadline);
        _watchdog.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->_phase == Phase::Closed) {
                return;
            }
            self->_watching = false;
            if (self->_deadline == std::chrono::steady_clock::time_point::max()) {
                return;
            }
            if (std::chrono::steady_clock::now() < self->_deadline) {
                return self->Watch();
            }
            // The read or write under way ends with operation_aborted, and its handler closes.
            beast::error_code ignored;
            self->_socket.close(ignored);
        });
    }

    ServerState& _state;
    Socket _socket;
    Timer _timer;
    Timer _watchdog;
    std::chrono::steady_clock::time_point _deadline = std::chrono::steady_clock::time_point::max();
    bool _watching = false;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
    HttpRequest _request;
    http::response<http::span_body<const char>> _response;
    std::shared_ptr<const std::string> _body;  // what _response's span points into
    std::string _raw;
    std::array<char, 4096> _scratch;
    std::string _remoteIp;
    const bool _refuse;
    bool _keepAlive = false;
    bool _http10 = false;
    bool _head = false;
    Phase _phase = Phase::Reading;
};

void ServerState::Accept() {
    net::io_context& next = *ios[nextContext++ % ios.size()];
    acceptor.async_accept(next.get_executor(), [this](beast::error_code ec, Socket socket) {
        if (stopping || ec == net::error::operation_aborted) {
            return;
        }
        if (ec) {
            // Out of descriptors, most likely: wait for connections to end rather than spin.
            acceptPause.expires_after(kAcceptPause);
            acceptPause.async_wait([this](beast::error_code waited) {
                if (!waited && !stopping) {
                    Accept();
                }
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        bool refuse = false;
        {
            Async::MutexLock lock(sessionsMutex);
            refuse = serving >= limits.maxConnections;
        }
        auto session = std::make_shared<HttpSession>(*this, std::move(socket), refuse);
        Register(session, !refuse);
        session->Start();
        Accept();
    });
}

void ServerState::Register(const std::shared_ptr<HttpSession>& session, bool counted) {
    Async::MutexLock lock(sessionsMutex);
    sessions.emplace(session.get(), session);
    serving += counted ? 1 : 0;
}

void ServerState::Unregister(HttpSession* session, bool counted) {
    Async::MutexLock lock(sessionsMutex);
    sessions.erase(session);
    serving -= counted ? 1 : 0;
}

HttpServer::HttpServer(HttpServerLimits limits, Handler handler, RefusalLog refused)
    : _state(std::make_shared<ServerState>(limits, std::move(handler), std::move(refused))) {}

HttpServer::~HttpServer() {
    Stop();
}

int HttpServer::Listen(const std::string& ip, int port) {
    beast::error_code ec;
    auto address = net::ip::make_address(ip, ec);
    if (ec) {
        throw std::runtime_error("not an IP address: " + ip);
    }
    tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto& acceptor = _state->acceptor;
    auto fail = [&](const char* step) {
        beast::error_code ignored;
        acceptor.close(ignored);
        throw std::runtime_error(std::string(step) + " " + ip + ":" + std::to_string(port) + ": " +
                                 ec.message());
    };
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
        fail("cannot open");
    }
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
        fail("cannot listen on");
    }
    // A burst of new connections waits in the queue instead of being refused by the kernel.
    acceptor.listen(1024, ec);
    if (ec) {
        fail("cannot listen on");
    }
    return acceptor.local_endpoint().port();
}

void HttpServer::Start() {
    ServerState& state = *_state;
    if (state.started || !state.acceptor.is_open()) {
        throw std::logic_error("the server is started already or listens nowhere");
    }
    state.started = true;
    for (auto& io : state.ios) {
        state.work.push_back(net::make_work_guard(*io));
    }
    state.Accept();
    for (auto& io : state.ios) {
        state.threads.emplace_back([&context = *io] { context.run(); });
    }
}

void HttpServer::Stop() {
    ServerState& state = *_state;
    if (!state.started) {
        beast::error_code ignored;
        state.acceptor.close(ignored);
        return;
    }
    if (state.stopping.exchange(true)) {
        return;
    }
    net::post(state.acceptor.get_executor(), [&state] {
        beast::error_code ignored;
        state.acceptor.close(ignored);
        state.acceptPause.cancel();
    });
    std::vector<std::shared_ptr<HttpSession>> open;
    {
        Async::MutexLock lock(state.sessionsMutex);
        for (auto& [raw, weak] : state.sessions) {
            if (auto session = weak.lock()) {
                open.push_back(std::move(session));
            }
        }
    }
    for (auto& session : open) {
        session->Shutdown();
    }
    open.clear();
    // Each context now ends once its last connection has closed.
    state.work.clear();
    for (auto& thread : state.threads) {
        thread.join();
    }
    state.threads.clear();
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 418: return "I'm a teapot";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Unknown";
    }
}

}  // namespace PlokSample::detail
