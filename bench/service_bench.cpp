// The sample service under load, beside a trivial server of the same library (Beast on Asio, as
// many threads) that answers every request with the same bytes:
//   (a) the 25-clip tag page at 1, 8 and 64 kept-alive connections, requests per second;
//   (b) the same at 8 connections for a page that is rendered anew each time (explore/random);
//   (c) the kept-alive latency of a 1-clip page on one connection.
// Each figure is the median of several rounds, with the range of the rounds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>  // before Asio, whose coroutine support needs std::exchange
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "service/sample_service.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr auto kRoundTime = std::chrono::milliseconds(1000);
constexpr int kLatencyRequests = 2000;
constexpr const char* kTagPage = "/api/v2/timeline/tag/memes?page=1&per_page=25";
constexpr const char* kRandomPage = "/api/v2/timeline/explore/random?page=1&per_page=25";
constexpr const char* kSmallPage = "/api/v2/timeline/tag/memes?page=1&per_page=1";

int ServerThreads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
}

// One kept-alive client connection, blocking.
class Connection {
public:
    explicit Connection(int port) : _socket(_io) {
        _socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        _socket.set_option(tcp::no_delay(true));
    }

    std::string Get(const char* target) {
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, "127.0.0.1");
        http::write(_socket, req);
        http::response<http::string_body> res;
        http::read(_socket, _buffer, res);
        if (res.result_int() != 200) {
            throw std::runtime_error("status " + std::to_string(res.result_int()) + " for " +
                                     target);
        }
        return std::move(res.body());
    }

private:
    net::io_context _io;
    tcp::socket _socket;
    beast::flat_buffer _buffer;
};

// The least a Beast server does: read a request, write the stored bytes, keep the connection.
class TrivialServer {
public:
    TrivialServer(std::string body, int threads)
        : _body(std::move(body)),
          _io(threads),
          _acceptor(_io, {net::ip::make_address("127.0.0.1"), 0}) {
        Accept();
        for (int i = 0; i < threads; ++i) {
            _threads.emplace_back([this] { _io.run(); });
        }
    }

    ~TrivialServer() {
        _io.stop();
        for (auto& t : _threads) t.join();
    }

    int Port() const { return _acceptor.local_endpoint().port(); }

private:
    struct Session : std::enable_shared_from_this<Session> {
        Session(tcp::socket s, const std::string& b) : stream(std::move(s)), body(b) {}
        void Read() {
            req = {};
            http::async_read(stream, buffer, req,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return;
                                 self->res = {http::status::ok, 11};
                                 self->res.set(http::field::content_type,
                                               "application/json; charset=utf-8");
                                 self->res.body() =
                                     beast::span<const char>(self->body.data(), self->body.size());
                                 self->res.content_length(self->body.size());
                                 self->res.keep_alive(self->req.keep_alive());
                                 http::async_write(self->stream, self->res,
                                                   [self](beast::error_code written, std::size_t) {
                                                       if (!written) self->Read();
                                                   });
                             });
        }
        beast::tcp_stream stream;
        const std::string& body;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::response<http::span_body<const char>> res;
    };

    void Accept() {
        _acceptor.async_accept(net::make_strand(_io),
                               [this](beast::error_code ec, tcp::socket socket) {
                                   if (ec) return;
                                   socket.set_option(tcp::no_delay(true));
                                   std::make_shared<Session>(std::move(socket), _body)->Read();
                                   Accept();
                               });
    }

    std::string _body;
    net::io_context _io;
    tcp::acceptor _acceptor;
    std::vector<std::thread> _threads;
};

// Requests per second over one round of `connections` clients asking for `target` in a loop.
double Rate(int port, int connections, const char* target) {
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<Connection>(port));
        clients.back()->Get(target);  // warm up the connection and the cache
    }
    std::atomic<bool> go{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    Clock::time_point end;
    for (auto& client : clients) {
        threads.emplace_back([&, c = client.get()] {
            while (!go) std::this_thread::yield();
            long mine = 0;
            while (Clock::now() < end) {
                c->Get(target);
                ++mine;
            }
            done += mine;
        });
    }
    auto start = Clock::now();
    end = start + kRoundTime;
    go = true;
    for (auto& t : threads) t.join();
    return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Spread {
    double median, low, high;
};

Spread Of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main() {
    PlokSample::SampleService service;
    service.Start();
    const int port = service.Port();
    const std::string page = Connection(port).Get(kTagPage);
    const int threads = ServerThreads();
    TrivialServer trivial(page, threads);
    std::printf("service_bench: %u cores, %d server threads each, %d rounds of %lld ms\n",
                std::thread::hardware_concurrency(), threads, kRounds,
                static_cast<long long>(kRoundTime.count()));
    std::printf("25-clip tag page (%zu bytes), requests/s: median [min-max]\n", page.size());
    std::printf("  conns      service                     trivial                     ratio\n");
    for (int connections : {1, 8, 64}) {
        std::vector<double> ours, theirs, ratios;
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(Rate(port, connections, kTagPage));
            theirs.push_back(Rate(trivial.Port(), connections, kTagPage));
            ratios.push_back(ours.back() / theirs.back());
        }
        Spread a = Of(ours), b = Of(theirs), r = Of(ratios);
        std::printf("  %5d  %8.0f [%6.0f-%6.0f]  %8.0f [%6.0f-%6.0f]  %.2fx [%.2f-%.2f]\n",
                    connections, a.median, a.low, a.high, b.median, b.low, b.high, r.median, r.low,
                    r.high);
    }
    {
        std::vector<double> random;
        for (int round = 0; round < kRounds; ++round) {
            random.push_back(Rate(port, 8, kRandomPage));
        }
        Spread s = Of(random);
        std::printf(
            "25-clip random page, rendered every time, 8 conns: %.0f [%.0f-%.0f] requests/s\n",
            s.median, s.low, s.high);
    }
    {
        Connection c(port);
        c.Get(kSmallPage);
        std::vector<double> medians, all;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> times;
            for (int i = 0; i < kLatencyRequests; ++i) {
                auto start = Clock::now();
                c.Get(kSmallPage);
                times.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            all.insert(all.end(), times.begin(), times.end());
            medians.push_back(Of(times).median);
        }
        std::sort(all.begin(), all.end());
        Spread m = Of(medians);
        std::printf(
            "1-clip page, kept alive, one connection: median %.0f us [rounds %.0f-%.0f], p99 %.0f "
            "us\n",
            m.median, m.low, m.high, all[all.size() * 99 / 100]);
    }
    service.Stop();
    return 0;
}
