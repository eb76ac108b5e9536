/*
 * Serves one httplib connection at a time per thread, over a buffered stream of its own, and lets
 * the handler act on that connection directly. process_and_close_socket keeps the socket in a
 * thread-local while it runs; CurrentSocket, WriteRaw and BreakConnection read it there, so they
 * work only on the thread that runs the handler. The dispatched mark is thread-local too and is
 * cleared before each request.
 */
#include "service/detail/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace PlokSample::detail {

namespace {

thread_local int tlsSocket = -1;
thread_local bool tlsDispatched = false;

// poll() takes whole milliseconds, so the remainder is cut off: 1 s and 1500 us give 1001.
int Milliseconds(time_t sec, time_t usec) {
    return static_cast<int>(sec * 1000 + usec / 1000);
}

bool PollFor(int sock, short events, int timeoutMs) {
    pollfd pfd{sock, events, 0};
    while (true) {
        int n = ::poll(&pfd, 1, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Also true on an error or hang-up, which poll() reports unasked; the recv() or send()
        // that follows then returns the failure.
        return n > 0;
    }
}

// For any other address family `ip` becomes empty and `port` keeps the caller's value.
void Describe(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// Reads through a buffer and writes straight to the socket, which it does not own. The bytes from
// _begin up to _end are received but not yet handed out, so one stream must last for the whole
// connection: the start of a next request may already lie in it.
class SocketStream final : public httplib::Stream {
public:
    SocketStream(int sock, int readTimeoutMs, int writeTimeoutMs)
        : _sock(sock), _readTimeoutMs(readTimeoutMs), _writeTimeoutMs(writeTimeoutMs) {}

    bool HasBuffered() const { return _begin < _end; }

    bool is_readable() const override {
        return HasBuffered() || PollFor(_sock, POLLIN, _readTimeoutMs);
    }

    bool is_writable() const override { return PollFor(_sock, POLLOUT, _writeTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (!HasBuffered()) {
            if (!PollFor(_sock, POLLIN, _readTimeoutMs)) {
                return -1;
            }
            ssize_t n;
            do {
                n = ::recv(_sock, _buffer, sizeof _buffer, 0);
            } while (n < 0 && errno == EINTR);
            // 0 is the peer's orderly close and a negative value an error; both reach the caller
            // with the buffer still empty.
            if (n <= 0) {
                return n;
            }
            _begin = 0;
            _end = static_cast<std::size_t>(n);
        }
        // May give less than asked: with 100 bytes buffered and a size of 4096 it returns 100
        // without waiting for more.
        std::size_t count = std::min(size, _end - _begin);
        std::memcpy(ptr, _buffer + _begin, count);
        _begin += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!PollFor(_sock, POLLOUT, _writeTimeoutMs)) {
            return -1;
        }
        ssize_t n;
        do {
            n = ::send(_sock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            Describe(addr, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            Describe(addr, ip, port);
        }
    }

    socket_t socket() const override { return _sock; }

private:
    int _sock;
    int _readTimeoutMs;
    int _writeTimeoutMs;
    char _buffer[4096];
    std::size_t _begin = 0;
    std::size_t _end = 0;
};

}  // namespace

int ConnectionServer::CurrentSocket() {
    return tlsSocket;
}

bool ConnectionServer::WriteRaw(const std::string& bytes) {
    if (tlsSocket < 0) {
        return false;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, so the loop goes on from there; a false result
        // can therefore follow a part that did go out.
        ssize_t n = ::send(tlsSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void ConnectionServer::BreakConnection() {
    // Leaves the descriptor open for process_and_close_socket to close, so its number cannot pass
    // to another connection in the meantime.
    if (tlsSocket >= 0) {
        ::shutdown(tlsSocket, SHUT_RDWR);
    }
}

void ConnectionServer::MarkDispatched() {
    tlsDispatched = true;
}

bool ConnectionServer::TakeDispatched() {
    return std::exchange(tlsDispatched, false);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    tlsSocket = sock;
    SocketStream stream(sock, Milliseconds(read_timeout_sec_, read_timeout_usec_),
                        Milliseconds(write_timeout_sec_, write_timeout_usec_));
    const auto idleLimit = std::chrono::seconds(keep_alive_timeout_sec_);
    bool ret = false;
    for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
        // Wait for the next request in short slices, so that Stop() is not held up by an idle
        // keep-alive connection.
        bool ready = stream.HasBuffered();
        for (auto start = std::chrono::steady_clock::now();
             !ready && svr_sock_ != INVALID_SOCKET &&
             std::chrono::steady_clock::now() - start < idleLimit;) {
            // svr_sock_ is looked at again after 50 ms at most, while the idle limit is measured
            // over all slices together.
            ready = PollFor(sock, POLLIN, 50);
        }
        if (!ready || svr_sock_ == INVALID_SOCKET) {
            break;
        }
        bool connectionClosed = false;
        tlsDispatched = false;
        // The second argument is true for the last request allowed, so that the library ends the
        // connection with that answer.
        ret = process_request(stream, count == 1, connectionClosed, {});
        if (!ret || connectionClosed) {
            break;
        }
    }
    // Cleared before the close, after which the system may give the same number to another
    // connection.
    tlsSocket = -1;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

}  // namespace PlokSample::detail
