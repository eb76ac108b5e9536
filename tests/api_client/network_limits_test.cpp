// The HTTP client against servers that misbehave: every answer bounded in size and time, every
// redirect checked, TLS verified, and no answer that ends the program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api_client/errors.h"
#include "api_client/http_client.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "tests/support/hostile_server.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace {

using PlokApi::HttpClient;
using PlokApi::HttpClientOptions;
using PlokApi::HttpRequest;
using PlokApi::HttpResponse;
using PlokTest::ConnectionScript;
using PlokTest::HostileServer;
using PlokTest::RecordingServer;
using PlokTest::ScriptedAnswer;
using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;
namespace Hostile = PlokTest::Hostile;

// What a request came to, as one line: "200 OK", or the failure's kind and message. `asText`
// reads the body as text too, as every endpoint does.
std::string Outcome(HttpClient& client, HttpRequest request, bool asText = false) {
    // Only PlokException is turned into a line of text; an exception of another type leaves this
    // function and fails the calling test, so the cases also check which type the client throws.
    try {
        HttpResponse response = Async::SyncWait(client.SendAsync(std::move(request)));
        // The converted text is thrown away. The call matters for the failure it can raise: a body
        // that passed the size limit as bytes can still be refused during conversion to UTF-8, and
        // that failure lands in the catch below.
        if (asText) response.BodyText();
        // The space is added even when the phrase is empty, so a status with no phrase reads "599
        // " with a trailing space, and the expected strings have to contain it.
        return std::to_string(response.status) + " " + response.reasonPhrase;
    } catch (const PlokApi::PlokException& failure) {
        return std::string(PlokApi::KindName(failure.Kind())) + ": " + failure.what();
    }
}

// The two empty members are the body and its content type.
HttpRequest Get(std::string url) {
    return HttpRequest{"GET", std::move(url), std::nullopt, std::nullopt};
}

// The headers go out exactly as given and nothing is computed from a body, so a case can announce
// a length that does not match what follows. The closing blank line ends the head; callers append
// the body bytes directly after it.
std::string Head(const std::string& statusLine, const std::vector<std::string>& headers) {
    std::string head = statusLine + "\r\n";
    for (const std::string& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

// Limits small enough that a test passes them quickly.
HttpClientOptions Tight() {
    // The expected messages quote these values as "1500 ms" and "1 MiB" (1 << 20 = 1048576 bytes),
    // and several bodies are sized around them. Changing a limit means changing those strings and
    // sizes too.
    HttpClientOptions options;
    options.deadline = std::chrono::milliseconds(1500);
    options.maxBodyBytes = std::size_t{1} << 20;
    return options;
}

// Because the outcome is compared as a prefix, a bare "transport: " accepts any message of that
// kind, while a longer text also pins the wording.
struct HostileCase {
    std::string name;
    ConnectionScript script;
    std::string outcome;  // the start of Outcome()
};

TEST(NetworkLimits, EveryHostileAnswerEndsInATransportFailureThatNamesWhatWentWrong) {
    // 64 MiB of zeros compress to far less than 1 MiB, so the announced Content-Length is within
    // the limit. The case can only fail as expected if the limit counts decoded bytes, not the
    // bytes received.
    const std::string bomb = Hostile::Gzip(std::string(std::size_t{64} << 20, '\0'));
    // The sizes are chosen so that one limit is hit at a time. In the charset case 700000 bytes
    // pass the 1048576 limit, but 0x80 in windows-1252 is the euro sign, three bytes in UTF-8, so
    // the text would take 2100000. The length 1048577 is one byte too many and is refused although
    // no body follows it.
    const std::vector<HostileCase> cases = {
        {"an endless chunked body", Hostile::EndlessChunkedBody(),
         "transport: The answer's body is larger than the limit of 1 MiB"},
        {"endless trailers", Hostile::EndlessTrailers("{}\n"),
         "transport: The answer's trailers are larger than the limit of 64 KiB"},
        {"endless trailers after an empty body", Hostile::EndlessTrailers(""),
         "transport: The answer's trailers are larger than the limit of 64 KiB"},
        {"endless headers",
         [](PlokTest::HostileConnection& connection) {
             // The status line is sent once, and a failed send means the client has already gone.
             if (!connection.Send("HTTP/1.1 200 OK\r\n")) return;
             std::string block;
             // Each line is 7 + 56 + 2 = 65 bytes, so a block holds 66560 bytes of well-formed
             // headers. The blank line that would end the head never comes.
             for (int i = 0; i < 1024; ++i) block += "X-Pad: " + std::string(56, 'x') + "\r\n";
             // The loop has no end of its own: it stops when Send reports failure, so this script
             // finishes only because the client gives up and closes the connection.
             while (connection.Send(block)) {
             }
         },
         "transport: "},
        {"one endless trailer line", Hostile::EndlessTrailers("{}\n", /*oneLine=*/true),
         "transport: "},
        {"a body within the limit that its charset makes larger",
         Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Type: text/plain; charset=windows-1252",
                                                 "Content-Length: 700000"}) +
                        std::string(700000, '\x80')),
         "transport: The answer's body is larger than the limit of 1 MiB once converted from "
         "windows-1252 to UTF-8"},
        {"an endless body without a length", Hostile::EndlessBody(),
         "transport: The answer's body is larger than the limit of 1 MiB"},
        {"a gzip bomb",
         Hostile::Reply(
             Head("HTTP/1.1 200 OK",
                  {"Content-Encoding: gzip", "Content-Length: " + std::to_string(bomb.size())}) +
             bomb),
         "transport: The answer's body is larger than the limit of 1 MiB"},
        {"a length past the limit",
         Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 1048577"})),
         "transport: The answer's body is larger than the limit of 1 MiB"},
        {"a body trickled slower than the deadline",
         Hostile::TrickledBody(std::string(100, 'x'), std::chrono::milliseconds(200)),
         "transport: The request did not complete within its deadline of 1500 ms"},
        {"a server that never answers", Hostile::Silent(),
         "transport: The request did not complete within its deadline of 1500 ms"},
        {"a length no count holds",
         Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 99999999999999999999"}) + "abc"),
         "transport: The answer's Content-Length is not a length: \"99999999999999999999\""},
        {"a length that is no number",
         Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 12abc"}) + "abc"),
         "transport: The answer's Content-Length is not a length: \"12abc\""},
        {"a negative length", Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: -1"})),
         "transport: Weird server reply: Invalid Content-Length"},
        {"a list of unequal lengths",
         Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 3, 5"}) + "abcde"),
         "transport: The answer's Content-Length is not a length: \"3, 5\""},
        {"two conflicting lengths",
         Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 3", "Content-Length: 5"}) +
                        "abcde"),
         "transport: The answer has conflicting Content-Length headers (3 and 5)"},
        {"a body shorter than its length",
         Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 100"}) + "abc"),
         "transport: Transferred a partial file"},
        {"no HTTP at all", Hostile::Reply("SSH-2.0-OpenSSH_9.2\r\n"), "transport: "},
        {"the connection dropped unanswered", Hostile::Reply(""), "transport: "},
    };
    // Server and client are made anew for each case, so no connection left half-read by one answer
    // can affect the next.
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.script);
        HttpClient client(Tight());
        const auto started = std::chrono::steady_clock::now();
        // The body is read as text here because the charset case fails only at that step; the
        // other cases fail in the request itself or would pass through the conversion unchanged.
        EXPECT_THAT(Outcome(client, Get(server.BaseUrl() + "/"), /*asText=*/true),
                    StartsWith(c.outcome));
        // Bounds a hang only: every case ends at its limit, well inside this.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

// What a server says reaches a terminal or a log only through failure messages, and there its
// control characters are spelled out; the answer itself keeps them.
TEST(NetworkLimits, TheServersTextInAFailureIsPrintable) {
    // The answer is the raw bytes on the wire; the message is the whole of what(), without the
    // kind that Outcome would put in front.
    struct Case {
        std::string name;
        std::string answer;
        std::string message;
    };
    // The doubled backslashes in the expected messages stand for literal characters: the single
    // byte 0x1B in the answer must come out as the four characters \x1B.
    const std::vector<Case> cases = {
        {"a reason phrase that clears the screen",
         Head("HTTP/1.1 404 Not\x1B[2JFound", {"Content-Length: 0"}), "404 (Not\\x1B[2JFound)"},
        {"a length that sets the window title",
         Head("HTTP/1.1 200 OK", {"Content-Length: 12\x1B]0;owned\x07"}),
         "The answer's Content-Length is not a length: \"12\\x1B]0;owned\\x07\""},
        {"a charset with a colour in it",
         Head("HTTP/1.1 200 OK",
              {"Content-Type: application/json; charset=x\x1B[31m", "Content-Length: 2"}) +
             "{}",
         "The character set 'x\\x1B[31m' is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(Hostile::Reply(c.answer));
        PlokApi::PlokService service(std::string(""), server.BaseUrl());
        try {
            // The answers go through a service call rather than a bare HttpClient, so the message
            // checked is the one a caller of the library gets, including the "404 (phrase)" form
            // that the service builds from a status.
            Async::SyncWait(service.Reploks()->MakeReplokAsync(5, 6));
            // This records a failure without throwing, so the catch below cannot mistake it for
            // the expected one.
            ADD_FAILURE() << "no failure";
        } catch (const PlokApi::PlokException& failure) {
            EXPECT_EQ(failure.what(), c.message);
            // Only an answer that failed by its status has a phrase to look at; for the length and
            // charset cases the cast gives null. The exception's own phrase keeps the raw 0x1B
            // byte while what() shows it spelled out.
            if (auto* status = dynamic_cast<const PlokApi::HttpStatusException*>(&failure)) {
                EXPECT_EQ(status->ReasonPhrase(), "Not\x1B[2JFound");
            }
        }
    }
}

TEST(NetworkLimits, PrintableTextSpellsOutWhatATerminalWouldObey) {
    // Well-formed UTF-8 passes unchanged, except control characters. C2 9B is valid but encodes
    // U+009B, a control that terminals can read as the start of a sequence, so both bytes are
    // spelled out; C2 A0, just past that range, stays. Stray, truncated, overlong and surrogate
    // bytes are spelled out one by one. A backslash is doubled, so that text containing a literal
    // \x1B cannot be confused with an escaped byte. The nul case gives its length because a plain
    // literal would stop at the zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Not Found", "Not Found"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
        {"a\x1B[2Jb\r\n\t", "a\\x1B[2Jb\\x0D\\x0A\\x09"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"del\x7F", "del\\x7F"},
        {"csi\xC2\x9B"
         "31m",
         "csi\\xC2\\x9B31m"},
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
        {"bad\xFF\xC3", "bad\\xFF\\xC3"},
        {"overlong\xC0\x9B", "overlong\\xC0\\x9B"},
        {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& [text, printable] : cases) EXPECT_EQ(PlokApi::PrintableText(text), printable);
}

TEST(NetworkLimits, AnswersWithinTheLimitsArriveWhole) {
    // The page is 100012 bytes and mostly spaces, so its compressed form differs greatly in
    // length. Content-Length below gives the compressed size, and the client must not cut or
    // reject the longer decoded body because of it.
    const std::string page = "{\"ploks\":[" + std::string(100000, ' ') + "]}";
    const std::string gzipped = Hostile::Gzip(page);
    struct Case {
        std::string name;
        std::string answer;
        std::string outcome;
        std::string body;
    };
    // These sit right beside the refused answers above: 1048576 bytes pass where 1048577 do not,
    // so the limit is inclusive, and "2, 2" passes where "3, 5" does not. A missing or empty
    // phrase is filled with the standard one for the status, a phrase that was sent is kept, and
    // 599 has no standard phrase, so it stays empty.
    const std::vector<Case> cases = {
        {"a gzipped body, decoded",
         Head("HTTP/1.1 200 OK",
              {"Content-Encoding: gzip", "Content-Length: " + std::to_string(gzipped.size())}) +
             gzipped,
         "200 OK", page},
        {"a body exactly at the limit",
         Head("HTTP/1.1 200 OK", {"Content-Length: 1048576"}) + std::string(1 << 20, 'x'), "200 OK",
         std::string(1 << 20, 'x')},
        {"a repeated equal length", Head("HTTP/1.1 200 OK", {"Content-Length: 2, 2"}) + "{}",
         "200 OK", "{}"},
        {"the same length twice",
         Head("HTTP/1.1 200 OK", {"Content-Length: 2", "content-length: 2"}) + "{}", "200 OK",
         "{}"},
        {"no reason phrase", Head("HTTP/1.1 404", {"Content-Length: 0"}), "404 Not Found", ""},
        {"an empty reason phrase", Head("HTTP/1.1 503 ", {"Content-Length: 0"}),
         "503 Service Unavailable", ""},
        {"a phrase of its own", Head("HTTP/1.1 404 Nope", {"Content-Length: 0"}), "404 Nope", ""},
        {"a status without a standard phrase", Head("HTTP/1.1 599", {"Content-Length: 0"}), "599 ",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(Hostile::Reply(c.answer));
        HttpClient client(Tight());
        EXPECT_EQ(Outcome(client, Get(server.BaseUrl() + "/")), c.outcome);
        // Outcome drops the body, so the same answer is fetched a second time, with the same
        // client but from a server of its own, to compare the bytes.
        HostileServer again(Hostile::Reply(c.answer));
        EXPECT_EQ(Async::SyncWait(client.SendAsync(Get(again.BaseUrl() + "/"))).body, c.body);
    }
}

TEST(NetworkLimits, AHeadAnswerMayAnnounceAnyLength) {
    // 5000000000 is over the 1 MiB limit and also over what 32 bits hold (4294967295). A HEAD
    // answer has no body, so the length is only information and must neither be refused nor waited
    // for.
    HostileServer server(Hostile::Reply(Head("HTTP/1.1 200 OK", {"Content-Length: 5000000000"})));
    HttpClient client(Tight());
    EXPECT_EQ(Outcome(client, {"HEAD", server.BaseUrl() + "/", std::nullopt, std::nullopt}),
              "200 OK");
}

TEST(NetworkLimits, NoLimitMeansNone) {
    HttpClientOptions options;
    // Zero switches a limit off. Taken literally, either zero would fail this request: the
    // three-byte body is larger than 0 bytes, and its trickled delivery takes longer than 0 ms.
    options.deadline = std::chrono::milliseconds(0);
    options.maxBodyBytes = 0;
    HostileServer server(
        Hostile::TrickledBody(std::string(3, 'x'), std::chrono::milliseconds(300)));
    HttpClient client(options);
    EXPECT_EQ(Outcome(client, Get(server.BaseUrl() + "/")), "200 OK");
}

TEST(NetworkLimits, RequestsOfferCompressionAndNameTheLibrary) {
    RecordingServer server;
    // Default options are used, so these headers are what a caller gets without configuring
    // anything.
    HttpClient client;
    Async::SyncWait(client.SendAsync(Get(server.BaseUrl() + "/")));
    // at() throws when nothing was recorded, which fails the test instead of reading past the end.
    PlokTest::RecordedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.HeaderValue("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(request.HeaderValue("User-Agent"), "PlokApi/" + std::string(PLOK_TEST_VERSION));
}

// Two origins: the one asked and another one. A redirect goes from the first to the second, or
// within the first.
class Redirects : public testing::Test {
protected:
    // Where the first server sends the request, by the status given.
    void RedirectTo(int status, const std::string& location) {
        // A queued answer is used for one request. Requests beyond the queue get the server's
        // ordinary 200 answer, which is how a redirect within the origin can land on the same
        // server and succeed.
        ScriptedAnswer answer;
        answer.status = status;
        answer.headers = {{"Location", location}};
        answer.body = "";
        asked.Enqueue(answer);
    }

    // Each test gets its own pair of servers, but the cases looped over inside one test share
    // them, so recorded requests pile up from case to case.
    RecordingServer asked;
    RecordingServer other;
};

// The request is stored without its URL, since the servers' addresses are known only once the test
// runs. What arrived is written as method, space, body, so a GET without a body reads "GET " with
// the trailing space.
struct RedirectCase {
    std::string name;
    HttpRequest request;
    int status;
    bool toOtherOrigin;
    // What arrives at the redirect's target: "" when the redirect is not followed.
    std::string followedAs;
    std::string outcome;
};

TEST_F(Redirects, AreFollowedOnlyWhereNoBodyGoesToAnotherOrigin) {
    // The content type is set only along with a body, which lets the loop check later that a
    // request turned into a GET has lost both.
    auto request = [](std::string method, std::optional<std::string> body) {
        std::optional<std::string> type;
        if (body) type = "application/x-www-form-urlencoded";
        return HttpRequest{std::move(method), "", std::move(body), std::move(type)};
    };
    // The deciding question is whether a body would travel. 307 and 308 keep method and body, so
    // they are followed within the origin but not to another one. A POST answered with 302 or 303
    // becomes a GET without its body and may cross. A PUT answered with 301 is not rewritten that
    // way, so it stops. A redirect that is not followed is returned as the answer itself, not
    // raised as a failure.
    const std::vector<RedirectCase> cases = {
        {"GET within the origin", request("GET", std::nullopt), 302, false, "GET ", "200 OK"},
        {"GET to another origin", request("GET", std::nullopt), 301, true, "GET ", "200 OK"},
        {"GET 307 to another origin", request("GET", std::nullopt), 307, true, "GET ", "200 OK"},
        {"a body 307 within the origin", request("POST", "secret=1"), 307, false, "POST secret=1",
         "200 OK"},
        {"a body 308 within the origin", request("PUT", "x"), 308, false, "PUT x", "200 OK"},
        {"a body 307 to another origin", request("POST", "secret=1"), 307, true, "",
         "307 Temporary Redirect"},
        {"a body 308 to another origin", request("POST", "secret=1"), 308, true, "",
         "308 Permanent Redirect"},
        {"a PUT body 301 to another origin", request("PUT", "x"), 301, true, "",
         "301 Moved Permanently"},
        {"a POST 302 becomes a GET without its body", request("POST", "secret=1"), 302, true,
         "GET ", "200 OK"},
        {"a POST 303 becomes a GET without its body", request("POST", "secret=1"), 303, true,
         "GET ", "200 OK"},
        {"a DELETE 303 becomes a GET", request("DELETE", std::nullopt), 303, true, "GET ",
         "200 OK"},
    };
    // Each case is copied because its URL is filled in below and the table is const.
    for (RedirectCase c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer& target = c.toOtherOrigin ? other : asked;
        // The count is taken before the request because the target's record still holds the
        // requests of earlier cases.
        const std::size_t before = target.RequestCount();
        RedirectTo(c.status, target.BaseUrl() + "/landing");
        c.request.url = asked.BaseUrl() + "/start";
        HttpClient client;
        EXPECT_EQ(Outcome(client, c.request), c.outcome);
        std::vector<PlokTest::RecordedRequest> seen = target.Requests();
        // Within the origin the target also recorded the /start request, so one is taken off. In
        // the first case before is 0 and two requests are seen, giving 2 - 0 - 1 = 1; across
        // origins only the landing request is counted.
        const std::size_t landed = seen.size() - before - (c.toOtherOrigin ? 0 : 1);
        if (c.followedAs.empty()) {
            EXPECT_EQ(landed, 0u);
            continue;
        }
        // This has to stop the test on a mismatch, since back() below needs at least one recorded
        // request.
        ASSERT_EQ(landed, 1u);
        const PlokTest::RecordedRequest& last = seen.back();
        EXPECT_EQ(last.target, "/landing");
        EXPECT_EQ(last.method + " " + last.body, c.followedAs);
        // A Content-Type left on a request that lost its body would describe nothing; nullopt
        // means the header was not sent at all, as opposed to sent empty.
        if (last.method == "GET") {
            EXPECT_EQ(last.HeaderValue("Content-Type"), std::nullopt);
        }
    }
}

TEST_F(Redirects, ThatAreNotFollowedAreTheFinalAnswer) {
    // A Location the client will not or cannot follow is no error at this level: the caller gets
    // the 302 itself, with its phrase.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"another scheme", "file:///etc/passwd"},
        {"no URL", "http://"},
    };
    for (const auto& [name, location] : cases) {
        SCOPED_TRACE(name);
        RedirectTo(302, location);
        HttpClient client;
        EXPECT_EQ(Outcome(client, Get(asked.BaseUrl() + "/start")), "302 Found");
    }
    // Built by hand because RedirectTo adds a Location header every time, and this case needs a
    // 302 with none.
    ScriptedAnswer withoutLocation;
    withoutLocation.status = 302;
    withoutLocation.body = "";
    asked.Enqueue(withoutLocation);
    HttpClient client;
    EXPECT_EQ(Outcome(client, Get(asked.BaseUrl() + "/start")), "302 Found");
}

TEST_F(Redirects, NotFollowedFailAStrictOperationAndGiveALenientOneNoRecord) {
    // One service serves both halves, so the second call also shows that it still works after the
    // first one failed.
    PlokApi::PlokService service(std::string(""), asked.HostPort());
    RedirectTo(307, other.BaseUrl() + "/x");
    try {
        // HttpClient returns an unfollowed redirect as a plain answer; it is the operation that
        // turns the status into an exception. The catch names HttpStatusException, so a transport
        // failure would escape it and fail the test.
        Async::SyncWait(service.Reploks()->MakeReplokAsync(5, 6));
        ADD_FAILURE() << "no failure";
    } catch (const PlokApi::HttpStatusException& failure) {
        EXPECT_STREQ(failure.what(), "307 (Temporary Redirect)");
    }
    RedirectTo(302, "ftp://elsewhere/");
    // The same kind of answer gives this operation a null result instead of an exception, so its
    // callers have to check for null.
    EXPECT_EQ(Async::SyncWait(service.Timelines()->GetTagFeedTimelineAsync("cats", 1, 20)),
              nullptr);
    // Checked after both calls: neither request may have reached the second origin, whatever the
    // operations reported.
    EXPECT_EQ(other.RequestCount(), 0u);
}

// A TLS server whose certificate only the test's own CA vouches for.
class Tls : public testing::Test {
protected:
    Tls() : pki(PlokTest::TestPki::Make(temp.Path())) {}

    // Keeps the tight limits and adds only the CA file, so a test that compares the two clients
    // differs in trust alone.
    HttpClientOptions Trusting() const {
        HttpClientOptions options = Tight();
        options.caFile = pki.caFile.string();
        return options;
    }

    // The order of these members matters. They are initialised in this order, and both the folder
    // and the key material are made from temp's path, so temp has to come first; it is also
    // destroyed last.
    PlokTest::TempDir temp;
    const std::filesystem::path folder = temp.Path();
    PlokTest::TestPki pki;
};

TEST_F(Tls, AnUntrustedCertificateFailsAndTheCaFileMakesItTrusted) {
    HostileServer server(Hostile::Answer("HTTP/1.1 200 OK", {"Content-Length: 2"}, "{}"),
                         pki.server);
    // The certificate has to be valid for an IP address as well as for a host name, so both forms
    // are tried against the same server.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        HttpClient untrusting(Tight());
        // Only the word "certificate" is required beyond the kind, which leaves the rest of the
        // TLS wording open.
        EXPECT_THAT(Outcome(untrusting, Get(server.BaseUrl(host) + "/")),
                    AllOf(StartsWith("transport: "), HasSubstr("certificate")));
        HttpClient trusting(Trusting());
        EXPECT_EQ(Outcome(trusting, Get(server.BaseUrl(host) + "/")), "200 OK");
    }
}

TEST_F(Tls, ACaFileThatCannotBeUsedFailsEveryRequestSaying) {
    const std::filesystem::path notPem = folder / "not.pem";
    PlokTest::TestPki::Make(folder / "other");
    // The file exists and can be read, but it holds a key and no certificate. That separates this
    // case from the missing file, which has a message of its own.
    std::filesystem::copy_file(pki.keyFile, notPem);
    struct Case {
        std::string file;
        std::string outcome;
    } cases[] = {
        {(folder / "missing.pem").string(),
         "transport: Cannot read the CA file \"" + (folder / "missing.pem").string() + "\""},
        {notPem.string(),
         "transport: The CA file \"" + notPem.string() + "\" holds no PEM certificate"},
    };
    // The server presents a valid certificate and a good answer, so the CA file is the only thing
    // that can make these requests fail.
    HostileServer server(Hostile::Answer("HTTP/1.1 200 OK", {"Content-Length: 2"}, "{}"),
                         pki.server);
    for (const Case& c : cases) {
        HttpClientOptions options = Tight();
        options.caFile = c.file;
        // The constructor runs outside Outcome's try block, so it must accept an unusable CA file
        // without throwing; the failure belongs to each request.
        HttpClient client(options);
        EXPECT_THAT(Outcome(client, Get(server.BaseUrl() + "/")), StartsWith(c.outcome));
    }
}

TEST_F(Tls, AnHttpsAnswerNeverRedirectsToPlainHttp) {
    RecordingServer plain;
    // A GET without a body would normally be followed to another origin, so here the step from
    // https to http is what stops it. The query carries a token that would otherwise cross the
    // network in the clear.
    HostileServer server(Hostile::Redirect(302, plain.BaseUrl() + "/?access_token=secret"),
                         pki.server);
    HttpClient client(Trusting());
    EXPECT_EQ(Outcome(client, Get(server.BaseUrl() + "/?access_token=secret")), "302 Moved");
    // The status alone would not prove that nothing was sent; the plain server's empty record
    // does.
    EXPECT_EQ(plain.RequestCount(), 0u);
}

// Each answer closes its connection, so every request makes a new one. The client's handles keep
// the sessions their connections made: a second round of three at once resumes all three.
TEST_F(Tls, NewConnectionsResumeTheSessionsOfEarlierOnes) {
    HostileServer server(Hostile::Answer("HTTP/1.1 200 OK", {"Content-Length: 2"}, "{}"),
                         pki.server);
    HttpClient client(Trusting());
    for (int round = 0; round < 2; ++round) {
        std::vector<Async::Task<HttpResponse>> tasks;
        // All three requests are created before the first is waited for. Waiting inside this loop
        // would run them one after another, and a single kept session could then serve the whole
        // round.
        for (int i = 0; i < 3; ++i) tasks.push_back(client.SendAsync(Get(server.BaseUrl() + "/")));
        for (auto& task : tasks) EXPECT_EQ(Async::SyncWait(task).status, 200);
    }
    std::vector<bool> resumed = server.ResumedSessions();
    // Two rounds of three requests make six connections. The size is asserted before the vector is
    // indexed.
    ASSERT_EQ(resumed.size(), 6u);
    // Only the very first connection is sure to have no session to resume. Connections 1 and 2 are
    // left unchecked, and 3 to 5, the second round, must all resume.
    EXPECT_FALSE(resumed[0]);
    for (std::size_t i = 3; i < resumed.size(); ++i) EXPECT_TRUE(resumed[i]) << "connection " << i;
    // Six connections for six requests shows that the resumption took place on new connections,
    // not by reusing open ones.
    EXPECT_EQ(client.ConnectionsOpened(), 6u);
}

TEST_F(Tls, HttpTwoAnswersGetTheStandardReasonPhrase) {
    // The test needs a real HTTP/2 server from outside the project and is skipped, not failed, on
    // a machine without it.
    if (!std::filesystem::exists("/usr/sbin/nghttpd")) GTEST_SKIP() << "nghttpd is not installed";
    const std::filesystem::path root = folder / "htdocs";
    std::filesystem::create_directories(root);
    { std::ofstream(root / "page.json") << "{}"; }
    // The port is chosen first because it goes both on the server's command line and into the URL.
    const int port = PlokTest::FreeLoopbackPort();
    PlokTest::ChildProcess nghttpd({"/usr/sbin/nghttpd", "--address=127.0.0.1",
                                    "--htdocs=" + root.string(), std::to_string(port),
                                    pki.keyFile.string(), pki.certificateFile.string()});
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    // The child process needs time to start listening, so no request may be made before this
    // succeeds; otherwise a refused connection would look like a client failure.
    ASSERT_TRUE(PlokTest::WaitForPort(port, std::chrono::seconds(20)));

    HttpClient client(Trusting());
    // HTTP/2 sends a status number and no phrase, so both phrases here have to be supplied by the
    // client.
    EXPECT_EQ(Outcome(client, Get(base + "/page.json")), "200 OK");
    EXPECT_EQ(Outcome(client, Get(base + "/missing.json")), "404 Not Found");
    PlokApi::PlokService service(std::string(""), base, Trusting());
    try {
        // The same filled-in phrase must also reach the exception's message, which would otherwise
        // show empty parentheses.
        Async::SyncWait(service.Ploks()->GetPlokAsync("missing"));
        ADD_FAILURE() << "no failure";
    } catch (const PlokApi::HttpStatusException& failure) {
        EXPECT_STREQ(failure.what(), "404 (Not Found)");
    }
}

}  // namespace
