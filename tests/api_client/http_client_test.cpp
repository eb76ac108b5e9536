/*
 * Drives the HTTP client over real local sockets and checks both ends of an exchange: what the
 * server recorded and what the caller got back. Tests about what goes out use the fixture, whose
 * RecordingServer plays queued answers and keeps the requests; tests about exact response bytes
 * give them to a RawTcpServer. Plain exchanges block in Send, while those about disposal,
 * concurrency and threads keep the task, or await it in a coroutine, to act in between. Their
 * order matters: an answer is queued before the request it serves, and WaitForRequests precedes a
 * release or a dispose. Resolution, encoding and charset rules are checked without a server.
 */
#include "api_client/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_client/detail/http_core.h"
#include "api_client/detail/json_decode.h"
#include "api_client/errors.h"
#include "async/executor.h"
#include "async/fire_and_forget.h"
#include "async/sync_wait.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/recording_server.h"

namespace {

using PlokApi::DisposedClientException;
using PlokApi::HttpClient;
using PlokApi::HttpRequest;
using PlokApi::HttpResponse;
using PlokApi::TransportException;
using PlokTest::RawTcpServer;
using PlokTest::RecordedRequest;
using PlokTest::RecordingServer;
using PlokTest::ScriptedAnswer;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

// Sets the URL alone and leaves the method at its default, which the recorded request lines below
// show to be GET.
HttpRequest Get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Blocks the calling thread until the request ends. A failure comes out of SyncWait as an
// exception, so EXPECT_THROW can wrap a call to Send directly.
HttpResponse Send(HttpClient& client, HttpRequest request) {
    return Async::SyncWait(client.SendAsync(std::move(request)));
}

// Keeps the order in which the server recorded the headers, so a comparison covers both the set of
// names and their order.
std::vector<std::string> HeaderNames(const RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& header : request.headers) names.push_back(header.name);
    return names;
}

// A client whose base address is the API base of the recording server.
class HttpClientTest : public testing::Test {
protected:
    // The base must end in a slash: by the rules of resolution a relative reference replaces
    // whatever follows the last slash, so "ploks/5" against ".../api/v2" would lose the "v2".
    HttpClientTest() : client(std::make_shared<HttpClient>()) {
        client->SetBaseAddress(server.BaseUrl() + "/api/v2/");
    }

    // Declared before the client so that it is destroyed after it: the client never outlives the
    // server it may still be connected to.
    RecordingServer server;
    // Shared so that tests can destroy the client early, or hand the last reference to a
    // coroutine.
    std::shared_ptr<HttpClient> client;
};

// An optional without a value means that the header must be absent, which differs from a header
// whose value is empty.
struct RequestCase {
    std::string name;
    HttpRequest request;
    std::string requestLine;
    std::vector<std::string> headerNames;  // as the server sorts them
    std::optional<std::string> contentType;
    std::optional<std::string> contentLength;
};

// Sends the cases through one client and compares the request as the server saw it. A POST without
// a body still states a length of 0, while a DELETE without one states no length at all. A
// reference that starts with a slash replaces the whole path of the base, so "/elsewhere" loses
// "/api/v2/".
TEST_F(HttpClientTest, SendsExactlyTheRequestLineBodyAndContentTypeGiven) {
    // The lengths count bytes as sent, without decoding: "a=1&b=%2B" is 3 + 1 + 5 = 9. The POST
    // with a body but no content type matters because libcurl adds a form content type of its own
    // to a POST unless told otherwise.
    const std::vector<RequestCase> cases = {
        {"GET",
         {"GET", "timeline/hot?page=3", std::nullopt, std::nullopt},
         "GET /api/v2/timeline/hot?page=3 HTTP/1.1",
         {"Accept", "Accept-Encoding", "Host", "User-Agent"},
         std::nullopt,
         std::nullopt},
        {"POST form",
         {"POST", "ploks/5", "a=1&b=%2B", "application/x-www-form-urlencoded"},
         "POST /api/v2/ploks/5 HTTP/1.1",
         {"Accept", "Accept-Encoding", "Content-Length", "Content-Type", "Host", "User-Agent"},
         "application/x-www-form-urlencoded",
         "9"},
        {"POST body without content type",
         {"POST", "ploks/5", "{\"x\":1}", std::nullopt},
         "POST /api/v2/ploks/5 HTTP/1.1",
         {"Accept", "Accept-Encoding", "Content-Length", "Host", "User-Agent"},
         std::nullopt,
         "7"},
        {"POST empty body",
         {"POST", "reploks?channel=1", "", "application/json"},
         "POST /api/v2/reploks?channel=1 HTTP/1.1",
         {"Accept", "Accept-Encoding", "Content-Length", "Content-Type", "Host", "User-Agent"},
         "application/json",
         "0"},
        {"POST without body",
         {"POST", "reploks", std::nullopt, std::nullopt},
         "POST /api/v2/reploks HTTP/1.1",
         {"Accept", "Accept-Encoding", "Content-Length", "Host", "User-Agent"},
         std::nullopt,
         "0"},
        {"DELETE",
         {"DELETE", "ploks/5?access_token=", std::nullopt, std::nullopt},
         "DELETE /api/v2/ploks/5?access_token= HTTP/1.1",
         {"Accept", "Accept-Encoding", "Host", "User-Agent"},
         std::nullopt,
         std::nullopt},
        {"DELETE with body",
         {"DELETE", "ploks/5", "[1]", "application/json"},
         "DELETE /api/v2/ploks/5 HTTP/1.1",
         {"Accept", "Accept-Encoding", "Content-Length", "Content-Type", "Host", "User-Agent"},
         "application/json",
         "3"},
        {"PUT",
         {"PUT", "/elsewhere", "x", "text/plain; charset=utf-8"},
         "PUT /elsewhere HTTP/1.1",
         {"Accept", "Accept-Encoding", "Content-Length", "Content-Type", "Host", "User-Agent"},
         "text/plain; charset=utf-8",
         "1"},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by the cases and its count keeps growing, so each case measures
        // from where the last one ended.
        const size_t before = server.RequestCount();
        HttpResponse response = Send(*client, c.request);
        EXPECT_EQ(response.status, 200);
        // Fatal on purpose: without a new request, back() below would read the previous case's
        // record, or an empty list.
        ASSERT_EQ(server.RequestCount(), before + 1);
        RecordedRequest seen = server.Requests().back();
        EXPECT_EQ(seen.RequestLine(), c.requestLine);
        // An absent body and an empty one look the same here, since neither puts a byte on the
        // wire.
        EXPECT_EQ(seen.body, c.request.body.value_or(""));
        // The whole list is compared, so a header added on the client's or libcurl's own
        // initiative fails the case just as a missing one does.
        EXPECT_THAT(HeaderNames(seen), ElementsAreArray(c.headerNames));
        EXPECT_EQ(seen.HeaderValue("Content-Type"), c.contentType);
        EXPECT_EQ(seen.HeaderValue("Content-Length"), c.contentLength);
        EXPECT_EQ(seen.HeaderValue("Host"), server.HostPort());
    }
}

// libcurl may announce a large upload with "Expect: 100-continue" and wait for the server's
// consent before it sends the body. The 3 MiB sent here are large enough to bring that out if it
// were not turned off.
TEST_F(HttpClientTest, LargeBodiesTravelWholeWithoutExpectContinue) {
    const std::string upload(3 << 20, 'u');
    ScriptedAnswer answer;
    // 5 << 20 is 5,242,880 bytes, far more than one read from a socket delivers, so the response
    // has to be put together from many pieces.
    answer.body = std::string(5 << 20, 'd');
    answer.contentType = "application/octet-stream";
    server.Enqueue(answer);

    HttpResponse response = Send(*client, {"POST", "upload", upload, "application/octet-stream"});

    EXPECT_EQ(response.body, answer.body);
    RecordedRequest seen = server.Requests().at(0);
    EXPECT_EQ(seen.body, upload);
    EXPECT_EQ(seen.HeaderValue("Expect"), std::nullopt);
}

struct ResolveCase {
    std::string base;
    std::string reference;
    std::string expected;
};

// Joins each reference to its base without sending anything. With the API base, "../x" steps out
// of "v2" and gives "/api/x", while "//other:2/p" keeps only the scheme. With the RFC base, "?y"
// keeps the path up to "d;p" and replaces the query, and surplus ".." segments stop at the root.
TEST(HttpClientResolveTest, ResolvesReferencesByRfc3986) {
    const std::string api = "http://h:1/api/v2/";
    const std::string rfc = "http://a/b/c/d;p?q";  // the base of RFC 3986's own examples
    const std::vector<ResolveCase> cases = {
        {api, "timeline/tag/cats?page=1", "http://h:1/api/v2/timeline/tag/cats?page=1"},
        {api, "", "http://h:1/api/v2/"},
        {api, "?page=1&per_page=20", "http://h:1/api/v2/?page=1&per_page=20"},
        {api, "/x", "http://h:1/x"},
        {api, "../x", "http://h:1/api/x"},
        {api, "timeline/hot?page=3", "http://h:1/api/v2/timeline/hot?page=3"},
        // Encoded text passes untouched: no decoding, re-encoding or reordering.
        {api, "tag/a%2Fb%20c?q=%C3%A9&x=a+b&a=1",
         "http://h:1/api/v2/tag/a%2Fb%20c?q=%C3%A9&x=a+b&a=1"},
        {api, "https://other.example:8443/p?x=%2f", "https://other.example:8443/p?x=%2f"},
        {api, "//other:2/p", "http://other:2/p"},
        {"", "http://h:1/abs?x=1", "http://h:1/abs?x=1"},
        {rfc, "g", "http://a/b/c/g"},
        {rfc, "?y", "http://a/b/c/d;p?y"},
        {rfc, "g?y#s", "http://a/b/c/g?y#s"},
        {rfc, "", "http://a/b/c/d;p?q"},
        {rfc, "#s", "http://a/b/c/d;p?q#s"},
        {rfc, "../../../g", "http://a/g"},
        {rfc, "g;x=1/../y", "http://a/b/c/y"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.base + " + \"" + c.reference + "\"");
        // A fresh client for each case, so that no base carries over. The case with an empty base
        // shows that an absolute reference needs none.
        HttpClient client;
        client.SetBaseAddress(c.base);
        EXPECT_EQ(client.Resolve(c.reference), c.expected);
    }
}

// The same error takes two routes: Resolve throws it at once, while SendAsync returns a task and
// the error appears when that task is awaited.
TEST(HttpClientResolveTest, RelativeReferenceWithoutBaseFailsThroughTheTask) {
    HttpClient client;
    EXPECT_THROW(client.Resolve("timeline/hot"), TransportException);
    // Stands outside any EXPECT_THROW, so an exception thrown by SendAsync itself would fail the
    // test.
    Async::Task<HttpResponse> task = client.SendAsync(Get("timeline/hot"));
    EXPECT_THROW(Async::SyncWait(task), TransportException);
}

// In these cases the two encodings differ only in the space, "%20" against "+". A literal plus
// becomes "%2B" in both, which is what lets a form decoder tell it from a space.
TEST(HttpClientEncodeTest, EncodesByRfc3986) {
    struct Case {
        std::string text;
        std::string percent;
        std::string form;
    };
    // Encoding is not idempotent: the percent sign is itself encoded, so "%20" becomes "%2520" and
    // text must be encoded exactly once. The last entry gives its length of 3 because a plain C
    // string would end at the zero byte.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
        {" ", "%20", "+"},
        {"/", "%2F", "%2F"},
        {"?", "%3F", "%3F"},
        {"#", "%23", "%23"},
        {"&", "%26", "%26"},
        {"=", "%3D", "%3D"},
        {"+", "%2B", "%2B"},
        {"%", "%25", "%25"},
        {"%20", "%2520", "%2520"},
        {"[1,2]", "%5B1%2C2%5D", "%5B1%2C2%5D"},
        {"é", "%C3%A9", "%C3%A9"},
        {"a b+c", "a%20b%2Bc", "a+b%2Bc"},
        {std::string("a\0b", 3), "a%00b", "a%00b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PlokApi::PercentEncode(c.text), c.percent);
        EXPECT_EQ(PlokApi::FormEncode(c.text), c.form);
    }
}

// Queues a redirect and then a 404, so that one call makes two requests. The response must
// describe the second answer alone, and an error status must come back as a response, not as an
// exception.
TEST_F(HttpClientTest, GivesStatusReasonPhraseHeadersAndBodyOfTheFinalAnswer) {
    ScriptedAnswer redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/api/v2/final"}};
    redirect.body = "";
    server.Enqueue(redirect);
    ScriptedAnswer notFound;
    notFound.status = 404;
    notFound.headers = {{"X-Final", "yes"}};
    notFound.body = "{\"error\":1}";
    server.Enqueue(notFound);

    HttpResponse response = Send(*client, Get("start"));

    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reasonPhrase, "Not Found");
    EXPECT_EQ(response.body, "{\"error\":1}");
    // Header names are matched without regard to case, in both directions: lower case against
    // "X-Final" here, upper case against the content type below.
    EXPECT_EQ(response.Header("x-final"), "yes");
    EXPECT_EQ(response.Header("CONTENT-TYPE"), "application/json");
    // The redirect's headers must not be mixed into those of the final answer.
    EXPECT_EQ(response.Header("Location"), std::nullopt);
    std::vector<RecordedRequest> seen = server.Requests();
    // Fatal, because seen[1] below would be out of range if the redirect had not been followed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].RequestLine(), "GET /api/v2/final HTTP/1.1");
}

// Uses raw bytes because the exact order, spelling and padding of the headers matter. The spaces
// around a value are trimmed, and two headers whose names differ only in case both stay in the
// list.
TEST(HttpClientRawTest, KeepsACustomReasonPhraseAndHeadersInArrivalOrder) {
    RawTcpServer server(
        "HTTP/1.1 599 Weird Thing\r\n"
        "X-B: first\r\n"
        "X-A:   padded value  \r\n"
        "x-b: second\r\n"
        "Content-Length: 2\r\n"
        "\r\n"
        "ok");
    HttpClient client;

    HttpResponse response = Send(client, Get(server.BaseUrl() + "/x"));

    EXPECT_EQ(response.status, 599);
    EXPECT_EQ(response.reasonPhrase, "Weird Thing");
    EXPECT_EQ(response.body, "ok");
    std::vector<std::string> lines;
    for (const auto& header : response.headers) lines.push_back(header.name + "=" + header.value);
    EXPECT_THAT(lines,
                ElementsAre("X-B=first", "X-A=padded value", "x-b=second", "Content-Length=2"));
    // With "X-B" and "x-b" both present, a lookup gives the one that arrived first.
    EXPECT_EQ(response.Header("X-b"), "first");
    EXPECT_THAT(server.Requests().at(0), HasSubstr("GET /x HTTP/1.1\r\n"));
}

// Checks each case through both BodyText and TakeBodyText. Without a charset the bytes pass
// through unchanged, a UTF-8 byte order mark is dropped, and other charsets are converted to
// UTF-8: the single byte 80 in windows-1252 is the euro sign, three bytes in UTF-8.
TEST(HttpResponseTest, ReadsTheBodyInTheCharsetItsContentTypeNames) {
    struct Case {
        std::optional<std::string> contentType;
        std::string body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"application/json", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"application/json; charset=UTF-8", "\xEF\xBB\xBF{}", "{}"},
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"text/plain;format=flowed; Charset=\"iso-8859-1\"", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        {"text/plain; charset=windows-1252", "\x80", "\xE2\x82\xAC"},
        {"text/plain; charset=UTF-16LE", std::string("h\0i\0", 4), "hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType.value_or("(none)"));
        HttpResponse response;
        if (c.contentType) response.headers.push_back({"Content-Type", *c.contentType});
        response.body = c.body;
        // BodyText has to come first: it leaves the response as it was, while TakeBodyText is
        // given it to consume.
        EXPECT_EQ(response.BodyText(), c.text);
        EXPECT_EQ(PlokApi::detail::TakeBodyText(std::move(response)), c.text);
    }

    // The failures are a charset that nobody knows and a byte that the named charset does not
    // have, since US-ASCII ends at 7F. Both must throw; neither may return the bytes as they are.
    HttpResponse unknown;
    unknown.headers.push_back({"content-type", "text/plain; charset=x-no-such-charset"});
    unknown.body = "x";
    EXPECT_THROW(unknown.BodyText(), TransportException);
    HttpResponse invalid;
    invalid.headers.push_back({"Content-Type", "text/plain; charset=us-ascii"});
    invalid.body = "\xFF";
    EXPECT_THROW(invalid.BodyText(), TransportException);
    // Repeats both failures through the consuming variant, last because the responses are moved
    // from.
    EXPECT_THROW(PlokApi::detail::TakeBodyText(std::move(unknown)), TransportException);
    EXPECT_THROW(PlokApi::detail::TakeBodyText(std::move(invalid)), TransportException);
}

// The JSON reader works on a received body in place when the body has room after it.
TEST(HttpClientRawTest, BodiesArriveWithRoomForTheReaderWhateverTheirFraming) {
    const std::string json(100000, ' ');
    // Writes a chunk's size the way chunked encoding wants it, in hexadecimal without a prefix:
    // 100000 becomes "186a0".
    auto hex = [](std::size_t n) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%zx", n);
        return std::string(buffer);
    };
    // The body's end is marked in turn by a length, by a zero chunk and by the closing of the
    // connection. Only the first tells the client the size in advance; the last entry repeats it
    // with a body of two bytes.
    const std::string answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(json.size()) + "\r\n" + json +
            "\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + json,
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
    };
    for (const std::string& answer : answers) {
        RawTcpServer server(answer);
        HttpClient client;
        HttpResponse response = Send(client, Get(server.BaseUrl() + "/"));
        // Taken before the response is moved away, to show that the text lost nothing.
        const std::size_t size = response.body.size();
        std::string text = PlokApi::detail::TakeBodyText(std::move(response));
        EXPECT_EQ(text.size(), size);
        // The spare capacity behind the text is the room that the reader needs.
        EXPECT_GE(text.capacity() - text.size(), PlokApi::Json::detail::kReadPadding) << size;
    }
}

// A length the answer does not keep is no reason to set aside that much memory.
TEST(HttpClientRawTest, AnAbsurdContentLengthFailsAsATransportFailure) {
    // Announces a length of fifteen digits and sends five bytes. EXPECT_THROW accepts the named
    // type only, so an allocation failure that escaped as such would fail the test.
    RawTcpServer server("HTTP/1.1 200 OK\r\nContent-Length: 999999999999999\r\n\r\nshort");
    HttpClient client;
    EXPECT_THROW(Send(client, Get(server.BaseUrl() + "/")), TransportException);
}

// The body stays as received, while BodyText converts it. The é is one byte in ISO-8859-1, which
// makes the announced 12 bytes, and two in UTF-8, so the text has 13.
TEST(HttpClientRawTest, ConvertsAnIso88591BodyToUtf8) {
    RawTcpServer server(
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: application/json; charset=ISO-8859-1\r\n"
        "Content-Length: 12\r\n"
        "\r\n"
        "{\"t\":\"caf\xE9\"}");
    HttpClient client;

    HttpResponse response = Send(client, Get(server.BaseUrl() + "/"));

    EXPECT_EQ(response.body, "{\"t\":\"caf\xE9\"}");
    EXPECT_EQ(response.BodyText(), "{\"t\":\"caf\xC3\xA9\"}");
}

// Each way an exchange can break must end in the same exception type, with a message that is not
// empty. One client runs all the cases, so a failure that damaged it would show in the next.
TEST(HttpClientRawTest, BrokenExchangesFailWithTransportException) {
    int closedPort = 0;
    {
        // Takes a port that was just in use and gives it up at the end of the block, so that
        // nothing should be listening there when the client connects.
        RawTcpServer gone("");
        closedPort = gone.Port();
    }
    RawTcpServer dropping("");
    RawTcpServer truncating("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    RawTcpServer garbage("this is no HTTP\r\n\r\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/"},
        {"connection dropped unanswered", dropping.BaseUrl() + "/"},
        {"body cut short", truncating.BaseUrl() + "/"},
        {"no HTTP answer", garbage.BaseUrl() + "/"},
        {"scheme not allowed", "file:///etc/passwd"},
    };
    HttpClient client;
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        // Created outside the try block, so the failure has to come from awaiting the task.
        Async::Task<HttpResponse> task = client.SendAsync(Get(url));
        try {
            Async::SyncWait(task);
            // Reached only when SyncWait returns normally.
            ADD_FAILURE() << "no failure";
        } catch (const TransportException& failure) {
            EXPECT_EQ(failure.Kind(), PlokApi::ErrorKind::Transport);
            EXPECT_STRNE(failure.what(), "");
        }
    }
    // A failed exchange leaves the client usable.
    RecordingServer server;
    EXPECT_EQ(Send(client, Get(server.BaseUrl() + "/ok")).status, 200);
}

// The loop never ends by itself, so the redirect is made the default answer. The first request
// plus five followed redirects make 6 requests, and the sixth 302 is returned as it stands,
// without an exception.
TEST_F(HttpClientTest, FollowsAtMostFiveRedirectsAndGivesTheLastAsTheAnswer) {
    ScriptedAnswer loop;
    loop.status = 302;
    loop.headers = {{"Location", "/api/v2/loop"}};
    loop.body = "";
    server.SetDefaultAnswer(loop);

    HttpResponse response = Send(*client, Get("loop"));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.reasonPhrase, "Found");
    EXPECT_EQ(server.RequestCount(), 6u);
}

// Nothing releases the held answer, so only the client's limit of one second can end the wait. It
// needs a client of its own because the options are given at construction.
TEST_F(HttpClientTest, AnAnswerThatStallsIsAborted) {
    PlokApi::HttpClientOptions options;
    options.stallTime = std::chrono::seconds(1);
    HttpClient impatient(options);
    ScriptedAnswer held;
    held.hold = true;
    server.Enqueue(held);

    EXPECT_THROW(Send(impatient, Get(server.BaseUrl() + "/stalled")), TransportException);
}

TEST_F(HttpClientTest, AnObserverSeesEveryFinalAnswerButNoTransportFailure) {
    // The observer may be called on another thread, so the list is guarded both where it is
    // written and where it is read.
    std::mutex mutex;
    std::vector<std::string> seen;
    client->ObserveAnswers([&](const HttpResponse& r) {
        std::lock_guard lock(mutex);
        seen.push_back(std::to_string(r.status) + " " + r.reasonPhrase);
    });
    server.Enqueue(PlokTest::Answer(200, "{}"));
    server.Enqueue(PlokTest::Answer(503, "{}"));
    EXPECT_EQ(Send(*client, Get("a")).status, 200);
    EXPECT_EQ(Send(*client, Get("b")).status, 503);
    // An exchange without an answer gives the observer nothing to see, so this leaves no entry in
    // the list.
    EXPECT_THROW(Send(*client, Get("http://127.0.0.1:1/")), TransportException);
    // An empty function ends the observation, so the answer to "c" is not recorded. It also
    // matters for lifetime: the fixture's client outlives the local mutex and list that the
    // observer refers to.
    client->ObserveAnswers({});
    Send(*client, Get("c"));
    std::lock_guard lock(mutex);
    EXPECT_THAT(seen, ElementsAre("200 OK", "503 Service Unavailable"));
}

// After Dispose, SendAsync still returns a task, and the refusal is found by awaiting it. A second
// Dispose changes nothing, and no request reaches the server.
TEST_F(HttpClientTest, DisposeFailsLaterRequestsThroughTheTask) {
    client->Dispose();
    EXPECT_TRUE(client->IsDisposed());

    // An optional, because a task declared inside EXPECT_NO_THROW would not be visible to the next
    // line.
    std::optional<Async::Task<HttpResponse>> task;
    EXPECT_NO_THROW(task.emplace(client->SendAsync(Get("timeline/hot"))));
    EXPECT_THROW(Async::SyncWait(*task), DisposedClientException);

    client->Dispose();
    EXPECT_TRUE(client->IsDisposed());
    EXPECT_THROW(Send(*client, Get("timeline/hot")), DisposedClientException);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(HttpClientTest, DisposeFailsARequestInFlight) {
    ScriptedAnswer held;
    held.hold = true;
    server.Enqueue(held);
    Async::Task<HttpResponse> task = client->SendAsync(Get("slow"));
    // Makes sure that the request is on its way. Without this, Dispose could come before it was
    // sent, which is a different case.
    ASSERT_TRUE(server.WaitForRequests(1));

    client->Dispose();

    EXPECT_THROW(Async::SyncWait(task), DisposedClientException);
}

// The fixture holds the only reference, so reset destroys the client while its task is still
// outstanding. The task must then end with an exception and must not wait for ever.
TEST_F(HttpClientTest, DestructionFailsARequestInFlight) {
    ScriptedAnswer held;
    held.hold = true;
    server.Enqueue(held);
    Async::Task<HttpResponse> task = client->SendAsync(Get("slow"));
    ASSERT_TRUE(server.WaitForRequests(1));

    client.reset();

    EXPECT_THROW(Async::SyncWait(task), DisposedClientException);
}

// Each request is finished before the next begins, so its connection is free again and all ten can
// use the same one.
TEST_F(HttpClientTest, SequentialRequestsShareOneConnection) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Send(*client, Get("item/" + std::to_string(i))).status, 200);
    }
    EXPECT_EQ(server.RequestCount(), 10u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(HttpClientTest, ConcurrentRequestsAllCompleteAndTheirConnectionsAreReused) {
    constexpr int kConcurrent = 20;
    ScriptedAnswer held;
    held.hold = true;
    // One held answer per request, so that no connection becomes free while the others are being
    // opened.
    for (int i = 0; i < kConcurrent; ++i) server.Enqueue(held);

    std::vector<Async::Task<HttpResponse>> tasks;
    for (int i = 0; i < kConcurrent; ++i) {
        tasks.push_back(client->SendAsync(Get("item/" + std::to_string(i))));
    }
    // All of them reach the server while none has been answered: they are truly concurrent.
    ASSERT_TRUE(server.WaitForRequests(kConcurrent));
    server.ReleaseHeld();
    for (auto& task : tasks) EXPECT_EQ(Async::SyncWait(task).status, 200);

    std::set<std::string> targets;
    for (const RecordedRequest& request : server.Requests()) targets.insert(request.target);
    // Twenty distinct targets show that no request was lost in favour of another sent twice.
    EXPECT_EQ(targets.size(), static_cast<size_t>(kConcurrent));
    const size_t opened = server.ConnectionCount();
    // Every connection is busy with an unanswered request, so each request needs one of its own.
    EXPECT_EQ(opened, static_cast<size_t>(kConcurrent));

    // With the connections idle again, further requests must take one of them and leave the count
    // unchanged.
    for (int i = 0; i < 10; ++i) Send(*client, Get("again"));
    EXPECT_EQ(server.ConnectionCount(), opened);
}

TEST_F(HttpClientTest, ContinuationOnTheIoThreadMayDisposeAndDropTheLastReference) {
    ScriptedAnswer held;
    held.hold = true;
    server.Enqueue(held);
    // Tells whether the client has been destroyed without keeping it alive.
    std::weak_ptr<HttpClient> watch = client;

    struct Outcome {
        std::thread::id thread;
        bool secondDisposed = false;
    };
    std::promise<Outcome> done;
    // The owner is taken by value, so it lives in the coroutine's frame across the awaits. The
    // promise is taken by reference and has to outlive the coroutine, which the wait for the
    // result ensures.
    auto step = [](std::shared_ptr<HttpClient> owner,
                   std::promise<Outcome>& reply) -> Async::FireAndForget {
        Outcome outcome;
        co_await owner->SendAsync(Get("first"));
        outcome.thread = std::this_thread::get_id();
        owner->Dispose();
        try {
            co_await owner->SendAsync(Get("second"));
        } catch (const DisposedClientException&) {
            outcome.secondDisposed = true;
        }
        // Must come before set_value: once the promise is fulfilled the test thread checks at once
        // that the client has gone.
        owner.reset();  // the last reference: the client is destroyed right here
        reply.set_value(outcome);
    };
    std::future<Outcome> result = done.get_future();
    // Moving leaves the fixture's pointer empty, so the coroutine holds the only reference.
    step(std::move(client), done);
    ASSERT_TRUE(server.WaitForRequests(1));
    // Released only now, when step has returned with its coroutine suspended, so the rest of it
    // cannot run on the test thread.
    server.ReleaseHeld();

    Outcome outcome = result.get();
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    EXPECT_TRUE(outcome.secondDisposed);
    EXPECT_TRUE(watch.expired());
    // The second request was refused without being sent.
    EXPECT_EQ(server.RequestCount(), 1u);
}

// What follows a request awaited without an executor runs on a completion thread: a continuation
// that blocks holds up neither the client's I/O nor its other requests.
TEST_F(HttpClientTest, AContinuationThatBlocksDoesNotHoldUpOtherRequests) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> resumed;
    auto blocker = [](HttpClient& on, std::shared_future<void> go,
                      std::promise<void>& started) -> Async::FireAndForget {
        co_await on.SendAsync(Get("first"));
        started.set_value();
        // Blocks the thread that resumed the coroutine until the test has seen the second request
        // complete.
        go.wait();
    };
    blocker(*client, released, resumed);
    // The time limit turns a hang into a failure. Only after this is the first continuation known
    // to be running and about to block.
    ASSERT_EQ(resumed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    std::promise<int> second;
    auto other = [](HttpClient& on, std::promise<int>& answered) -> Async::FireAndForget {
        HttpResponse response = co_await on.SendAsync(Get("second"));
        answered.set_value(response.status);
    };
    other(*client, second);
    std::future<int> status = second.get_future();
    // Not fatal, so that the blocked continuation is released below even when the second answer is
    // late.
    EXPECT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    release.set_value();
    EXPECT_EQ(status.get(), 200);
}

// A caller that only waits for its request is where the rest of it runs: no hand-over to a third
// thread, and the records are made on the thread that will drop them.
TEST_F(HttpClientTest, ARequestAwaitedBySyncWaitGoesOnOnTheWaitingThread) {
    std::thread::id where;
    auto step = [](HttpClient& on, std::thread::id& ranOn) -> Async::Task<int> {
        HttpResponse response = co_await on.SendAsync(Get("x"));
        ranOn = std::this_thread::get_id();
        co_return response.status;
    };
    // Repeated because the thread that resumes depends on timing, and a single lucky round would
    // prove little.
    for (int i = 0; i < 20; ++i) {
        ScriptedAnswer slow = PlokTest::Answer(200, "{}");
        slow.delay = std::chrono::milliseconds(20);  // the caller is waiting by then
        server.Enqueue(slow);
        Async::Task<int> task = step(*client, where);
        EXPECT_EQ(Async::SyncWait(task), 200);
        EXPECT_EQ(where, std::this_thread::get_id()) << i;
    }
}

// A ManualExecutor runs its work only when told to, so the test can look at the moment between the
// answer's arrival and the resumption.
TEST_F(HttpClientTest, AwaitingWithAnExecutorResumesOnlyThroughIt) {
    Async::ManualExecutor executor;
    std::atomic<bool> resumed{false};
    std::thread::id where;
    auto step = [](HttpClient& on, std::atomic<bool>& ok,
                   std::thread::id& ranOn) -> Async::FireAndForget {
        HttpResponse response = co_await on.SendAsync(Get("x"));
        ranOn = std::this_thread::get_id();
        ok = response.status == 200;
    };
    {
        // The executor is current only while step runs up to its await. The resumption must still
        // go through it after this block has ended.
        Async::ScopedCurrentExecutor current(&executor);
        step(*client, resumed, where);
    }

    ASSERT_TRUE(executor.WaitForWork(std::chrono::seconds(20)));
    // The work has been queued but not run: the answer alone must not resume the coroutine.
    EXPECT_FALSE(resumed);
    EXPECT_EQ(executor.RunPending(), 1u);
    EXPECT_TRUE(resumed);
    // RunPending was called here, so the continuation ran on this thread.
    EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
