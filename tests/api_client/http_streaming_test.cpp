// The client's answers taken as they arrive: the head before the body, the body in pieces that
// never gather in the response, progress, a limit of the request's own, request headers, and a
// stop that ends a request wherever it stands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "api_client/errors.h"
#include "api_client/http_client.h"
#include "async/sync_wait.h"
#include "tests/support/hostile_server.h"
#include "tests/support/recording_server.h"

namespace {

using PlokApi::HttpClient;
using PlokApi::HttpReceiveOptions;
using PlokApi::HttpRequest;
using PlokApi::HttpResponse;
using PlokTest::HostileServer;
using PlokTest::RecordingServer;
using testing::StartsWith;
namespace Hostile = PlokTest::Hostile;

HttpRequest Get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Ends each line with CR LF and closes with an empty line, after which a body can be appended. A
// 200 with one header gives "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n".
std::string Head(const std::string& statusLine, const std::vector<std::string>& headers) {
    std::string head = statusLine + "\r\n";
    for (const std::string& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

// What a receiver saw, in order, on the client's thread.
struct Received {
    // Taken by each callback. The tests read the fields only once the request has ended.
    std::mutex mutex;
    std::vector<std::string> heads;  // "200 OK" per head
    std::string body;
    // Once set it stays set, so one piece that came too early is enough to fail the check.
    bool bodyBeforeHead = false;
    std::uint64_t lastReceived = 0;
    // Empty when the size of the body was not known in advance.
    std::optional<std::uint64_t> lastTotal;
    bool progressWentBack = false;

    // The callbacks hold a pointer to this object, so it must outlive the request that they are
    // given to.
    HttpReceiveOptions Options() {
        HttpReceiveOptions options;
        options.onHead = [this](const HttpResponse& head) {
            std::lock_guard lock(mutex);
            heads.push_back(std::to_string(head.status) + " " + head.reasonPhrase);
        };
        options.onBody = [this](std::string_view piece) {
            std::lock_guard lock(mutex);
            if (heads.empty()) bodyBeforeHead = true;
            // Copies the piece, since a view does not own its bytes.
            body.append(piece);
        };
        options.onProgress = [this](std::uint64_t received, std::optional<std::uint64_t> total) {
            std::lock_guard lock(mutex);
            // The same count twice is allowed; only a smaller one counts as going back.
            if (received < lastReceived) progressWentBack = true;
            lastReceived = received;
            lastTotal = total;
        };
        return options;
    }
};

// What a request came to: "200 OK", or the failure's kind and message.
std::string Outcome(HttpClient& client, HttpRequest request, HttpReceiveOptions options,
                    HttpResponse* response = nullptr) {
    try {
        // Both arguments are moved into the request. Any exception outside the PlokException
        // family passes through and fails the test that called.
        HttpResponse answer =
            Async::SyncWait(client.SendAsync(std::move(request), std::move(options)));
        std::string outcome = std::to_string(answer.status) + " " + answer.reasonPhrase;
        // Filled only on success, and only after the outcome's text has been taken from the
        // answer.
        if (response != nullptr) *response = std::move(answer);
        return outcome;
    } catch (const PlokApi::PlokException& failure) {
        return std::string(PlokApi::KindName(failure.Kind())) + ": " + failure.what();
    }
}

// Plays each case from a server with one scripted answer per connection and compares what the
// callbacks saw with what the response holds. A redirect that is followed must leave no trace in
// the callbacks; one that leads to a scheme the client does not follow is itself the final answer.
TEST(HttpStreaming, TheFinalAnswersHeadComesFirstAndItsBodyOnlyToTheReceiver) {
    const std::string clip(300000, 'v');
    // Much shorter than the clip, so a count of the compressed bytes could not pass for a count of
    // the decoded ones.
    const std::string gzipped = Hostile::Gzip(clip);
    struct Case {
        std::string name;
        std::vector<std::string> answers;  // one per connection, in order
        std::string head;
        std::string body;
        // Empty for a chunked body, which states no length, and for a gzipped one, whose
        // Content-Length counts compressed bytes while progress counts decoded ones.
        std::optional<std::uint64_t> total;
    };
    const std::vector<Case> cases = {
        {"a body with its length",
         {Head("HTTP/1.1 200 OK", {"Content-Length: 300000"}) + clip},
         "200 OK",
         clip,
         300000},
        {"a chunked body",
         {Head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) +
          "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
         "200 OK",
         "hello world",
         std::nullopt},
        {"a gzipped body: decoded, and its length is not the body's",
         {Head("HTTP/1.1 200 OK",
               {"Content-Encoding: gzip", "Content-Length: " + std::to_string(gzipped.size())}) +
          gzipped},
         "200 OK",
         clip,
         std::nullopt},
        {"an error status is an answer like another",
         {Head("HTTP/1.1 404 Not Found", {"Content-Length: 4"}) + "gone"},
         "404 Not Found",
         "gone",
         4},
        {"a redirect that is followed: only the last answer",
         {Head("HTTP/1.1 302 Found", {"Location: /there", "Content-Length: 10"}) + "moved here",
          Head("HTTP/1.1 200 OK", {"Content-Length: 5"}) + "there"},
         "200 OK",
         "there",
         5},
        {"a redirect that is not followed is the final answer, body and all",
         {Head("HTTP/1.1 302 Found", {"Location: ftp://127.0.0.1/x", "Content-Length: 10"}) +
          "moved here"},
         "302 Found",
         "moved here",
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlokTest::ConnectionScript> scripts;
        // A followed redirect takes a second connection, so its two answers become two scripts.
        for (const std::string& answer : c.answers) scripts.push_back(Hostile::Reply(answer));
        HostileServer server(scripts);
        HttpClient client;
        Received received;
        HttpResponse response;
        EXPECT_EQ(Outcome(client, Get(server.BaseUrl() + "/"), received.Options(), &response),
                  c.head);
        // Exactly one head, which also proves that the 302 before a followed redirect was not
        // reported.
        EXPECT_EQ(received.heads, std::vector<std::string>{c.head});
        EXPECT_FALSE(received.bodyBeforeHead);
        EXPECT_EQ(received.body.size(), c.body.size());
        // Compared as a truth value so that a failure does not print 300,000 characters; the sizes
        // above already give a hint.
        EXPECT_TRUE(received.body == c.body);
        EXPECT_TRUE(response.body.empty()) << "the body gathered in the response as well";
        // stoi stops at the space, so "404 Not Found" gives 404.
        EXPECT_EQ(response.status, std::stoi(c.head));
        EXPECT_FALSE(received.progressWentBack);
        EXPECT_EQ(received.lastReceived, c.body.size());
        EXPECT_EQ(received.lastTotal, c.total);
    }
}

TEST(HttpStreaming, ProgressAloneLeavesTheBodyInTheResponse) {
    HostileServer server(Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 5"}) + "hello"));
    HttpClient client;
    Received received;
    HttpReceiveOptions options;
    // Takes only the progress callback from the full set. Without onBody the client has nowhere
    // else to put the body, so it must gather in the response.
    options.onProgress = received.Options().onProgress;
    HttpResponse response;
    EXPECT_EQ(Outcome(client, Get(server.BaseUrl() + "/"), options, &response), "200 OK");
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(received.lastReceived, 5u);
    EXPECT_EQ(received.lastTotal, 5u);
}

// Pairs a client's options with a request's. The request's own limit takes precedence over the
// client's, and an exception thrown by a callback ends the request as a transport failure that
// carries the exception's message.
TEST(HttpStreaming, ARequestsOwnLimitOrAFailingReceiverEndsIt) {
    // 1388 is 5000 in hexadecimal, the size of the only chunk. The head states no length, so a
    // limit can be enforced only while the body arrives.
    const std::string answer = Head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) +
                               "1388\r\n" + std::string(5000, 'x') + "\r\n0\r\n\r\n";
    auto failing = [](const char* where) {
        HttpReceiveOptions options;
        options.onBody = [](std::string_view) {};
        if (std::string(where) == "head") {
            options.onHead = [](const HttpResponse&) { throw std::runtime_error("no room"); };
        } else {
            options.onBody = [](std::string_view) { throw std::runtime_error("disk full"); };
        }
        return options;
    };
    HttpReceiveOptions limited;
    limited.onBody = [](std::string_view) {};
    // Lower than the client's 2000, and the expected message names 1000, which shows which of the
    // two was applied.
    limited.maxBodyBytes = 1000;
    HttpReceiveOptions unlimited;
    // Zero lifts the limit for this request: the 5000 bytes pass although the client allows only
    // 2000.
    unlimited.maxBodyBytes = 0;
    PlokApi::HttpClientOptions tight;
    tight.maxBodyBytes = 2000;
    struct Case {
        std::string name;
        PlokApi::HttpClientOptions client;
        HttpReceiveOptions options;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"a limit below the body", tight, limited,
         "transport: The answer's body is larger than the limit of 1000 bytes"},
        {"no limit where the client has one", tight, unlimited, "200 OK"},
        {"a receiver of the head that throws", {}, failing("head"), "transport: no room"},
        {"a receiver of the body that throws", {}, failing("body"), "transport: disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(Hostile::Reply(answer));
        HttpClient client(c.client);
        EXPECT_EQ(Outcome(client, Get(server.BaseUrl() + "/"), c.options), c.outcome);
    }
}

// Stops a request before it is sent, while it waits for an answer, and during its body. The
// outcome must be the same each time, and the client must stay usable.
TEST(HttpStreaming, AStopEndsTheRequestWhereverItStands) {
    struct Case {
        std::string name;
        PlokTest::ConnectionScript script;
        bool stopFirst;  // else once the first byte of the body has arrived, or after a moment
        std::size_t requestsThatArrive;
    };
    const std::vector<Case> cases = {
        {"stopped before it went out", Hostile::Silent(), true, 0},
        {"stopped while the server says nothing", Hostile::Silent(), false, 1},
        {"stopped in the middle of a body",
         Hostile::TrickledBody(std::string(100, 'x'), std::chrono::milliseconds(100)), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.script);
        HttpClient client;
        std::stop_source stop;
        // Atomic because the receiver adds to it on the client's thread while the stopper reads it
        // on another.
        std::atomic<std::size_t> bytes{0};
        HttpReceiveOptions options;
        options.onBody = [&bytes](std::string_view piece) { bytes += piece.size(); };
        options.stopToken = stop.get_token();
        if (c.stopFirst) stop.request_stop();
        // The test thread is blocked in Outcome until the request ends, so the stop has to come
        // from a second thread.
        std::thread stopper([&] {
            if (c.stopFirst) return;
            // Waits at most 200 times 10 ms, about two seconds, for the server to record the
            // request or for a byte of the body. The pause after it gives a trickled body time to
            // begin.
            for (int i = 0; i < 200 && bytes == 0 && server.Requests().empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            stop.request_stop();
        });
        EXPECT_EQ(Outcome(client, Get(server.BaseUrl() + "/"), std::move(options)),
                  "cancelled: The operation was canceled.");
        // Must precede the end of the iteration, as the thread refers to its local variables.
        stopper.join();
        // The whole body is 100 bytes, so fewer show that it was cut off before its end.
        EXPECT_LT(bytes.load(), 100u);
        // A stop requested in advance must keep the request from reaching the server at all.
        EXPECT_EQ(server.Requests().size(), c.requestsThatArrive);
        // The client goes on with other requests.
        HostileServer other(Hostile::Answer("HTTP/1.1 200 OK", {"Content-Length: 2"}, "{}"));
        EXPECT_EQ(Outcome(client, Get(other.BaseUrl() + "/"), {}), "200 OK");
    }
}

// The two servers listen on different ports and are therefore different origins. A redirect within
// the first keeps both headers; one to the second keeps Range but drops Authorization.
TEST(HttpStreaming, RequestHeadersGoOutAndCredentialsStayWithTheirOrigin) {
    RecordingServer asked;
    RecordingServer other;
    auto redirectTo = [&](const std::string& location) {
        PlokTest::ScriptedAnswer answer;
        answer.status = 302;
        answer.headers = {{"Location", location}};
        answer.body = "";
        asked.Enqueue(answer);
    };
    HttpRequest request = Get(asked.BaseUrl() + "/start");
    request.headers = {{"Range", "bytes=0-"}, {"Authorization", "Bearer secret"}};
    HttpClient client;

    redirectTo(asked.BaseUrl() + "/same");
    // The request is passed as a copy, so it can be sent again below.
    EXPECT_EQ(Outcome(client, request, {}), "200 OK");
    ASSERT_EQ(asked.Requests().size(), 2u);
    // Covers the request before the redirect as well as the one after it.
    for (const auto& seen : asked.Requests()) {
        EXPECT_EQ(seen.HeaderValue("Range"), "bytes=0-") << seen.target;
        EXPECT_EQ(seen.HeaderValue("Authorization"), "Bearer secret") << seen.target;
    }

    redirectTo(other.BaseUrl() + "/elsewhere");
    EXPECT_EQ(Outcome(client, request, {}), "200 OK");
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].HeaderValue("Range"), "bytes=0-");
    EXPECT_EQ(other.Requests()[0].HeaderValue("Authorization"), std::nullopt);

    // A line break in a value would begin a header of its own, here "X-B", and a name may not
    // contain a space. Both are refused as invalid arguments.
    for (const PlokApi::HttpHeader& bad :
         {PlokApi::HttpHeader{"X-A", "1\r\nX-B: 2"}, PlokApi::HttpHeader{"X A", "1"}}) {
        HttpRequest broken = Get(asked.BaseUrl() + "/");
        broken.headers = {bad};
        // Only the beginning is compared, because the rest of the message may differ between a bad
        // name and a bad value.
        EXPECT_THAT(Outcome(client, broken, {}), StartsWith("invalid-argument: A header's"));
    }
}

}  // namespace
