/*
 * Checks the timeline calls of the client over real HTTP on loopback, from the URL they send to
 * the page or exception they give back. Most tests share a fixture whose recording server answers
 * with one sample page; a test either reads back the target that a call sent or queues an answer
 * and waits on the returned task. Queued answers are used up before the default one, so each is
 * queued just ahead of the call meant to get it. Two tests at the end build a manager of their
 * own, because they need raw response bytes or a port where nothing listens.
 */
#include "api_client/timeline_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api_client/errors.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/recording_server.h"

namespace {

using namespace PlokApi;
using Page = std::shared_ptr<Model::Timeline>;
using Call = std::function<Async::Task<Page>(TimelineManager&)>;

// The numbers differ from the arguments the tests pass, so a decoded value can only have come from
// this body: a call for page 1 with 2 per page still gets page 2 with 1 per page.
constexpr const char* kPage =
    R"({"page": 2, "total_pages": 7, "per_page": 1, "ploks": [{"id": 5}]})";

class TimelineTest : public testing::Test {
protected:
    TimelineTest() : service(std::string(""), server.HostPort()) {
        server.SetDefaultAnswer(PlokTest::Answer(200, kPage));
    }

    TimelineManager& Timelines() { return *service.Timelines(); }

    // The request target the call sent, under /api/v2/.
    std::string TargetOf(const Call& call) {
        // The wait sits inside the lambda so that the request has finished before the server is
        // asked for its target. The page itself is dropped here.
        return server.TargetOfOneGet([&] { Async::SyncWait(call(Timelines())); });
    }

    // Must stay declared before the service: members are built in declaration order, and the
    // service's constructor takes this server's port. Destruction runs in reverse, so the server
    // also outlives its client.
    PlokTest::RecordingServer server;
    PlokService service;
};

// An absent order leaves order_by out, while an empty one still sends "order_by=". Zero is a valid
// page and page size. A custom path is resolved against /api/v2/, so one with a leading slash
// replaces that prefix.
TEST_F(TimelineTest, EachOperationFillsItsFormat) {
    struct Case {
        Call call;
        const char* target;
    } cases[] = {
        {[](auto& t) { return t.GetTagFeedTimelineAsync("cats", 1, 20, "newest_popular"); },
         "/api/v2/timeline/tag/cats?page=1&per_page=20&order_by=newest_popular"},
        {[](auto& t) { return t.GetTagFeedTimelineAsync("cats", 1, 20); },
         "/api/v2/timeline/tag/cats?page=1&per_page=20"},
        {[](auto& t) { return t.GetTagFeedTimelineAsync("cats", 1, 20, ""); },
         "/api/v2/timeline/tag/cats?page=1&per_page=20&order_by="},
        {[](auto& t) { return t.GetTagFeedTimelineAsync("cats", 0, 0); },
         "/api/v2/timeline/tag/cats?page=0&per_page=0"},
        {[](auto& t) { return t.GetUserTimelineAsync(1, 20); },
         "/api/v2/timeline?access_token=&page=1&per_page=20"},
        {[](auto& t) { return t.GetChannelTimelineAsync("my channel", 2, 5, "likes_count"); },
         "/api/v2/timeline/channel/my%20channel?page=2&per_page=5&order_by=likes_count"},
        {[](auto& t) { return t.GetHotTimelineAsync(3, 5); },
         "/api/v2/timeline/hot?page=3&per_page=5"},
        {[](auto& t) { return t.GetHotTimelineAsync(3, 5, "oldest"); },
         "/api/v2/timeline/hot?page=3&per_page=5&order_by=oldest"},
        {[](auto& t) { return t.GetRisingTimelineAsync(3, 5); },
         "/api/v2/timeline/rising/?page=3&per_page=5"},
        {[](auto& t) { return t.GetLikesTimelineAsync(3, 5); },
         "/api/v2/timeline/likes/?page=3&per_page=5"},
        {[](auto& t) { return t.GetExploreTimelineAsync("plok_of_the_day", 1, 20); },
         "/api/v2/timeline/explore/plok_of_the_day?page=1&per_page=20"},
        {[](auto& t) { return t.GetCustomTimelineAsync("timeline/tag/cats", 1, 20); },
         "/api/v2/timeline/tag/cats?page=1&per_page=20"},
        {[](auto& t) { return t.GetCustomTimelineAsync("", 1, 20); },
         "/api/v2/?page=1&per_page=20"},
        {[](auto& t) { return t.GetCustomTimelineAsync(std::nullopt, 1, 20); },
         "/api/v2/?page=1&per_page=20"},
        {[](auto& t) { return t.GetCustomTimelineAsync("/elsewhere", 1, 20); },
         "/elsewhere?page=1&per_page=20"},
    };
    for (const auto& c : cases) EXPECT_EQ(TargetOf(c.call), c.target);
}

TEST_F(TimelineTest, TextValuesArePercentEncodedAsOneSegmentOrValue) {
    // A space becomes %20 and a literal plus %2B, so neither can be mistaken for the other. The é
    // goes out as its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(
        TargetOf([](auto& t) { return t.GetTagFeedTimelineAsync("a b/c?d#e&f+é", 1, 2, "x y&z"); }),
        "/api/v2/timeline/tag/a%20b%2Fc%3Fd%23e%26f%2B%C3%A9?page=1&per_page=2&order_by=x%20y%26z");
    EXPECT_EQ(TargetOf([](auto& t) { return t.GetExploreTimelineAsync("new/est", 1, 2); }),
              "/api/v2/timeline/explore/new%2Fest?page=1&per_page=2");
    // A value that is a dot segment stays one segment; in a query it is an ordinary value.
    EXPECT_EQ(TargetOf([](auto& t) { return t.GetTagFeedTimelineAsync("..", 1, 2, ".."); }),
              "/api/v2/timeline/tag/%2E%2E?page=1&per_page=2&order_by=..");
    // Sent as a plain dot, the segment would vanish when the URL is resolved, just as
    // "timeline/../hot" collapses to "hot" in the custom path case.
    EXPECT_EQ(TargetOf([](auto& t) { return t.GetChannelTimelineAsync(".", 1, 2); }),
              "/api/v2/timeline/channel/%2E?page=1&per_page=2");
    EXPECT_EQ(TargetOf([](auto& t) { return t.GetExploreTimelineAsync("..", 1, 2); }),
              "/api/v2/timeline/explore/%2E%2E?page=1&per_page=2");
    // The custom path is the caller's and goes in unchanged.
    EXPECT_EQ(TargetOf([](auto& t) { return t.GetCustomTimelineAsync("timeline/../hot", 1, 2); }),
              "/api/v2/hot?page=1&per_page=2");
}

TEST_F(TimelineTest, TheUserTimelineCarriesTheTokenReadWhenTheUrlIsBuilt) {
    // Set on the manager after it was built, so the next call shows that the token is read per
    // request and not fixed at construction. Its & must be encoded, or it would end the parameter
    // early.
    Timelines().AccessToken = "t&k n";
    EXPECT_EQ(TargetOf([](auto& t) { return t.GetUserTimelineAsync(1, 20); }),
              "/api/v2/timeline?access_token=t%26k%20n&page=1&per_page=20");
    // With no token at all the parameter is still sent, with an empty value.
    Timelines().AccessToken.reset();
    EXPECT_EQ(TargetOf([](auto& t) { return t.GetUserTimelineAsync(1, 20); }),
              "/api/v2/timeline?access_token=&page=1&per_page=20");
    // Only the user timeline sends the token.
    Timelines().AccessToken = "secret";
    EXPECT_EQ(TargetOf([](auto& t) { return t.GetLikesTimelineAsync(1, 2); }).find("secret"),
              std::string::npos);
}

TEST_F(TimelineTest, ArgumentFailuresArriveThroughTheTaskAndNothingIsSent) {
    // When several arguments are bad, the name is checked first: an empty tag with page -1 reports
    // the missing tagName, not the range.
    struct Case {
        Call call;
        ErrorKind kind;
        const char* parameter;
        const char* message;
    } cases[] = {
        {[](auto& t) { return t.GetTagFeedTimelineAsync("   ", 1, 20); },
         ErrorKind::MissingArgument, "tagName", "tagName can't be null or empty"},
        {[](auto& t) { return t.GetTagFeedTimelineAsync(std::nullopt, 1, 20); },
         ErrorKind::MissingArgument, "tagName", "tagName can't be null or empty"},
        {[](auto& t) { return t.GetTagFeedTimelineAsync("", -1, 20); }, ErrorKind::MissingArgument,
         "tagName", "tagName can't be null or empty"},
        {[](auto& t) { return t.GetTagFeedTimelineAsync("cats", 1, -1); }, ErrorKind::OutOfRange,
         "page or perpage", "page and perpage can't be negative"},
        {[](auto& t) { return t.GetTagFeedTimelineAsync("cats", -1, 20); }, ErrorKind::OutOfRange,
         "page or perpage", "page and perpage can't be negative"},
        {[](auto& t) { return t.GetChannelTimelineAsync("\t\n", 1, 1); },
         ErrorKind::MissingArgument, "channelId", "channelId can't be null or empty"},
        {[](auto& t) { return t.GetExploreTimelineAsync("", 1, 1); }, ErrorKind::MissingArgument,
         "categoryId", "categoryId can't be null or empty"},
        {[](auto& t) { return t.GetUserTimelineAsync(-5, 1); }, ErrorKind::OutOfRange,
         "page or perpage", "page and perpage can't be negative"},
        {[](auto& t) { return t.GetHotTimelineAsync(1, -5); }, ErrorKind::OutOfRange,
         "page or perpage", "page and perpage can't be negative"},
        {[](auto& t) { return t.GetCustomTimelineAsync("x", -1, -1); }, ErrorKind::OutOfRange,
         "page or perpage", "page and perpage can't be negative"},
    };
    for (const auto& c : cases) {
        Async::Task<Page> task;
        // Making the call must not throw; the failure is stored in the task and comes out at the
        // wait below. The task is declared outside the macro so that it is still in scope there.
        ASSERT_NO_THROW(task = c.call(Timelines())) << c.message;
        try {
            Async::SyncWait(task);
            // Records a failure without throwing, so the loop goes on to the next case.
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.message;
            EXPECT_EQ(e.ParamName(), c.parameter);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Counted once after all the cases, which proves that the arguments are checked before any
    // request leaves.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(TimelineTest, ANonSuccessStatusGivesNoPageExceptOnTheStrictChannelTimeline) {
    // Most timelines turn an error status into a null page, so callers must test the pointer
    // before using it.
    server.Enqueue(PlokTest::Answer(404, "{}"));
    EXPECT_EQ(Async::SyncWait(Timelines().GetTagFeedTimelineAsync("cats", 1, 2)), nullptr);
    server.Enqueue(PlokTest::Answer(500, "oops", "text/plain"));
    EXPECT_EQ(Async::SyncWait(Timelines().GetExploreTimelineAsync("random", 1, 2)), nullptr);
    server.Enqueue(PlokTest::Answer(404, "{}"));
    // The same 404 that gave null for the tag feed is an exception here, carrying the status code
    // and its reason phrase.
    try {
        Async::SyncWait(Timelines().GetChannelTimelineAsync("5", 1, 2));
        ADD_FAILURE() << "the channel timeline must fail";
    } catch (const HttpStatusException& e) {
        EXPECT_EQ(e.Status(), 404);
        EXPECT_STREQ(e.what(), "404 (Not Found)");
    }
}

TEST_F(TimelineTest, ASuccessWithoutAPageFails) {
    // A 200 promises a page, so an empty, blank or JSON null body is a decoding failure and not
    // the null page that an error status gives.
    for (const char* body : {"", "null", "  "}) {
        server.Enqueue(PlokTest::Answer(200, body));
        EXPECT_THROW(Async::SyncWait(Timelines().GetTagFeedTimelineAsync("cats", 1, 2)),
                     DecodeException)
            << '"' << body << '"';
    }
    // Valid JSON can fail too: one null "published" in a single entry rejects the whole page.
    server.Enqueue(PlokTest::Answer(200, R"({"ploks": [{"published": null}]})"));
    EXPECT_THROW(Async::SyncWait(Timelines().GetHotTimelineAsync(1, 2)), DecodeException);
    server.Enqueue(PlokTest::Answer(200, "<html>"));
    EXPECT_THROW(Async::SyncWait(Timelines().GetRisingTimelineAsync(1, 2)), DecodeException);
}

TEST_F(TimelineTest, ThePageKeepsTheReceivedTextBesideTheDecodedValues) {
    Page page = Async::SyncWait(Timelines().GetTagFeedTimelineAsync("cats", 1, 2));
    // Stops the test here on a null page, since the lines below dereference it.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->json, kPage);
    EXPECT_EQ(page->Page, 2);
    EXPECT_EQ(page->TotalPages, 7);
    ASSERT_EQ(page->Ploks->size(), 1u);
    EXPECT_EQ(page->Ploks->at(0)->Id, 5);
}

TEST(TimelineCharset, TheBodyIsReadInTheCharsetTheAnswerNames) {
    // In ISO-8859-1 the é is the single byte E9, which is not valid UTF-8 at this place, so
    // reading the body without regard to the charset could not give the expected title.
    std::string latin1Body = "{\"ploks\": [{\"title\": \"caf\xe9\"}]}";
    // Content-Length counts the bytes as sent, 30 here; the same text in UTF-8 takes 31.
    PlokTest::RawTcpServer raw(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=iso-8859-1\r\n"
        "Content-Length: " +
        std::to_string(latin1Body.size()) + "\r\nConnection: close\r\n\r\n" + latin1Body);
    TimelineManager timelines(std::string(""), raw.BaseUrl());
    Page page = Async::SyncWait(timelines.GetTagFeedTimelineAsync("cats", 1, 2));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Ploks->at(0)->Title, "caf\xc3\xa9");
    // The kept text is the converted UTF-8 and not the raw bytes, so it agrees with the decoded
    // title.
    EXPECT_EQ(page->json, "{\"ploks\": [{\"title\": \"caf\xc3\xa9\"}]}");
}

TEST(TimelineTransport, NoConnectionFailsWithTheTransportFailure) {
    // The inner scope borrows a port from a live server and then destroys it, leaving an address
    // where nothing should be listening.
    std::string closedHost;
    {
        PlokTest::RecordingServer gone;
        closedHost = gone.HostPort();
    }
    TimelineManager timelines(std::string(""), closedHost);
    // With no answer there is no status to judge, so even the tag feed, which gives null for a
    // 404, throws.
    EXPECT_THROW(Async::SyncWait(timelines.GetTagFeedTimelineAsync("cats", 1, 2)),
                 TransportException);
}

}  // namespace
