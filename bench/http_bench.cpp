// Fetching the 25-clip timeline page from a loopback server in a child process (so that this
// process's CPU time is the client's alone), in the modes below, side by side in one run: each
// round runs every mode once, and the figures are the median and range over the rounds.
//   (a)  the facade, sequential, on a fresh facade
//   (a2) the facade, sequential, after one burst of 64 requests in flight
//   (b)  a bare libcurl easy handle (keep-alive) + simdjson's DOM parse
//   (b2) a bare libcurl easy handle + our decoder into the records
//   (b3) a bare libcurl easy handle + simdjson's DOM, filling the same records
//   (c)  the facade, 64 requests in flight
//   (d)  a bare libcurl multi handle on one thread, 64 in flight, each body parsed by the DOM
// Then the same over TLS (a test CA made for the run): HTTP/1.1 and HTTP/2, sequential and 64 in
// flight, with the connections the client opened.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "api_client/detail/json_schema.h"
#include "api_client/json.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#ifdef PLOK_BENCH_TLS
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/test_pki.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Page = std::shared_ptr<PlokApi::Model::Timeline>;
// A lower bound for a round: the clock is read between calls, so a round ends after the call that
// crosses it.
constexpr auto kRoundTime = std::chrono::milliseconds(1500);
constexpr int kRounds = 3;
// Shared by Burst and the multi-handle mode, so that "c" and "d" carry the same load and their
// ratio compares like with like.
constexpr int kInFlight = 64;
#ifdef PLOK_MIMALLOC
constexpr const char* kAllocator = "mimalloc";
#else
constexpr const char* kAllocator = "the C library's";
#endif
// Only the bare libcurl modes use this string. The facade modes pass the same tag, page, size and
// order as arguments, so a change here has to be repeated in Burst and Sequential.
constexpr const char* kTarget =
    "/api/v2/timeline/tag/cats?page=1&per_page=25&order_by=newest_popular";

std::string LoadPage() {
    std::ifstream in(std::string(PLOK_BENCH_DATA) + "/timeline_page.json", std::ios::binary);
    if (!in) throw std::runtime_error("bench/data/timeline_page.json is missing");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- The server, in a child process ---------------------------------------------------------

// cpp-httplib listens with a backlog of 5, which drops connections of a burst: listen again
// (Linux takes a new backlog this way) with room for every connection of the run.
template <class Base>
struct WideServer : Base {
    using Base::Base;
    // Needs the bound socket in `svr_sock_`, so it is called after bind_to_any_port and before
    // connections arrive.
    void Widen() { ::listen(this->svr_sock_, 1024); }
};

// The handler keeps a reference to `page`, so the string has to outlive the server. The route
// accepts any tag and ignores the query.
template <class Server>
void Serve(Server& server, const std::string& page) {
    // One thread per kept-alive connection, so that 64 in flight never wait for a free thread.
    server.new_task_queue = [] { return new httplib::ThreadPool(256); };
    // A low limit would make the server close connections during a round, and reconnecting would
    // then be part of the measured times.
    server.set_keep_alive_max_count(1000000);
    // Turns off Nagle's algorithm, which can hold back a small write until earlier data is
    // acknowledged.
    server.set_tcp_nodelay(true);
    server.Get(R"(/api/v2/timeline/tag/.*)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "application/json; charset=utf-8");
    });
}

struct ChildServer {
    pid_t pid = -1;
    int port = 0;
};

// Forks before this process starts any thread; the child serves until it is killed.
ChildServer StartServer(const std::string& page) {
    // The child picks its port after the fork, so it has to report it: `ports[1]` is the writing
    // end, `ports[0]` the reading end.
    int ports[2];
    if (::pipe(ports) != 0) throw std::runtime_error("pipe failed");
    // The child gets its own copy of `page` with the fork, so nothing but the port number crosses
    // the pipe.
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the run
        ::close(ports[0]);
        WideServer<httplib::Server> plain;
        Serve(plain, page);
        // The kernel picks a free port. The socket is bound and widened before the port is
        // reported, so a client that connects before the accept loop runs waits in the backlog and
        // is not refused.
        int numbers[1] = {plain.bind_to_any_port("127.0.0.1")};
        plain.Widen();
        std::thread plainThread([&] { plain.listen_after_bind(); });
        if (::write(ports[1], numbers, sizeof(numbers)) != sizeof(numbers)) ::_exit(1);
        ::close(ports[1]);
        // Keeps the child inside this block: going on would run the parent's code below, and
        // leaving the scope would destroy `plain` under its listening thread.
        for (;;) ::pause();
    }
    ::close(ports[1]);
    int numbers[1] = {0};
    // The parent has closed its own writing end by now. If the child dies before it writes, the
    // read therefore returns 0 and this throws, where an open end would leave it blocked.
    if (::read(ports[0], numbers, sizeof(numbers)) != sizeof(numbers)) {
        throw std::runtime_error("the server did not start");
    }
    ::close(ports[0]);
    return {pid, numbers[0]};
}

// SIGKILL cannot be caught, and waitpid then reaps the child, so the process is gone when this
// returns. It also serves for nginx, which runs as a single process here.
void StopServer(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// --- Measuring ------------------------------------------------------------------------------

struct Sample {
    double perSecond = 0;
    double cpuMicros = 0;           // this process's user and system time per request
    // Stays 0 in the modes that don't set it, and RunAll then prints no connection count.
    std::uint64_t connections = 0;  // opened by the client, where it counts them
};

// RUSAGE_SELF adds up all threads of this process, so a client's worker threads are counted, and
// the server child is not. Only the difference of two calls is used.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Calls `once` (which completes `batch` requests) for a round's time.
template <class Once>
Sample Measure(int batch, Once&& once) {
    // These calls come before both clocks are read, so connecting and first-use setup stay out of
    // the figures. With a batch of 64 they make 192 requests.
    for (int i = 0; i < 3; ++i) once();  // warm the connections up
    long done = 0;
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    // The last call runs to its end and `wall` is taken after it, so a slow batch lengthens the
    // time as well as the count and the rate stays true.
    while (Clock::now() - start < kRoundTime) {
        once();
        done += batch;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // For example, 3000 requests in 1.5 s give 2000 per second, and 0.6 s of CPU time over them
    // gives 200 microseconds each. `connections` keeps its default.
    return {static_cast<double>(done) / wall,
            (CpuSeconds() - cpu) * 1e6 / static_cast<double>(done)};
}

// `key` is what the command line and Ratio look up. `run` does one whole round and builds its own
// client, so no connection carries over from one round to the next; RunAll adds its result to
// `samples`.
struct Mode {
    std::string key;
    std::string label;
    std::function<Sample()> run;
    std::vector<Sample> samples = {};

    // The pointer to member picks the figure, so one function serves both rates and CPU times. It
    // needs at least one sample; three give index 1, the middle one, and an even number would give
    // the upper of the two middle ones.
    double Median(double Sample::*figure) const {
        std::vector<double> values;
        for (const Sample& s : samples) values.push_back(s.*figure);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    // `format` must consume exactly two doubles, the low and the high, in that order.
    std::string Range(double Sample::*figure, const char* format) const {
        double low = samples[0].*figure, high = low;
        for (const Sample& s : samples) {
            low = std::min(low, s.*figure);
            high = std::max(high, s.*figure);
        }
        char text[64];
        std::snprintf(text, sizeof(text), format, low, high);
        return text;
    }
};

// --- Bare libcurl ---------------------------------------------------------------------------

size_t Collect(char* data, size_t size, size_t count, void* out) {
    // libcurl may hand over a body in several pieces, none ended by a null character, so each is
    // appended by its length.
    static_cast<std::string*>(out)->append(data, size * count);
    // Any other number tells libcurl that the write failed, and it aborts the transfer.
    return size * count;
}

// The handle holds the address of `body`, so an Easy has to stay where it was built: moving or
// copying one would leave libcurl writing to the old place. Reusing the handle is what keeps its
// connection alive between fetches.
struct Easy {
    explicit Easy(const std::string& url) : handle(curl_easy_init()) {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    }
    ~Easy() { curl_easy_cleanup(handle); }
    // The reference is to the member, so its text lasts only until the next Fetch.
    const std::string& Fetch() {
        body.clear();
        if (curl_easy_perform(handle) != CURLE_OK) throw std::runtime_error("curl failed");
        return body;
    }
    CURL* handle;
    std::string body;
};

// --- simdjson's DOM into the same records, by the same tables -------------------------------

namespace Fill {

using namespace PlokApi::Json::detail;
using simdjson::dom::element;

// These traits let Value choose its branch at compile time: the general template says no, and the
// specialization for the wrapper says yes.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Declared ahead because Value and Object call each other, down through nested records.
template <class Record>
std::shared_ptr<Record> Object(element value);

// Writes into `out` by its C++ type. Except for bool, a JSON value of an unfitting kind leaves
// `out` as it was, so callers pass a freshly made value; a field type without a branch is skipped.
template <class T>
void Value(element value, T& out) {
    if constexpr (IsOptional<T>::value) {
        if (value.is_null()) return;
        // Any value but null fills the optional, even one of an unfitting kind, which then leaves
        // the inner default in it.
        typename T::value_type inner{};
        Value(value, inner);
        out = std::move(inner);
    } else if constexpr (IsShared<T>::value) {
        if (value.is_object()) out = Object<typename T::element_type>(value);
    } else if constexpr (IsVector<T>::value) {
        simdjson::dom::array array;
        // A simdjson error code converts to true on failure, so this returns when the value is not
        // an array. The string and number branches below negate the same test.
        if (value.get_array().get(array)) return;
        for (element item : array) {
            typename T::value_type inner{};
            // Each array item adds one element, also where it doesn't fit the type, so the vector
            // grows by the array's length.
            Value(item, inner);
            out.push_back(std::move(inner));
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        std::string_view text;
        // The view points into the parser's memory, and the assignment copies the text so that the
        // record can outlive it.
        if (!value.get_string().get(text)) {
            out = text;
        } else if (value.is_number()) {
            // A number sent for a text field is kept as its text: 1001 becomes "1001".
            out = simdjson::to_string(value);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.get_bool().get(out)) out = false;
    } else if constexpr (std::is_integral_v<T>) {
        int64_t number = 0;
        // get_int64 refuses fractions and numbers beyond the signed 64-bit range, and the field
        // then keeps its default.
        if (!value.get_int64().get(number)) out = static_cast<T>(number);
    } else if constexpr (std::is_same_v<T, PlokApi::DateTimeOffset>) {
        std::string_view text;
        if (!value.get_string().get(text)) {
            if (auto parsed = PlokApi::DateTimeOffset::Parse(text)) out = *parsed;
        }
    }
}

// Members in document order; the table is tried from where the previous key matched, as keys
// mostly come in the table's order.
template <class Record>
std::shared_ptr<Record> Object(element value) {
    // The result is never null: a value that isn't an object gives an empty record.
    auto record = std::make_shared<Record>();
    simdjson::dom::object object;
    if (value.get_object().get(object)) return record;
    constexpr auto fields = Schema<Record>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    std::size_t next = 0;
    for (auto [key, member] : object) {
        for (std::size_t tried = 0; tried < count; ++tried) {
            // With 5 fields and `next` at 3, the order is 3, 4, 0, 1, 2. `next` may equal `count`
            // after the last field matched, and the remainder brings it back to 0.
            const std::size_t index = (next + tried) % count;
            bool matched = false;
            // std::get needs a constant index, but `index` is known only at run time. The fold
            // therefore goes over every field's constant `I` and acts only where it equals
            // `index`; the name is compared just for that one.
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((I == index && std::get<I>(fields).name == key
                      ? (Value(member, (*record).*(std::get<I>(fields).member)), matched = true)
                      : false),
                 ...);
            }
            (std::make_index_sequence<count>());
            // A key that no field has runs through all tries without a match; its member is
            // ignored and `next` stays where it was.
            if (matched) {
                next = index + 1;
                break;
            }
        }
    }
    return record;
}

}  // namespace Fill

// --- The run --------------------------------------------------------------------------------

// Only the modes named on the command line, where any are (to profile one of them).
void Select(std::vector<Mode>& modes, const std::vector<std::string>& only) {
    if (only.empty()) return;
    // The same list filters the plain and the TLS modes, so a key of one group empties the other.
    // A key that no mode has simply matches nothing.
    std::erase_if(modes, [&](const Mode& mode) {
        return std::find(only.begin(), only.end(), mode.key) == only.end();
    });
}

void RunAll(std::vector<Mode>& modes) {
    for (int round = 0; round < kRounds; ++round) {
        // Going through all modes within a round spreads a slow spell of the machine over them,
        // where running one mode's rounds back to back would charge it to that mode.
        for (Mode& mode : modes) mode.samples.push_back(mode.run());
    }
    for (const Mode& mode : modes) {
        std::printf(
            "(%-2s) %-54s %7.0f/s [%s]  %5.0f us CPU [%s]", mode.key.c_str(), mode.label.c_str(),
            mode.Median(&Sample::perSecond), mode.Range(&Sample::perSecond, "%.0f-%.0f").c_str(),
            mode.Median(&Sample::cpuMicros), mode.Range(&Sample::cpuMicros, "%.0f-%.0f").c_str());
        // The count is the last round's alone, not a sum or a median.
        if (mode.samples.back().connections > 0) {
            std::printf("  %llu connections",
                        static_cast<unsigned long long>(mode.samples.back().connections));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Divides median rates, so above 1 means that `a` is faster: 3000/s over 2500/s gives 1.20. A key
// removed by Select throws, which is why main asks for ratios only when no modes were named.
double Ratio(const std::vector<Mode>& modes, const std::string& a, const std::string& b) {
    auto rate = [&](const std::string& key) {
        for (const Mode& mode : modes) {
            if (mode.key == key) return mode.Median(&Sample::perSecond);
        }
        throw std::logic_error("no mode " + key);
    };
    return rate(a) / rate(b);
}

// The element points into `parser`, so it is valid only while the parser lives and until its next
// parse.
simdjson::dom::element ParsedPage(simdjson::dom::parser& parser, const std::string& body) {
    simdjson::dom::element root;
    if (parser.parse(body).get(root)) throw std::runtime_error("bad page");
    return root;
}

// Run inside the timed loop on each decoded page, so that an error page or a half-filled record
// stops the run and is not counted as a fast request.
Page CheckedPage(Page page) {
    if (!page || !page->Ploks || page->Ploks->size() != 25) throw std::runtime_error("bad page");
    return page;
}

// All calls are made before the first wait; waiting in the first loop would bring it down to one
// request at a time. It returns when the slowest is done.
void Burst(PlokApi::TimelineManager& timelines) {
    std::vector<Async::Task<Page>> tasks;
    tasks.reserve(kInFlight);
    for (int i = 0; i < kInFlight; ++i) {
        tasks.push_back(timelines.GetTagFeedTimelineAsync("cats", 1, 25, "newest_popular"));
    }
    for (auto& task : tasks) CheckedPage(Async::SyncWait(task));
}

void Sequential(PlokApi::TimelineManager& timelines) {
    CheckedPage(
        Async::SyncWait(timelines.GetTagFeedTimelineAsync("cats", 1, 25, "newest_popular")));
}

// The closures run after this function has returned, so they capture `host` or `url` by value.
// Each builds its client before Measure, which keeps that cost out of the timing.
std::vector<Mode> PlainModes(const std::string& host) {
    const std::string url = "http://" + host + kTarget;
    std::vector<Mode> modes;
    modes.push_back({"a", "facade, sequential", [host] {
                         PlokApi::PlokService service(std::string(""), host);
                         auto timelines = service.Timelines();
                         return Measure(1, [&] { Sequential(*timelines); });
                     }});
    modes.push_back({"a2", "facade, sequential after a burst of 64", [host] {
                         PlokApi::PlokService service(std::string(""), host);
                         auto timelines = service.Timelines();
                         // Left out of the timing on purpose of comparison: "a2" differs from "a"
                         // only in this burst, so their ratio shows what it leaves behind in the
                         // client.
                         Burst(*timelines);
                         return Measure(1, [&] { Sequential(*timelines); });
                     }});
    modes.push_back({"b", "easy handle + simdjson DOM", [url] {
                         Easy easy(url);
                         // One parser for the whole round lets simdjson reuse its buffers from
                         // page to page.
                         simdjson::dom::parser parser;
                         return Measure(1, [&] { ParsedPage(parser, easy.Fetch()); });
                     }});
    modes.push_back({"b2", "easy handle + our decoder into the records", [url] {
                         Easy easy(url);
                         return Measure(1, [&] {
                             // Decodes and checks the same records as the facade does, so a/b2
                             // shows what the facade adds around the transfer and the decoding.
                             CheckedPage(
                                 PlokApi::Json::Decode<PlokApi::Model::Timeline>(easy.Fetch()));
                         });
                     }});
    modes.push_back({"b3", "easy handle + simdjson DOM filling the same records", [url] {
                         Easy easy(url);
                         simdjson::dom::parser parser;
                         return Measure(1, [&] {
                             CheckedPage(Fill::Object<PlokApi::Model::Timeline>(
                                 ParsedPage(parser, easy.Fetch())));
                         });
                     }});
    modes.push_back({"c", "facade, 64 in flight", [host] {
                         PlokApi::PlokService service(std::string(""), host);
                         auto timelines = service.Timelines();
                         return Measure(kInFlight, [&] { Burst(*timelines); });
                     }});
    modes.push_back({"d", "bare multi handle, 64 in flight on one thread + DOM", [url] {
                         CURLM* multi = curl_multi_init();
                         // Room for more than the 64 connections in use, so that they stay in the
                         // cache between batches and are not closed and reopened.
                         curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 128L);
                         std::vector<std::unique_ptr<Easy>> easies;
                         for (int i = 0; i < kInFlight; ++i) {
                             // Each Easy is held by pointer, so growing the vector doesn't move
                             // the bodies that libcurl writes to.
                             easies.push_back(std::make_unique<Easy>(url));
                         }
                         simdjson::dom::parser parser;
                         Sample sample = Measure(kInFlight, [&] {
                             for (auto& easy : easies) {
                                 easy->body.clear();
                                 // A handle can't be added while it is still in the multi handle,
                                 // so each batch relies on the loop below having removed all 64.
                                 curl_multi_add_handle(multi, easy->handle);
                             }
                             int running = 0;
                             do {
                                 curl_multi_perform(multi, &running);
                                 int left = 0;
                                 // Finished transfers are collected after every perform, the last
                                 // one included, so none is left over when `running` reaches 0.
                                 while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                                     if (message->msg != CURLMSG_DONE) continue;
                                     if (message->data.result != CURLE_OK) {
                                         throw std::runtime_error("curl failed");
                                     }
                                     // Removing the handle invalidates `message`, so the result is
                                     // checked and the handle copied first.
                                     CURL* done = message->easy_handle;
                                     curl_multi_remove_handle(multi, done);
                                     for (auto& easy : easies) {
                                         if (easy->handle != done) continue;
                                         ParsedPage(parser, easy->body);
                                     }
                                 }
                                 // Sleeps until a socket is ready or a second has passed, where
                                 // looping straight back to perform would burn CPU time that is
                                 // being measured.
                                 if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
                             } while (running > 0);
                         });
                         // The easy handles go before the multi handle whose connections they
                         // used.
                         easies.clear();
                         curl_multi_cleanup(multi);
                         return sample;
                     }});
    return modes;
}

// The facade over TLS with the run's CA: sequential and 64 in flight, and how many connections
// (each a handshake) the client opened for them.
Mode TlsMode(const std::string& key, const std::string& label, const std::string& root,
             const std::string& caFile, int batch) {
    return {key, label, [=] {
                PlokApi::HttpClientOptions options;
                options.caFile = caFile;
                PlokApi::PlokService service(std::string(""), root, options);
                auto timelines = service.Timelines();
                // Burst sends kInFlight requests whatever `batch` says, so `batch` has to be 1 or
                // kInFlight for the rate to be right.
                Sample sample = batch == 1 ? Measure(1, [&] { Sequential(*timelines); })
                                           : Measure(batch, [&] { Burst(*timelines); });
                // Read while the service still lives. It covers the whole round, the warm-up calls
                // included.
                sample.connections = service.Client()->ConnectionsOpened();
                return sample;
            }};
}

#ifdef PLOK_BENCH_TLS
// nginx serving the page over TLS, HTTP/1.1 on one port and HTTP/2 on another, with the run's
// certificate; its pid, or -1 where nginx is not installed.
pid_t StartNginx(const std::filesystem::path& folder, const std::string& page,
                 const std::string& certificate, const std::string& key, int http1, int http2) {
    const char* nginx = "/usr/sbin/nginx";
    if (!std::filesystem::exists(nginx)) return -1;
    // The folders mirror the request path, so nginx finds the page as a plain file named `cats`.
    // Without an extension it gets the default type, application/json.
    const std::filesystem::path docs = folder / "htdocs" / "api" / "v2" / "timeline" / "tag";
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(folder / "logs");
    // The temporary stream closes at the end of the statement, so the page is fully on disk before
    // nginx starts.
    std::ofstream(docs / "cats", std::ios::binary) << page;
    // With `daemon off` and `master_process off` nginx stays in the forked process, so the pid
    // returned is the one that StopServer has to kill.
    std::ofstream(folder / "nginx.conf")
        << "daemon off; master_process off; worker_processes 1; pid "
        << (folder / "nginx.pid").string() << ";\nerror_log "
        << (folder / "logs" / "error.log").string()
        << ";\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
        << " keepalive_requests 1000000;\n default_type application/json;\n"
        << " ssl_certificate " << certificate << ";\n ssl_certificate_key " << key << ";\n"
        << " server { listen 127.0.0.1:" << http1 << " ssl; root " << (folder / "htdocs").string()
        << "; }\n server { listen 127.0.0.1:" << http2 << " ssl http2; root "
        << (folder / "htdocs").string() << "; }\n}\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const std::string config = (folder / "nginx.conf").string();
        const std::string prefix = folder.string() + "/";
        ::execl(nginx, "nginx", "-c", config.c_str(), "-p", prefix.c_str(), nullptr);
        ::_exit(127);
    }
    // Waits for both ports, so that the first requests are not refused. A failed exec or a
    // rejected configuration also shows up here, as a port that never opens.
    for (int port : {http1, http2}) {
        if (!PlokTest::WaitForPort(port, std::chrono::seconds(5))) {
            throw std::runtime_error("nginx did not start");
        }
    }
    return pid;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> only(argv + 1, argv + argc);
    const std::string page = LoadPage();
    // Comes before curl_global_init and before any facade exists, as StartServer has to fork while
    // this process has a single thread.
    const ChildServer server = StartServer(page);
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    curl_global_init(CURL_GLOBAL_ALL);
    std::printf(
        "page: %zu bytes; server: cpp-httplib in a child process on %s; %d rounds of %.1f s; "
        "allocator: %s\n",
        page.size(), host.c_str(), kRounds, kRoundTime.count() / 1000.0, kAllocator);

    std::vector<Mode> modes = PlainModes(host);
    Select(modes, only);
    RunAll(modes);
    if (only.empty()) {
        std::printf("ratios a/b2=%.2f a2/a=%.2f a/b3=%.2f c/d=%.2f c/a=%.2f\n",
                    Ratio(modes, "a", "b2"), Ratio(modes, "a2", "a"), Ratio(modes, "a", "b3"),
                    Ratio(modes, "c", "d"), Ratio(modes, "c", "a"));
    }
    // The plain server is stopped before the TLS part, so that it takes no share of the machine
    // there.
    StopServer(server.pid);

#ifdef PLOK_BENCH_TLS
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("plok-http-bench-" + std::to_string(::getpid()));
    PlokTest::TestPki pki = PlokTest::TestPki::Make(folder);
    const int http1 = PlokTest::FreeLoopbackPort(), http2 = PlokTest::FreeLoopbackPort();
    const pid_t nginx = !only.empty() && only[0][0] != 't'
                            ? -1
                            : StartNginx(folder, page, pki.certificateFile.string(),
                                         pki.keyFile.string(), http1, http2);
    if (nginx < 0) {
        std::printf("\nover TLS: skipped, nginx is not installed\n");
    } else {
        std::printf("\nover TLS (nginx, a CA made for this run):\n");
        const std::string ca = pki.caFile.string();
        const std::string one = "https://127.0.0.1:" + std::to_string(http1);
        const std::string two = "https://127.0.0.1:" + std::to_string(http2);
        std::vector<Mode> tls = {
            TlsMode("t1", "HTTP/1.1, sequential", one, ca, 1),
            TlsMode("t2", "HTTP/1.1, 64 in flight", one, ca, kInFlight),
            TlsMode("t3", "HTTP/2, sequential", two, ca, 1),
            TlsMode("t4", "HTTP/2, 64 in flight", two, ca, kInFlight),
        };
        Select(tls, only);
        RunAll(tls);
        if (only.empty()) std::printf("ratio t4/t2=%.2f\n", Ratio(tls, "t4", "t2"));
        // nginx is stopped first, as its configuration, page and logs lie in the folder removed
        // below.
        StopServer(nginx);
    }
    std::filesystem::remove_all(folder);
#endif
    return 0;
}
