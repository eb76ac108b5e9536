/*
 * Serves one canned answer to connections on a loopback port, from a single thread of its own. The
 * constructor listens and starts Serve, which accepts a connection and hands it to Answer; that
 * reads a whole request, records it under _mutex and sends the bytes. The pipe _wake ends the
 * polls of both when the object is destroyed.
 */
#include "tests/support/raw_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace PlokTest {

namespace {

// A client that sends nothing is given up after this long.
constexpr int kReadTimeoutMs = 10000;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The Content-Length of a request head, 0 when it has none.
size_t ContentLength(std::string_view head) {
    std::string lower(head.size(), '\0');
    for (size_t i = 0; i < head.size(); ++i) lower[i] = Lower(head[i]);
    // The leading line break keeps a name such as X-Content-Length from matching. The pattern is
    // 17 characters long, so the number is read from just after its colon.
    size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

RawTcpServer::RawTcpServer(std::string answer) : _answer(std::move(answer)) {
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listener < 0) throw std::runtime_error("RawTcpServer: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then writes into address.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(_listener, 16) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(_wake, O_CLOEXEC) != 0) {
        ::close(_listener);
        throw std::runtime_error("RawTcpServer: cannot listen on 127.0.0.1");
    }
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { Serve(); });
}

RawTcpServer::~RawTcpServer() {
    char stop = 1;
    // The byte is never read, so the pipe stays readable for whichever poll comes next. The
    // descriptors are closed after the join, as the thread uses them until then.
    [[maybe_unused]] ssize_t n = ::write(_wake[1], &stop, 1);
    _thread.join();
    ::close(_listener);
    ::close(_wake[0]);
    ::close(_wake[1]);
}

std::string RawTcpServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(_port);
}

std::vector<std::string> RawTcpServer::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

void RawTcpServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int connection = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Answer(connection);
        ::close(connection);
    }
}

void RawTcpServer::Answer(int connection) {
    std::string request;
    // npos means that the head is not complete yet. For "POST / HTTP/1.1", "Content-Length: 5" and
    // the body "hello", headEnd is 34 and needed becomes 34 + 4 + 5 = 43.
    size_t needed = std::string::npos;
    while (request.size() < needed) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, kReadTimeoutMs) <= 0 || fds[1].revents != 0) return;
        char buffer[4096];
        ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<size_t>(got));
        size_t headEnd = request.find("\r\n\r\n");
        if (needed == std::string::npos && headEnd != std::string::npos) {
            needed = headEnd + 4 + ContentLength(std::string_view(request).substr(0, headEnd));
        }
    }
    {
        // Recorded before the answer goes out, so a client that has its answer finds the request
        // in Requests().
        std::lock_guard lock(_mutex);
        _requests.push_back(request);
    }
    size_t sent = 0;
    while (sent < _answer.size()) {
        ssize_t n = ::send(connection, _answer.data() + sent, _answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(connection, SHUT_WR);
}

}  // namespace PlokTest
