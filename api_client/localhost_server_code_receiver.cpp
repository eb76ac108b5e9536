#include "api_client/localhost_server_code_receiver.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "api_client/detail/http_core.h"
#include "api_client/detail/pkce.h"
#include "api_client/detail/redirect_check.h"
#include "api_client/errors.h"
#include "api_client/http_client.h"
#include "api_client/service_host.h"

extern char** environ;

namespace PlokApi {

namespace {

constexpr std::string_view kClosePage =
#include "api_client/close_page.inc"
    ;

constexpr std::string_view kRefusedPage =
    "<html><body>This address only takes the sign-in redirect of the program that is waiting "
    "for it.</body></html>\n";

// Few requests reach the listener: the redirect, perhaps a favicon or a browser's speculative
// connection. Each connection has this long for its whole request, and this many connections are
// served at once, so that neither idle nor trickling ones can keep the redirect out for long.
constexpr std::chrono::seconds kRequestDeadline{10};
constexpr std::size_t kMaxConnections = 32;
// No request of a browser's redirect comes near this; it bounds what a peer can make us keep.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Where the listener binds and which path it serves.
struct Endpoint {
    std::string address;  // an IP literal on loopback
    int port = 0;
    std::string path;  // decoded
};

[[noreturn]] void RefuseRedirectUri(const std::optional<std::string>& uri) {
    throw InvalidArgumentException(
        "RedirectUri",
        "RedirectUri must be an http URL on a loopback host, not \"" + uri.value_or("") + "\"");
}

// The redirect URI must name http on a loopback host, so that the code never leaves this
// computer and no other machine can deliver a forged redirect.
Endpoint LoopbackEndpoint(const std::optional<std::string>& uri) {
    if (!uri) RefuseRedirectUri(uri);
    detail::EnsureCurl();
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, uri->c_str(), 0) != CURLUE_OK) {
        RefuseRedirectUri(uri);
    }
    std::string host = detail::UrlPart(url.get(), CURLUPART_HOST);
    if (detail::UrlPart(url.get(), CURLUPART_SCHEME) != "http" || !IsLoopbackHost(host)) {
        RefuseRedirectUri(uri);
    }
    Endpoint endpoint;
    endpoint.port = std::stoi(detail::UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
    endpoint.path = detail::UrlPart(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
    if (endpoint.path.empty()) endpoint.path = "/";
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    bool literal =
        inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
    endpoint.address = literal ? host : "127.0.0.1";  // "localhost" and names under it
    return endpoint;
}

// One accepted connection as cpp-httplib reads and writes it: every read waits at most until
// the connection's deadline, and the whole request is bounded in size.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int socket, std::chrono::steady_clock::time_point deadline)
        : _socket(socket), _deadline(deadline) {}

    bool is_readable() const override { return _offset < _filled || Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override {
        if (_offset == _filled) {
            if (_received >= kMaxRequestBytes || !Wait(POLLIN)) return -1;
            ssize_t got = ::recv(_socket, _buffer, sizeof(_buffer), 0);
            if (got <= 0) return got;
            _received += static_cast<std::size_t>(got);
            _offset = 0;
            _filled = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(size, _filled - _offset);
        std::memcpy(ptr, _buffer + _offset, n);
        _offset += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!Wait(POLLOUT)) return -1;
        return ::send(_socket, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(&::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(&::getsockname, ip, port);
    }
    socket_t socket() const override { return _socket; }

private:
    // Until the socket is ready for `events` or the deadline passes.
    bool Wait(short events) const {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                _deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{_socket, events, 0};
            int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
            if (ready > 0) return (fd.revents & (events | POLLHUP | POLLERR)) != 0;
            if (ready == 0 || errno != EINTR) return false;
        }
    }

    void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        ip.clear();
        port = 0;
        if (get(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    const int _socket;
    const std::chrono::steady_clock::time_point _deadline;
    char _buffer[4096];
    std::size_t _offset = 0;
    std::size_t _filled = 0;
    std::size_t _received = 0;
};

// The embedded HTTP listener of one ReceiveCodeAsync: bound in Start, serving on a thread of its
// own until the redirect arrives or Stop is called. cpp-httplib reads and answers each request;
// the connections are ours, so that each has a deadline and a thread of its own. When every
// connection has closed, the listener's thread resumes the waiting coroutine.
class Listener : private httplib::Server {
public:
    struct Outcome {
        bool answered = false;  // the redirect arrived and got the close page
        std::optional<std::string> code;
        int failure = 0;  // the errno with which the listener's loop gave up, 0 when it did not
    };

    Listener(std::string path, std::string state)
        : _path(std::move(path)), _state(std::move(state)) {}

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Stops and closes. On the listener's own thread (after its loop has ended) the thread is
    // left to return by itself.
    ~Listener() {
        Stop();
        if (_thread.joinable()) {
            if (_thread.get_id() == std::this_thread::get_id()) {
                _thread.detach();
            } else {
                _thread.join();
            }
        }
        CloseSockets();
    }

    // Binds and starts serving. Throws std::system_error.
    void Start(const Endpoint& endpoint) {
        // The library gives every body a content type; the close page goes without one.
        set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.status == 200) res.headers.erase("Content-Type");
        });
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Handle(req, res);
        };
        detail::RouteEverything(static_cast<httplib::Server&>(*this), handler);

        if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
        }
        Bind(endpoint);
        _thread = std::thread([this] { Run(); });
    }

    // Ends the accept loop and cuts the connections that are not being answered; the answer in
    // flight is still written. Any thread, any number of times.
    void Stop() noexcept {
        std::lock_guard lock(_mutex);
        if (_stopping) return;
        _stopping = true;
        for (const Connection& connection : _connections) {
            if (!connection.answering) ::shutdown(connection.socket, SHUT_RDWR);
        }
        Wake();
    }

    // Registers with the cancellation token for the length of the wait, then gives the outcome.
    class ResponseAwaiter {
    public:
        ResponseAwaiter(Listener& listener, std::stop_token token)
            : _listener(listener), _token(std::move(token)) {}

        bool await_ready() {
            // Runs the action at once when the token is cancelled already.
            _registration.emplace(_token, StopAction{&_listener});
            return false;
        }
        bool await_suspend(std::coroutine_handle<> continuation) {
            return _listener.SetWaiter(continuation);
        }
        Outcome await_resume() {
            _registration.reset();  // waits for an action running on another thread
            return _listener.Result();
        }

    private:
        struct StopAction {
            Listener* listener;
            void operator()() const noexcept { listener->Stop(); }
        };
        Listener& _listener;
        std::stop_token _token;
        std::optional<std::stop_callback<StopAction>> _registration;
    };

private:
    struct Connection {
        int socket = -1;
        bool answering = false;  // the redirect's answer is being written
        bool done = false;
        std::thread thread;
    };

    void Bind(const Endpoint& endpoint) {
        sockaddr_storage address{};
        socklen_t length = 0;
        const bool v6 = endpoint.address.find(':') != std::string::npos;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(endpoint.port));
            ::inet_pton(AF_INET6, endpoint.address.c_str(), &a->sin6_addr);
            length = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(endpoint.port));
            ::inet_pton(AF_INET, endpoint.address.c_str(), &a->sin_addr);
            length = sizeof(*a);
        }
        // No SO_REUSEPORT, which would let a second listener share the port and take the
        // redirect; and no child process (the browser) may inherit the socket.
        _listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        if (_listener < 0 ||
            ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
            ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_listener, 64) != 0) {
            const int error = errno;
            throw std::system_error(
                error, std::generic_category(),
                "cannot listen on " + endpoint.address + " port " + std::to_string(endpoint.port));
        }
    }

    void Wake() noexcept {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(_wake[1], &byte, 1);
    }

    void Run() {
        int failure = 0;
        for (;;) {
            bool full;
            {
                std::lock_guard lock(_mutex);
                if (_stopping) break;
                ReapLocked();
                full = _connections.size() >= kMaxConnections;
            }
            // With every connection slot taken, new ones wait in the backlog until one frees.
            const short accepting = full ? 0 : POLLIN;
            pollfd fds[2] = {{_wake[0], POLLIN, 0}, {_listener, accepting, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                failure = errno;
                break;
            }
            if (fds[0].revents != 0) {
                char drain[64];
                while (::read(_wake[0], drain, sizeof(drain)) > 0) {
                }
            }
            if ((fds[1].revents & POLLIN) == 0) continue;
            const int socket = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0) continue;
            std::lock_guard lock(_mutex);
            if (_stopping) {
                ::close(socket);
                break;
            }
            Connection& connection = _connections.emplace_back();
            connection.socket = socket;
            try {
                connection.thread = std::thread([this, &connection] { Serve(connection); });
            } catch (const std::system_error&) {
                ::close(socket);
                _connections.pop_back();
            }
        }
        ::close(_listener);
        _listener = -1;
        std::list<Connection> connections;
        {
            std::lock_guard lock(_mutex);
            connections.swap(_connections);
        }
        for (Connection& connection : connections) connection.thread.join();
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(_mutex);
            _finished = true;
            _outcome.failure = failure;
            waiter = std::exchange(_waiter, {});
        }
        // May destroy this listener (it detaches the thread then); nothing of it is touched after.
        if (waiter) waiter.resume();
    }

    // Joins the threads of the connections that have ended. Under the lock.
    void ReapLocked() {
        for (auto it = _connections.begin(); it != _connections.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();  // it has nothing left to do but return
            it = _connections.erase(it);
        }
    }

    void Serve(Connection& connection) {
        tCurrent = &connection;
        {
            DeadlineStream stream(connection.socket,
                                  std::chrono::steady_clock::now() + kRequestDeadline);
            bool closed = false;
            try {
                process_request(stream, /*close_connection=*/true, closed, nullptr);
            } catch (...) {
                // Out of memory in the library, say: this connection ends, the listener goes on.
            }
        }
        tCurrent = nullptr;
        std::lock_guard lock(_mutex);
        ::shutdown(connection.socket, SHUT_RDWR);
        ::close(connection.socket);
        connection.done = true;
        Wake();
    }

    void CloseSockets() {
        for (int& fd : _wake) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        if (_listener >= 0) ::close(_listener);
        _listener = -1;
    }

    // False when the loop has ended already: the caller then goes on at once.
    bool SetWaiter(std::coroutine_handle<> continuation) {
        std::lock_guard lock(_mutex);
        if (_finished) return false;
        _waiter = continuation;
        return true;
    }

    Outcome Result() {
        std::lock_guard lock(_mutex);
        return _outcome;
    }

    void Handle(const httplib::Request& req, httplib::Response& res) {
        detail::RedirectCheck check =
            detail::CheckRedirect(req.method, req.path, req.params, _path, _state);
        bool redirect = check.isRedirect;
        if (redirect) {
            std::lock_guard lock(_mutex);
            if (_outcome.answered) {
                redirect = false;  // the state is good for one redirect
            } else {
                _outcome.answered = true;
                _outcome.code = std::move(check.code);
                if (tCurrent != nullptr) tCurrent->answering = true;
            }
        }
        if (!redirect) {
            res.status = 400;
            res.set_content(std::string(kRefusedPage), "text/html; charset=utf-8");
            return;
        }
        res.status = 200;
        res.body.assign(kClosePage);
        Stop();
    }

    static thread_local Connection* tCurrent;

    const std::string _path;
    const std::string _state;
    int _listener = -1;
    int _wake[2] = {-1, -1};
    std::thread _thread;

    std::mutex _mutex;
    bool _stopping = false;
    std::list<Connection> _connections;
    bool _finished = false;
    std::coroutine_handle<> _waiter;
    Outcome _outcome;
};

thread_local Listener::Connection* Listener::tCurrent = nullptr;

std::unique_ptr<Listener> StartListener(const Endpoint& endpoint, std::string state) {
    auto listener = std::make_unique<Listener>(endpoint.path, std::move(state));
    listener->Start(endpoint);
    return listener;
}

Listener::ResponseAwaiter GetResponseFromListener(Listener& listener, std::stop_token token) {
    return Listener::ResponseAwaiter(listener, std::move(token));
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

const std::string_view LocalhostServerCodeReceiver::ClosePageResponse = kClosePage;

LocalhostServerCodeReceiver::LocalhostServerCodeReceiver(std::optional<std::string> callbackUrl,
                                                         BrowserLauncher openBrowser)
    : _redirectUri(std::move(callbackUrl)),
      _openBrowser(openBrowser ? std::move(openBrowser) : BrowserLauncher(&OpenInDesktopBrowser)) {}

Async::Task<std::optional<std::string>> LocalhostServerCodeReceiver::ReceiveCodeAsync(
    std::optional<std::string> url, std::stop_token taskCancellationToken) {
    if (!url) throw InvalidArgumentException("url", "Url can't be null");
    const Endpoint endpoint = LoopbackEndpoint(_redirectUri);
    std::string state = detail::RandomToken();
    const std::string browserUrl =
        *url + "&redirect_uri=" + PercentEncode(*_redirectUri) + "&state=" + state;

    std::unique_ptr<Listener> listener = StartListener(endpoint, std::move(state));
    try {
        _openBrowser(browserUrl);
    } catch (...) {
        listener.reset();
        throw BrowserLaunchException("Failed to launch browser with \"" + browserUrl +
                                     "\" for authorization. See inner exception for details.");
    }

    Listener::Outcome outcome = co_await GetResponseFromListener(*listener, taskCancellationToken);
    listener.reset();  // closed before the task completes, on every path
    if (outcome.answered) co_return outcome.code;
    if (taskCancellationToken.stop_requested()) throw CancelledException();
    // Neither a redirect nor a cancellation: the listener itself gave up.
    throw std::system_error(outcome.failure != 0 ? outcome.failure : EIO, std::generic_category(),
                            "the listener stopped before the redirect arrived");
}

void LocalhostServerCodeReceiver::OpenInDesktopBrowser(const std::string& url) {
    // xdg-open hands anything else to other programs (files, applications).
    if (!StartsWithIgnoringCase(url, "http://") && !StartsWithIgnoringCase(url, "https://")) {
        throw std::invalid_argument("not a web address: " + url);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Browsers chat on standard output, which belongs to our caller.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "cannot start xdg-open");
    }
    // xdg-open may run until the browser it started closes; reap it whenever that is.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace PlokApi
