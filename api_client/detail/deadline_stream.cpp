/*
 * Wraps a connected socket in a small read buffer and bounds each wait by one fixed deadline
 * shared by reads and writes. Bytes from _offset up to _filled are received but not yet handed
 * out, and the socket is read again only when the two are equal.
 */
#include "api_client/detail/deadline_stream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace PlokApi::detail {

DeadlineStream::DeadlineStream(int socket, std::chrono::steady_clock::time_point deadline,
                               std::size_t maxRequestBytes)
    : _socket(socket), _deadline(deadline), _maxRequestBytes(maxRequestBytes) {}

bool DeadlineStream::is_readable() const {
    // Buffered bytes count as readable without asking the socket, which may have nothing more to
    // give.
    return _offset < _filled || Wait(POLLIN);
}

bool DeadlineStream::is_writable() const {
    return Wait(POLLOUT);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (_offset == _filled) {
        if (_received >= _maxRequestBytes || !Wait(POLLIN)) return -1;
        ssize_t got = ::recv(_socket, _buffer, sizeof(_buffer), 0);
        // Zero means the peer has closed, a negative value an error. The buffer's marks stay
        // equal, so it still counts as empty.
        if (got <= 0) return got;
        _received += static_cast<std::size_t>(got);
        _offset = 0;
        _filled = static_cast<std::size_t>(got);
    }
    // With 100 bytes buffered and a size of 30, this call gives 30 and leaves 70 for the next.
    const std::size_t n = std::min(size, _filled - _offset);
    std::memcpy(ptr, _buffer + _offset, n);
    _offset += n;
    return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (!Wait(POLLOUT)) return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // by default ends the process.
    return ::send(_socket, ptr, size, MSG_NOSIGNAL);
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    Address(&::getpeername, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    Address(&::getsockname, ip, port);
}

bool DeadlineStream::Wait(short events) const {
    for (;;) {
        // Worked out anew on each turn, so an interrupted poll does not lengthen the wait. Less
        // than a whole millisecond left rounds down to 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            _deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{_socket, events, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        // poll reports a hang-up or error unasked; both count as ready, so that the following recv
        // or send tells what happened.
        if (ready > 0) return (fd.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready == 0 || errno != EINTR) return false;
    }
}

void DeadlineStream::Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip,
                             int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    ip.clear();
    port = 0;
    // On failure the caller gets the empty address and port 0 set above.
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

}  // namespace PlokApi::detail
