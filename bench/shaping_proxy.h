#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PlokBench {

// A slow link: the time a round trip takes, and the rate in each direction.
struct LinkShape {
    std::string name;
    std::chrono::milliseconds roundTrip{0};
    double bitsPerSecond = 0;
};

// A TCP proxy on loopback that stands for a slow link between its clients and one server on
// loopback. Each direction is one queue shared by every connection, in the order the bytes came:
// a chunk leaves when the link has sent what came before it, at the link's rate, and arrives
// half a round trip later. A new connection first pays one round trip (the handshake that the
// client made with the proxy at once), and each connection holds at most a round trip's worth of
// bytes at the link's rate (plus one chunk) in flight each way, so that a bulk download fills
// the link's queue as a router's would, not the proxy's memory.
class ShapingProxy {
public:
    // Listens on 127.0.0.1 on a port of its own. Throws std::runtime_error when it cannot.
    explicit ShapingProxy(LinkShape shape);
    // Closes every connection and joins every thread.
    ~ShapingProxy();
    ShapingProxy(const ShapingProxy&) = delete;
    ShapingProxy& operator=(const ShapingProxy&) = delete;

    int Port() const noexcept { return _port; }
    // Where the connections go: 127.0.0.1:port. Before the first client connects.
    void SetUpstream(int port) noexcept { _upstream = port; }
    const LinkShape& Shape() const noexcept { return _shape; }
    // Bytes carried so far, from the clients and to them.
    std::uint64_t BytesUp() const noexcept { return _up.carried; }
    std::uint64_t BytesDown() const noexcept { return _down.carried; }

    using Clock = std::chrono::steady_clock;

    // One direction of the link: when it is free to send again.
    struct Link {
        std::mutex mutex;
        Clock::time_point freeAt{};
        std::atomic<std::uint64_t> carried{0};
    };

private:
    struct Connection;
    void Accept();
    void Carry(Connection& connection, bool up);

    LinkShape _shape;
    int _listener = -1;
    int _stopper = -1;  // an eventfd: readable once the proxy stops
    int _port = 0;
    std::atomic<int> _upstream{0};
    Link _up, _down;
    std::mutex _mutex;
    std::vector<std::unique_ptr<Connection>> _connections;
    std::thread _acceptor;
};

}  // namespace PlokBench
