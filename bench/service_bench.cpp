// The sample service under load, against a static file server serving the same bytes:
//   (a) plok-sample-service (its request log written to a file, as a user runs it) against nginx
//       (8 workers) serving the service's 25-clip tag page as a file, both driven by h2load over
//       HTTP/1.1 at 1, 8, 64 and 256 kept-alive connections, rounds interleaved, requests per
//       second and their ratio beside the goal; once as sent and once gzip-encoded (the service's
//       own compressed bytes, which nginx serves precompressed);
//   (b) a page that the service renders anew for each request (explore/random), at 8 connections;
//   (c) the kept-alive latency of a 1-clip page on one connection.
// Each figure is the median of the rounds, with the range of the rounds. nginx and h2load are
// Debian packages (scripts/packages.txt); without them (a) is skipped.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>  // before Asio, whose coroutine support needs std::exchange
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr const char* kRoundTime = "2s";
constexpr const char* kWarmUp = "500ms";
// nginx's workers; the service picks one thread per core, from 2 up to 8, so 8 here.
constexpr int kNginxWorkers = 8;
// h2load's threads, at most one per connection: enough that the client does not cap nginx.
constexpr int kClientThreads = 4;
constexpr double kGoal = 0.8;
constexpr int kLatencyRequests = 2000;
constexpr const char* kTagPage = "/api/v2/timeline/tag/memes?page=1&per_page=25";
constexpr const char* kRandomPage = "/api/v2/timeline/explore/random?page=1&per_page=25";
constexpr const char* kSmallPage = "/api/v2/timeline/tag/memes?page=1&per_page=1";
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kH2load = "/usr/bin/h2load";

struct Answer {
    std::string body;
    std::string contentEncoding;
};

// One kept-alive client connection, blocking.
class Connection {
public:
    explicit Connection(int port) : _socket(_io) {
        _socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        _socket.set_option(tcp::no_delay(true));
    }

    Answer Get(const char* target, const char* acceptEncoding = nullptr) {
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (acceptEncoding != nullptr) {
            req.set(http::field::accept_encoding, acceptEncoding);
        }
        http::write(_socket, req);
        http::response<http::string_body> res;
        http::read(_socket, _buffer, res);
        if (res.result_int() != 200) {
            throw std::runtime_error("status " + std::to_string(res.result_int()) + " for " +
                                     target);
        }
        return {std::move(res.body()), std::string(res[http::field::content_encoding])};
    }

private:
    net::io_context _io;
    tcp::socket _socket;
    beast::flat_buffer _buffer;
};

// A program of ours or another, in its own process group, killed with the bench.
class Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
        _pid = ::fork();
        if (_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setpgid(0, 0);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() { Stop(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Signals the process and waits for it; its exit status, or -1.
    int Stop(int sig) {
        if (_pid <= 0) return -1;
        ::kill(_pid, sig);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        if (sig != SIGKILL) ::kill(-_pid, SIGKILL);  // nginx's workers, should any be left
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t _pid = -1;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The service's address from the first line of its log, once it is there.
int WaitForAddress(const fs::path& log) {
    for (int i = 0; i < 500; ++i) {
        std::string text = ReadFile(log);
        std::smatch m;
        if (std::regex_search(text, m, std::regex(R"(^127\.0\.0\.1:(\d+)\n)"))) {
            return std::stoi(m[1]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("plok-sample-service did not start");
}

void WaitForPort(int port) {
    for (int i = 0; i < 500; ++i) {
        try {
            net::io_context io;
            tcp::socket socket(io);
            socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
            return;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    throw std::runtime_error("nginx did not start");
}

int FreePort() {
    net::io_context io;
    tcp::acceptor probe(io, {net::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// nginx serving `page` (and `gzipped` to clients that offer gzip) at the tag page's path.
std::unique_ptr<Child> StartNginx(const fs::path& folder, int port, const std::string& page,
                                  const std::string& gzipped) {
    const fs::path docs = folder / "htdocs" / "api" / "v2" / "timeline" / "tag";
    fs::create_directories(docs);
    std::ofstream(docs / "memes", std::ios::binary) << page;
    if (!gzipped.empty()) {
        std::ofstream(docs / "memes.gz", std::ios::binary) << gzipped;
    }
    // Debian's stock settings for a static site (sendfile, tcp_nopush), no access log, and
    // connections kept for the whole round.
    std::ofstream(folder / "nginx.conf")
        << "daemon off; worker_processes " << kNginxWorkers << "; pid "
        << (folder / "nginx.pid").string() << ";\nerror_log " << (folder / "error.log").string()
        << ";\nevents { worker_connections 4096; }\nhttp {\n access_log off;\n"
        << " sendfile on; tcp_nopush on; keepalive_requests 100000000;\n"
        << " default_type application/json;\n gzip_static on; gzip_vary on;\n"
        << " server { listen 127.0.0.1:" << port << "; root " << (folder / "htdocs").string()
        << "; }\n}\n";
    auto nginx = std::make_unique<Child>(
        std::vector<std::string>{kNginx, "-c", (folder / "nginx.conf").string(), "-p",
                                 folder.string() + "/"},
        folder / "nginx.out", folder / "nginx.err");
    WaitForPort(port);
    return nginx;
}

struct Load {
    double rate = 0;
    long done = 0;
};

// One h2load round over HTTP/1.1; throws unless every request got a 2xx.
Load H2load(int port, const char* target, int connections, const char* acceptEncoding) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    std::vector<std::string> args = {kH2load,
                                     "--h1",
                                     "-c",
                                     std::to_string(connections),
                                     "-t",
                                     std::to_string(std::min(connections, kClientThreads)),
                                     "-D",
                                     kRoundTime,
                                     std::string("--warm-up-time=") + kWarmUp};
    if (acceptEncoding != nullptr) {
        args.push_back("-H");
        args.push_back(std::string("accept-encoding: ") + acceptEncoding);
    }
    args.push_back(url);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    std::smatch rate, requests, codes;
    if (!std::regex_search(out, rate, std::regex(R"(finished in [0-9.]+s, ([0-9.]+) req/s)")) ||
        !std::regex_search(
            out, requests,
            std::regex(R"(requests: \d+ total, \d+ started, (\d+) done, (\d+) )"
                       R"(succeeded, (\d+) failed, (\d+) errored, (\d+) timeout)")) ||
        !std::regex_search(
            out, codes, std::regex(R"(status codes: \d+ 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx)"))) {
        throw std::runtime_error("h2load said:\n" + out);
    }
    // The 2xx count may miss an answer cut by the end of the round; no answer may be another.
    if (requests[1] != requests[2] || requests[3] != "0" || requests[4] != "0" ||
        requests[5] != "0" || codes[1] != "0" || codes[2] != "0" || codes[3] != "0") {
        throw std::runtime_error("requests failed against " + url + ":\n" + out);
    }
    return {std::stod(rate[1]), std::stol(requests[1])};
}

struct Spread {
    double median, low, high;
};

Spread Of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// The service against nginx at each concurrency; the requests the service was sent.
long CompareWithNginx(int service, int nginx, const char* acceptEncoding) {
    long sent = 0;
    std::printf("  conns   service               nginx                 ratio               goal\n");
    for (int connections : {1, 8, 64, 256}) {
        std::vector<double> ours, theirs, ratios;
        for (int round = 0; round < kRounds; ++round) {
            // Who goes first alternates, so that neither always meets a warmer machine.
            Load a, b;
            if (round % 2 == 0) {
                a = H2load(service, kTagPage, connections, acceptEncoding);
                b = H2load(nginx, kTagPage, connections, acceptEncoding);
            } else {
                b = H2load(nginx, kTagPage, connections, acceptEncoding);
                a = H2load(service, kTagPage, connections, acceptEncoding);
            }
            sent += a.done;
            ours.push_back(a.rate);
            theirs.push_back(b.rate);
            ratios.push_back(a.rate / b.rate);
        }
        Spread a = Of(ours), b = Of(theirs), r = Of(ratios);
        std::printf(
            "  %5d  %7.0f [%6.0f-%6.0f]  %7.0f [%6.0f-%6.0f]  %.2fx [%.2f-%.2f]  >= %.1fx %s\n",
            connections, a.median, a.low, a.high, b.median, b.low, b.high, r.median, r.low, r.high,
            kGoal, r.median >= kGoal ? "met" : "NOT met");
        std::fflush(stdout);
    }
    return sent;
}

}  // namespace

// service_bench [PROGRAM]: PROGRAM is the service to measure, by default the one built beside
// the bench (another build of it gives a before-and-after in one sitting).
int main(int argc, char** argv) {
    const std::string programPath = argc > 1 ? argv[1] : PLOK_SERVICE_PROGRAM;
    const fs::path folder =
        fs::temp_directory_path() / ("plok-service-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path log = folder / "service.log";
    Child program({programPath, "--listen", "127.0.0.1:0", "--media", "/nonexistent"}, log,
                  folder / "service.err");
    const int port = WaitForAddress(log);
    const std::string page = Connection(port).Get(kTagPage).body;
    const Answer gzipped = Connection(port).Get(kTagPage, "gzip");
    const bool compresses = gzipped.contentEncoding == "gzip";
    std::printf(
        "service_bench: %u cores; %d rounds of %s after %s of warm-up; h2load --h1 with up to %d "
        "threads\n",
        std::thread::hardware_concurrency(), kRounds, kRoundTime, kWarmUp, kClientThreads);

    long sent = 0;
    const bool tools = fs::exists(kNginx) && fs::exists(kH2load);
    if (!tools) {
        std::printf("against nginx: skipped, nginx or h2load is not installed\n");
    } else {
        const int nginxPort = FreePort();
        auto nginx = StartNginx(folder, nginxPort, page, compresses ? gzipped.body : "");
        std::printf(
            "25-clip tag page from the answer cache, %zu bytes as sent, requests/s: median "
            "[min-max]\n",
            page.size());
        sent += CompareWithNginx(port, nginxPort, nullptr);
        if (compresses) {
            std::printf("the same page gzip-encoded (accept-encoding: gzip), %zu bytes:\n",
                        gzipped.body.size());
            sent += CompareWithNginx(port, nginxPort, "gzip");
        } else {
            std::printf("gzip-encoded: skipped, the service does not compress\n");
        }
        nginx->Stop(SIGQUIT);

        std::vector<double> random;
        for (int round = 0; round < kRounds; ++round) {
            Load load = H2load(port, kRandomPage, 8, nullptr);
            sent += load.done;
            random.push_back(load.rate);
        }
        Spread s = Of(random);
        std::printf(
            "25-clip random page, rendered for each request, 8 conns: %.0f [%.0f-%.0f] "
            "requests/s\n",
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
        sent += kRounds * kLatencyRequests;
        std::sort(all.begin(), all.end());
        Spread m = Of(medians);
        std::printf(
            "1-clip page, kept alive, one connection: median %.0f us [rounds %.0f-%.0f], p99 %.0f "
            "us\n",
            m.median, m.low, m.high, all[all.size() * 99 / 100]);
    }
    // Every request answered is a line of the log, also those in flight at the signal.
    const int status = program.Stop(SIGTERM);
    const std::string text = ReadFile(log);
    const long lines = std::count(text.begin(), text.end(), '\n') - 1;
    std::printf(
        "request log: %ld lines for at least %ld requests counted by the clients; exit %d\n", lines,
        sent, status);
    fs::remove_all(folder);
    return lines >= sent && status == 0 ? 0 : 1;
}
