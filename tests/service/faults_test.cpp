/*
 * Checks that faults set on the service spoil the answers they should and leave the others alone.
 * A fault has a route prefix, a kind, a status, a delay and a count; a matching request uses up
 * one of its count, and the service answers normally once it is spent. Faults are set either
 * directly with AddFault or over HTTP through the control routes, which exist just when the
 * service is started with them. The request log, shared by both ways, shows what each request was
 * answered with.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "service_test_support.h"

namespace PlokSample::testing {
namespace {

using namespace std::chrono_literals;

class FaultsTest : public ControlledServiceTest {
protected:
    // Returns the raw bytes of the answer, headers included, since an HTTP client would report a
    // broken answer as an error instead of showing it. "Connection: close" makes the server end
    // the connection, which marks the end of an answer whose length cannot be relied on.
    std::string Get(const std::string& target) {
        return RawExchange(
            service->Port(),
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }

    // Skips the four bytes of the blank line that ends the headers; without one, as after a
    // dropped connection, the body is empty.
    static std::string Body(const std::string& raw) {
        auto end = raw.find("\r\n\r\n");
        return end == std::string::npos ? "" : raw.substr(end + 4);
    }

    // The length the header claims, which may differ from what arrived, or -1 without the header.
    // 16 is the length of "Content-Length: ", and stol stops at the line end.
    static long ContentLength(const std::string& raw) {
        auto at = raw.find("Content-Length: ");
        return at == std::string::npos ? -1 : std::stol(raw.substr(at + 16));
    }

    static constexpr const char* kHot = "/api/v2/timeline/hot?page=1&per_page=3";
};

TEST_F(FaultsTest, EachKindBreaksTheAnswerItsOwnWay) {
    const std::string normal = Get(kHot);
    ASSERT_TRUE(normal.starts_with("HTTP/1.1 200 OK\r\n"));
    const std::string normalBody = Body(normal);
    ASSERT_EQ(ContentLength(normal), static_cast<long>(normalBody.size()));

    // No count is given, so the fault is spent by one request; each fault below therefore meets
    // exactly the next Get.
    service->AddFault({"/api/v2/timeline/", FaultKind::Status, 503});
    std::string raw = Get(kHot);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << raw;
    EXPECT_EQ(Json::parse(Body(raw))["error"], "injected_fault");

    service->AddFault({"/api/v2/timeline/", FaultKind::Delay, 200, 50ms});
    // A delay changes when the answer comes, not what it says; the time itself is not measured.
    EXPECT_EQ(Body(Get(kHot)), normalBody);

    service->AddFault({"/api/v2/timeline/", FaultKind::TruncatedBody});
    raw = Get(kHot);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
    // The header still promises the full length while half of the body arrives, which is how a
    // client can notice the cut.
    EXPECT_EQ(ContentLength(raw), static_cast<long>(normalBody.size()));
    EXPECT_EQ(Body(raw), normalBody.substr(0, normalBody.size() / 2));

    service->AddFault({"/api/v2/timeline/", FaultKind::MalformedBody});
    raw = Get(kHot);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(raw.find("Content-Type: application/json"), std::string::npos);
    EXPECT_FALSE(Body(raw).empty());
    // With exceptions turned off, parse returns a discarded value for text that is not JSON.
    EXPECT_TRUE(Json::parse(Body(raw), nullptr, false).is_discarded());

    service->AddFault({"/api/v2/timeline/", FaultKind::EmptyBody});
    raw = Get(kHot);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(ContentLength(raw), 0);
    EXPECT_EQ(Body(raw), "");

    service->AddFault({"/api/v2/timeline/", FaultKind::DropConnection});
    // Not even a status line is sent.
    EXPECT_EQ(Get(kHot), "");

    EXPECT_EQ(Body(Get(kHot)), normalBody);

    std::vector<int> statuses;
    for (const auto& entry : service->Requests()) {
        statuses.push_back(entry.status);
    }
    // One entry for each Get above, in order. The faults that spoil just the body keep their 200,
    // and the dropped connection is logged as 0 because no status went out.
    EXPECT_EQ(statuses, (std::vector<int>{200, 503, 200, 200, 200, 200, 0, 200}));
}

TEST_F(FaultsTest, ATruncatedMediaFileStopsShortOfItsLength) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "video");
    std::string bytes(5000, 'v');
    FILE* f = std::fopen((dir.Path() / "video/sky-5.mp4").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // The fixture's service does not know this directory, so the test starts one of its own.
    SampleServiceOptions options;
    options.mediaDir = dir.Path();
    SampleService media(options);
    media.Start();
    media.AddFault({"/media/", FaultKind::TruncatedBody});
    std::string raw =
        RawExchange(media.Port(), "GET /media/video/sky-5.mp4 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(ContentLength(raw), 5000);
    // Half of 5000 bytes: the cut works on files as it does on JSON pages.
    EXPECT_EQ(Body(raw), std::string(2500, 'v'));
}

TEST_F(FaultsTest, CountAndPrefixDecideWhichRequestsFail) {
    // The first request fits both faults, and the one added first takes it, leaving the catch-all
    // for the clip page. The fourth request uses up the second 429, so the fifth finds no fault
    // left.
    service->AddFault({"/api/v2/search", FaultKind::Status, 429, 0ms, 2});
    service->AddFault({"", FaultKind::Status, 500, 0ms, 1});
    auto status = [&](const char* target) { return client->Get(target)->status; };
    EXPECT_EQ(status("/api/v2/search?q=cats&page=1&per_page=1&order_by="), 429);
    EXPECT_EQ(status("/api/v2/ploks/1001"), 500);  // the catch-all, once
    EXPECT_EQ(status("/api/v2/ploks/1001"), 200);
    EXPECT_EQ(status("/api/v2/search/ploks?q=cats&page=1&per_page=1&order_by="), 429);
    EXPECT_EQ(status("/api/v2/search?q=cats&page=1&per_page=1&order_by="), 200);

    service->AddFault({"/api/v2/", FaultKind::Status, 503, 0ms, 5});
    // The fault was still good for five failures; clearing has to drop it unspent.
    service->ClearFaults();
    EXPECT_EQ(status("/api/v2/ploks/1001"), 200);
}

TEST_F(FaultsTest, ControlRouteSetsFaultsFromOutside) {
    auto post = [&](const std::string& body, const char* type = "application/json") {
        return client->Post("/_control/faults", body, type);
    };
    // A list adds several faults in one request, in its order: the first serves two requests
    // before the second, with the same route, gets its turn.
    auto res = post(R"([{"route":"/api/v2/ploks/","kind":"status","status":418,"count":2},
                        {"route":"/api/v2/ploks/","kind":"drop_connection"}])");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body)["faults"], 2);
    EXPECT_EQ(client->Get("/api/v2/ploks/1001")->status, 418);
    EXPECT_EQ(client->Get("/api/v2/ploks/1001")->status, 418);
    // A dropped connection gives no response at all, so the result is false.
    EXPECT_FALSE(client->Get("/api/v2/ploks/1001"));
    EXPECT_EQ(NewClient()->Get("/api/v2/ploks/1001")->status, 200);

    struct Case {
        std::string body;
        const char* type;
        int status;
    };
    // 4294967696 is 2^32 + 400, so cut to 32 bits it would pass as status 400; the huge count
    // would turn into -1. 60001 is one millisecond over the limit.
    const Case refused[] = {
        {R"({"kind":"status"})", "text/plain", 415},
        {"not json", "application/json", 400},
        {R"({"kind":"explode"})", "application/json", 400},
        {R"({"kind":"status","status":42})", "application/json", 400},
        {R"({"kind":"delay","delay_ms":"soon"})", "application/json", 400},
        // An answer held for ever would hold its connection for ever: a minute at most.
        {R"({"kind":"delay","delay_ms":60001})", "application/json", 400},
        {R"({"kind":"delay","delay_ms":2000000000})", "application/json", 400},
        {R"({"kind":"delay","delay_ms":-1})", "application/json", 400},
        // Numbers that a plain conversion to int would wrap or leave undefined.
        {R"({"kind":"status","status":4294967696})", "application/json", 400},
        {R"({"kind":"status","status":1e300})", "application/json", 400},
        {R"({"kind":"status","count":18446744073709551615})", "application/json", 400},
        {R"({"kind":7})", "application/json", 400},
        {R"({"route":["/api"]})", "application/json", 400},
        {R"({"kind":"status","count":0})", "application/json", 400},
        {R"([1])", "application/json", 400},
    };
    for (const auto& c : refused) {
        res = post(c.body, c.type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.body;
    }
    EXPECT_EQ(client->Get("/api/v2/ploks/1001")->status, 200) << "a refused fault is not added";
    // No request in this test has this route, so the accepted delay never holds one up.
    res = post(R"({"route":"/nothing/","kind":"delay","delay_ms":60000})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "a minute is allowed";

    // Matches any ordinary route, so the 200 after the DELETE shows that the fault is gone.
    post(R"({"kind":"status","status":500,"count":3})");
    res = client->Delete("/_control/faults");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(client->Get("/api/v2/ploks/1001")->status, 200);

    // Faults never touch the control routes, so a test can always clear them.
    post(R"({"kind":"drop_connection","count":10})");
    Json log = Json::parse(client->Get("/_control/requests")->body);
    ASSERT_TRUE(log.is_array());
    // The oldest entry comes first, and control requests are logged like others.
    EXPECT_EQ(log[0], Json::parse(R"({"method":"POST","target":"/_control/faults","status":200})"));
    EXPECT_EQ(client->Delete("/_control/requests")->status, 200);
    EXPECT_EQ(client->Delete("/_control/faults")->status, 200);
    // A request is logged after its handler has run: the DELETE that empties the log is its first
    // new entry, and this GET is not yet in the list it returns.
    EXPECT_EQ(Json::parse(client->Get("/_control/requests")->body).size(), 2u);  // the two DELETEs
}

TEST_F(FaultsTest, ControlRouteRefusesForeignHostNames) {
    // A page on another site that rebinds its name to 127.0.0.1 still sends its own Host.
    auto res = client->Post("/_control/faults", {{"Host", "attacker.example:80"}},
                            R"({"kind":"status"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // Without a route the fault would have hit this very request, so 200 shows that it was refused
    // before being added.
    EXPECT_EQ(client->Get("/api/v2/ploks/1001")->status, 200);
}

// Any process on the machine could reach them, so they exist only when asked for: without the
// option each is an unknown route, and nothing that it would have done is done.
TEST(ControlRoutesTest, AbsentUnlessAskedFor) {
    SampleService service;
    service.Start();
    httplib::Client client("127.0.0.1", service.Port());
    // Had it been accepted, this would drop the later requests, and the checks for an answer would
    // fail.
    const std::string drop = R"({"kind":"drop_connection","count":100})";
    auto post = client.Post("/_control/faults", drop, "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404);
    auto list = client.Get("/_control/requests");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 404);
    for (const char* path : {"/_control/faults", "/_control/requests"}) {
        auto res = client.Delete(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    auto page = client.Get("/api/v2/ploks/1001");
    ASSERT_TRUE(page) << "no fault was added";
    EXPECT_EQ(page->status, 200);
    // The POST, the GET of the log, two DELETEs and the clip page; a working DELETE would have
    // left fewer.
    EXPECT_EQ(service.Requests().size(), 5u) << "and the log was not cleared";
}

TEST_F(FaultsTest, StopCutsADelayShort) {
    // Without the cut, Stop() would wait an hour for the delayed answer and the test would hang.
    std::promise<void> caught;
    Fault delay{"", FaultKind::Delay, 200, std::chrono::hours(1)};
    // Called when a request has taken the fault. Waiting for it makes sure that Stop() meets an
    // answer already being held, not a request still on its way.
    delay.onTaken = [&caught] { caught.set_value(); };
    service->AddFault(std::move(delay));
    int status = 0;
    // Runs in a thread of its own because Get blocks until the answer comes. It writes status,
    // which is read after join() so that the two threads never touch it at once.
    std::thread waiting([&] {
        if (auto res = NewClient()->Get("/api/v2/ploks/1001")) status = res->status;
    });
    caught.get_future().wait();
    service->Stop();
    waiting.join();
    // The held-back answer goes out at once.
    EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace PlokSample::testing
