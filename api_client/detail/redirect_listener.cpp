#include "api_client/detail/redirect_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "api_client/detail/deadline_stream.h"
#include "api_client/detail/redirect_check.h"

namespace PlokApi::detail {

namespace {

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

// When accept fails for want of descriptors or memory, the connection stays in the backlog and
// the listener stays readable: trying again at once would take a whole core until something
// frees. This pause costs the redirect no more than a moment once it can be taken.
constexpr std::chrono::milliseconds kAcceptBackOff{100};

// The failures of accept that belong to one connection (gone before it was taken, or none
// there after all), after which the next one may be taken at once; Linux also passes on the
// network errors of the new connection here.
bool OnlyThisConnection(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH: return true;
        default: return false;
    }
}

}  // namespace

thread_local RedirectListener::Connection* RedirectListener::tCurrent = nullptr;

RedirectListener::RedirectListener(std::string path, std::string state, std::string_view closePage)
    : _path(std::move(path)), _state(std::move(state)), _closePage(closePage) {}

RedirectListener::~RedirectListener() {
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

void RedirectListener::Start(const Endpoint& endpoint) {
    // The library gives every body a content type; the close page goes without one.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 200) res.headers.erase("Content-Type");
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Handle(req, res);
    };
    RouteEverything(static_cast<httplib::Server&>(*this), handler);

    if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    }
    Bind(endpoint);
    _thread = std::thread([this] { Run(); });
}

void RedirectListener::Stop() noexcept {
    Async::MutexLock lock(_mutex);
    if (_stopping) return;
    _stopping = true;
    for (const Connection& connection : _connections) {
        if (!connection.answering) ::shutdown(connection.socket, SHUT_RDWR);
    }
    Wake();
}

void RedirectListener::Bind(const Endpoint& endpoint) {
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
    // redirect; and no child process (the browser) may inherit the socket. Non-blocking, so
    // that a connection gone between poll and accept cannot hold the loop in accept, where Stop
    // would not reach it.
    _listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    if (_listener < 0 || ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(_listener, 64) != 0) {
        const int error = errno;
        throw std::system_error(
            error, std::generic_category(),
            "cannot listen on " + endpoint.address + " port " + std::to_string(endpoint.port));
    }
}

void RedirectListener::Wake() noexcept {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(_wake[1], &byte, 1);
}

void RedirectListener::Run() {
    int failure = 0;
    bool backingOff = false;
    for (;;) {
        bool full;
        {
            Async::MutexLock lock(_mutex);
            if (_stopping) break;
            ReapLocked();
            full = _connections.size() >= kMaxConnections;
        }
        // With every connection slot taken, new ones wait in the backlog until one frees; after
        // a failed accept they wait out the pause. A Stop ends either wait at once.
        const short accepting = full || backingOff ? 0 : POLLIN;
        const int timeout = backingOff ? static_cast<int>(kAcceptBackOff.count()) : -1;
        backingOff = false;
        pollfd fds[2] = {{_wake[0], POLLIN, 0}, {_listener, accepting, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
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
        if (socket < 0) {
            backingOff = !OnlyThisConnection(errno);
            continue;
        }
        Async::MutexLock lock(_mutex);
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
        Async::MutexLock lock(_mutex);
        connections.swap(_connections);
    }
    for (Connection& connection : connections) connection.thread.join();
    std::coroutine_handle<> waiter;
    {
        Async::MutexLock lock(_mutex);
        _finished = true;
        _outcome.failure = failure;
        waiter = std::exchange(_waiter, {});
    }
    // May destroy this listener (it detaches the thread then); nothing of it is touched after.
    if (waiter) waiter.resume();
}

// Joins the threads of the connections that have ended.
void RedirectListener::ReapLocked() {
    for (auto it = _connections.begin(); it != _connections.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();  // it has nothing left to do but return
        it = _connections.erase(it);
    }
}

void RedirectListener::Serve(Connection& connection) {
    tCurrent = &connection;
    {
        DeadlineStream stream(connection.socket,
                              std::chrono::steady_clock::now() + kRequestDeadline,
                              kMaxRequestBytes);
        bool closed = false;
        try {
            process_request(stream, /*close_connection=*/true, closed, nullptr);
        } catch (...) {
            // Out of memory in the library, say: this connection ends, the listener goes on.
        }
    }
    tCurrent = nullptr;
    Async::MutexLock lock(_mutex);
    ::shutdown(connection.socket, SHUT_RDWR);
    ::close(connection.socket);
    connection.done = true;
    Wake();
}

void RedirectListener::CloseSockets() {
    for (int& fd : _wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (_listener >= 0) ::close(_listener);
    _listener = -1;
}

// False when the loop has ended already: the caller then goes on at once.
bool RedirectListener::SetWaiter(std::coroutine_handle<> continuation) {
    Async::MutexLock lock(_mutex);
    if (_finished) return false;
    _waiter = continuation;
    return true;
}

RedirectListener::Outcome RedirectListener::Result() {
    Async::MutexLock lock(_mutex);
    return _outcome;
}

void RedirectListener::Handle(const httplib::Request& req, httplib::Response& res) {
    RedirectCheck check = CheckRedirect(req.method, req.path, req.params, _path, _state);
    bool redirect = check.isRedirect;
    if (redirect) {
        Async::MutexLock lock(_mutex);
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
    res.body.assign(_closePage);
    Stop();
}

}  // namespace PlokApi::detail
