/*
 * Relays loopback TCP connections to an upstream port while imitating a slower link with a given
 * round trip and bit rate. One thread accepts clients and opens an upstream socket for each; two
 * more threads per connection run Carry, one for each direction. Carry stamps the bytes it reads
 * with a due time, queues them and writes them on when that time comes. Connections share one Link
 * per direction, so parallel transfers compete for the same rate. Shutdown goes through an eventfd
 * that every polling thread watches, after which the sockets are cut and the threads joined.
 */
#include "bench/shaping_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace PlokBench {

namespace {

constexpr std::size_t ChunkBytes = 4096;  // 16 ms at 2 Mbit/s: fine enough to interleave

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into a false return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Clamps a past deadline to zero, since ppoll rejects a negative timeout. 1.5 s becomes {1,
// 500000000}.
timespec Until(ShapingProxy::Clock::duration left) {
    if (left < ShapingProxy::Clock::duration::zero()) left = {};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

struct ShapingProxy::Connection {
    int client = -1;
    int server = -1;
    Clock::time_point opened;
    std::thread up, down;
    // One count for each Carry thread, dropped as it leaves; at 0 Accept may destroy the
    // connection without waiting long in the joins.
    std::atomic<int> running{2};

    void Cut() const {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
    // Cutting first wakes a thread blocked in send or recv, so the joins can finish. The
    // descriptors are closed only after that, so neither thread can touch a number the system has
    // already reused.
    ~Connection() {
        Cut();
        if (up.joinable()) up.join();
        if (down.joinable()) down.join();
        ::close(client);
        ::close(server);
    }
};

ShapingProxy::ShapingProxy(LinkShape shape) : _shape(std::move(shape)) {
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    _stopper = ::eventfd(0, EFD_CLOEXEC);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into the same
    // address.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (_listener < 0 || _stopper < 0 ||
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listener, 64) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before the closes, which may overwrite errno.
        const std::string error = std::strerror(errno);
        if (_listener >= 0) ::close(_listener);
        if (_stopper >= 0) ::close(_stopper);
        throw std::runtime_error("shaping proxy: cannot listen on loopback: " + error);
    }
    _port = ntohs(address.sin_port);
    _acceptor = std::thread([this] { Accept(); });
}

ShapingProxy::~ShapingProxy() {
    // Nobody reads the eventfd, so this single write keeps it readable and wakes all the pollers,
    // not just one.
    const std::uint64_t one = 1;
    if (::write(_stopper, &one, sizeof one) < 0) {
        // The threads also end when their sockets are cut below.
    }
    // Joined before the connections are cleared, so that no new one can be added behind the
    // clearing. Holding the mutex while they are destroyed cannot deadlock, as Carry never takes
    // it.
    _acceptor.join();
    {
        std::lock_guard lock(_mutex);
        for (auto& connection : _connections) connection->Cut();
        _connections.clear();
    }
    ::close(_listener);
    ::close(_stopper);
}

void ShapingProxy::Accept() {
    for (;;) {
        pollfd fds[2] = {{_stopper, POLLIN, 0}, {_listener, POLLIN, 0}};
        // Wakes now and then to let finished connections go.
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        {
            std::lock_guard lock(_mutex);
            std::erase_if(_connections, [](const auto& c) { return c->running == 0; });
        }
        if ((fds[1].revents & POLLIN) == 0) continue;
        const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in upstream = Loopback(_upstream);
        if (server < 0 ||
            ::connect(server, reinterpret_cast<const sockaddr*>(&upstream), sizeof upstream) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        for (const int fd : {client, server}) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        auto connection = std::make_unique<Connection>();
        connection->client = client;
        connection->server = server;
        connection->opened = Clock::now();
        // The threads keep this reference; it stays valid because moving the unique_ptr into the
        // list does not move the Connection itself.
        Connection& c = *connection;
        c.up = std::thread([this, &c] { Carry(c, true); });
        c.down = std::thread([this, &c] { Carry(c, false); });
        std::lock_guard lock(_mutex);
        _connections.push_back(std::move(connection));
    }
}

// Each pass delivers what is due, then sleeps until the next due time, new input or the stop
// signal, then reads at most one chunk. Due times never decrease along the queue, so checking its
// front is enough.
void ShapingProxy::Carry(Connection& connection, bool up) {
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the sender closed its side
    };
    const int from = up ? connection.client : connection.server;
    const int to = up ? connection.server : connection.client;
    Link& link = up ? _up : _down;
    const auto oneWay = std::chrono::duration_cast<Clock::duration>(_shape.roundTrip) / 2;
    const double bytesPerSecond = _shape.bitsPerSecond / 8;
    // Roughly what the link holds in one round trip, plus a chunk: 2 Mbit/s and 100 ms give 25000
    // + 4096 = 29096 bytes. At the limit Carry stops reading, and the sender is held back by its
    // own full TCP window.
    const std::size_t inFlightLimit =
        static_cast<std::size_t>(bytesPerSecond *
                                 std::chrono::duration<double>(_shape.roundTrip).count()) +
        ChunkBytes;
    // The client's first bytes leave once its handshake would have come back.
    const Clock::time_point earliest =
        up ? connection.opened + _shape.roundTrip : Clock::time_point{};

    std::deque<Chunk> queue;
    std::size_t inFlight = 0;
    bool ended = false;
    auto finish = [&connection] { --connection.running; };
    for (;;) {
        auto now = Clock::now();
        while (!queue.empty() && queue.front().due <= now) {
            Chunk& chunk = queue.front();
            if (chunk.bytes.empty()) {
                ::shutdown(to, SHUT_WR);
                finish();
                return;
            }
            if (!SendAll(to, chunk.bytes.data(), chunk.bytes.size())) {
                connection.Cut();
                finish();
                return;
            }
            link.carried += chunk.bytes.size();
            inFlight -= chunk.bytes.size();
            queue.pop_front();
            // SendAll may have blocked for a while, so more chunks can be due by now.
            now = Clock::now();
        }
        const bool reading = !ended && inFlight < inFlightLimit;
        pollfd fds[2] = {{_stopper, POLLIN, 0}, {from, POLLIN, 0}};
        timespec wait{};
        // With an empty queue the wait has no timeout: nothing is in flight and the sender has not
        // closed, so the source is being polled and will wake it.
        if (!queue.empty()) wait = Until(queue.front().due - now);
        if (::ppoll(fds, reading ? 2 : 1, queue.empty() ? nullptr : &wait, nullptr) < 0 &&
            errno != EINTR) {
            finish();
            return;
        }
        if (fds[0].revents != 0) {
            finish();
            return;
        }
        if (!reading || fds[1].revents == 0) continue;
        char buffer[ChunkBytes];
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        now = Clock::now();
        if (n <= 0) {
            // The close travels behind the last bytes.
            ended = true;
            // Never earlier than the last queued chunk, so the half-close cannot overtake data;
            // the other direction keeps running.
            const Clock::time_point due = queue.empty() ? now + oneWay : queue.back().due;
            queue.push_back({std::max(due, now + oneWay), {}});
            continue;
        }
        Clock::time_point leaves;
        {
            std::lock_guard lock(link.mutex);
            // A chunk starts once it has been read, the link is free and the handshake delay is
            // over. Two 4096-byte chunks read together at 2 Mbit/s leave after about 16 ms and 33
            // ms, even on different connections, and each arrives half a round trip later.
            const Clock::time_point start = std::max({now, link.freeAt, earliest});
            leaves = start;
            if (bytesPerSecond > 0) {
                leaves += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(n) / bytesPerSecond));
            }
            link.freeAt = leaves;
        }
        queue.push_back({leaves + oneWay, std::string(buffer, static_cast<std::size_t>(n))});
        inFlight += static_cast<std::size_t>(n);
    }
}

}  // namespace PlokBench
