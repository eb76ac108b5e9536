// Fetching the 25-clip timeline page from an in-process loopback server, three ways in one run:
//   (a) sequential fetch-and-decode through Timelines()->GetTagFeedTimelineAsync,
//   (b) the same bytes with a bare libcurl easy handle (keep-alive) parsed by simdjson's DOM,
//   (c) 64 requests in flight through one facade.
// Prints requests per second for each and the ratio a/b.

#include <curl/curl.h>
#include <httplib.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_client/plok_service.h"
#include "async/sync_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::seconds(3);

std::string LoadPage() {
    std::ifstream in(std::string(PLOK_BENCH_DATA) + "/timeline_page.json", std::ios::binary);
    if (!in) throw std::runtime_error("bench/data/timeline_page.json is missing");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Calls `once` (which completes `batch` requests) until kRunTime has passed; requests per second.
template <class Once>
double Rate(int batch, Once&& once) {
    for (int i = 0; i < 3; ++i) once();  // warm the connections up
    long done = 0;
    auto start = Clock::now();
    while (Clock::now() - start < kRunTime) {
        once();
        done += batch;
    }
    return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

int main() {
    const std::string page = LoadPage();
    httplib::Server server;
    // One thread per kept-alive connection, so that 64 in flight never wait for a free thread. A
    // connection the client gives up on keeps its thread until the server's keep-alive time-out,
    // and a request on a connection without a thread stalls: keep plenty of threads spare.
    server.new_task_queue = [] { return new httplib::ThreadPool(256); };
    server.set_keep_alive_max_count(100000);
    // Headers and body go out in two writes; with Nagle's algorithm the second waits for the
    // client's delayed acknowledgement, which would measure the kernel's timers, not the client.
    server.set_tcp_nodelay(true);
    server.Get(R"(/api/v2/timeline/tag/.*)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "application/json; charset=utf-8");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string host = "127.0.0.1:" + std::to_string(port);

    PlokApi::PlokService service(std::string(""), host);
    auto timelines = service.Timelines();

    double a = Rate(1, [&] {
        auto timeline =
            Async::SyncWait(timelines->GetTagFeedTimelineAsync("cats", 1, 25, "newest_popular"));
        if (!timeline || timeline->Ploks->size() != 25) throw std::runtime_error("bad page");
    });

    CURL* easy = curl_easy_init();
    std::string body;
    const std::string url =
        "http://" + host + "/api/v2/timeline/tag/cats?page=1&per_page=25&order_by=newest_popular";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    simdjson::dom::parser parser;
    double b = Rate(1, [&] {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK) throw std::runtime_error("curl failed");
        simdjson::dom::element root;
        if (parser.parse(body).get(root)) throw std::runtime_error("bad page");
    });
    curl_easy_cleanup(easy);

    constexpr int inFlight = 64;
    double c = Rate(inFlight, [&] {
        std::vector<Async::Task<std::shared_ptr<PlokApi::Model::Timeline>>> tasks;
        tasks.reserve(inFlight);
        for (int i = 0; i < inFlight; ++i) {
            tasks.push_back(timelines->GetTagFeedTimelineAsync("cats", 1, 25, "newest_popular"));
        }
        for (auto& task : tasks) {
            if (!Async::SyncWait(task)) throw std::runtime_error("bad page");
        }
    });

    std::printf("page: %zu bytes, server: cpp-httplib on %s\n", page.size(), host.c_str());
    std::printf("(a) Timelines()->GetTagFeedTimelineAsync, sequential  %9.0f requests/s\n", a);
    std::printf("(b) bare libcurl easy handle + simdjson DOM parse     %9.0f requests/s\n", b);
    std::printf("(c) 64 requests in flight through one facade          %9.0f requests/s\n", c);
    std::printf("a/b = %.2f   c/a = %.2f\n", a / b, c / a);

    server.stop();
    serving.join();
    return 0;
}
