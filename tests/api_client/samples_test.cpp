#include <gtest/gtest.h>

#include <functional>

#include "api_client/errors.h"
#include "api_client/localhost_server_code_receiver.h"
#include "api_client/samples/authorize_snippets.h"
#include "api_client/samples/channel_snippets.h"
#include "api_client/samples/plok_snippets.h"
#include "api_client/samples/program.h"
#include "api_client/samples/search_snippets.h"
#include "api_client/samples/timeline_snippets.h"
#include "async/sync_wait.h"
#include "tests/api_client/browser_stand_in.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_server.h"

namespace {

using namespace PlokApi::ConsoleSample;

class Snippets : public testing::Test {
protected:
    // The requests one snippet sent, as "METHOD target" lines.
    std::vector<std::string> Sent(const std::function<void(const std::string& host)>& snippet) {
        // The server keeps its whole record, so the count taken here marks where this snippet's
        // requests begin. For the third row of the table below it is 2, and only the request at
        // index 2 is returned. The snippet must wait for its answer before it returns, or its
        // request could be missed.
        std::size_t before = server.RequestCount();
        snippet(server.HostPort());
        std::vector<std::string> lines;
        auto requests = server.Requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            lines.push_back(requests[i].method + " " + requests[i].target);
        }
        return lines;
    }

    PlokTest::RecordingServer server;
};

using Lines = std::vector<std::string>;

// The expected targets show what each snippet fills in by itself: the tag timeline is given a
// token, a tag and a host, and adds page 1, one clip per page and the order. They also show where
// the token travels: "tok" is passed to the tag timeline and the clip lookup too, yet it appears
// only for the user timeline, the channel and the repost.
TEST_F(Snippets, EachSendsItsRequestWithItsFixedArguments) {
    struct Case {
        std::function<void(const std::string&)> snippet;
        // A list and not a single line, so that an unexpected second request fails the comparison
        // as well.
        Lines sent;
    } cases[] = {
        {[](auto& h) { Async::SyncWait(TimelineSnippets().GetTegTimelineAsync("tok", "cats", h)); },
         {"GET /api/v2/timeline/tag/cats?page=1&per_page=1&order_by=likes_count"}},
        {[](auto& h) { Async::SyncWait(TimelineSnippets().GetUserTimelineAsync("tok", h)); },
         {"GET /api/v2/timeline?access_token=tok&page=1&per_page=20"}},
        {[](auto& h) { Async::SyncWait(TimelineSnippets().GetExploreTimelineAsync(h)); },
         {"GET /api/v2/timeline/explore/plok_of_the_day?page=1&per_page=20"}},
        {[](auto& h) {
             Async::SyncWait(TimelineSnippets().GetCustomTimelineAsync("timeline/hot", h));
         },
         {"GET /api/v2/timeline/hot?page=1&per_page=20"}},
        {[](auto& h) { Async::SyncWait(SearchSnippets().GeneralSearchAsync("cats", h)); },
         {"GET /api/v2/search?q=cats&page=1&per_page=20&order_by=likes_count"}},
        {[](auto& h) { Async::SyncWait(SearchSnippets().SearchChannelsAsync("cats", h)); },
         {"GET /api/v2/search/channels?q=cats&page=1&per_page=20&order_by=followers_count"}},
        {[](auto& h) { Async::SyncWait(SearchSnippets().SearchPloksAsync("cats", h)); },
         {"GET /api/v2/search/ploks?q=cats&page=1&per_page=20&order_by=views_count"}},
        {[](auto& h) { Async::SyncWait(SearchSnippets().SearchTagsAsync("cats", h)); },
         {"GET /api/v2/tags/search?title=cats"}},
        {[](auto& h) { Async::SyncWait(ChannelSnippets().GetChannelAsync("tok", "7", h)); },
         {"GET /api/v2/channels/7?access_token=tok"}},
        {[](auto& h) { Async::SyncWait(PlokSnippets().GetPlokAsync("tok", "abc", h)); },
         {"GET /api/v2/ploks/abc"}},
        {[](auto& h) { Async::SyncWait(PlokSnippets().MakeReplokAsync("tok", 5, 9, h)); },
         {"POST /api/v2/reploks?access_token=tok"}},
    };
    for (const auto& c : cases) {
        // The answer must suit the decoder: the tag search expects a top-level array, while one
        // small object serves all the other calls.
        server.Enqueue(PlokTest::Answer(
            200, c.sent[0].find("tags/search") != std::string::npos ? "[]" : R"({"page": 1})"));
        EXPECT_EQ(Sent(c.snippet), c.sent);
    }
}

TEST_F(Snippets, EditFetchesTheClipAndEditsItUnderTheFetchedPermalink) {
    // The first answer goes to the lookup and the second to the edit. The fetched permalink
    // differs from the one given, so the path of the second request reveals which of them was
    // used.
    server.Enqueue(PlokTest::Answer(200, R"({"id": 1, "permalink": "fetched", "channel_id": 42})"));
    server.Enqueue(PlokTest::Answer(200, R"({"id": 1, "permalink": "fetched", "title": "New"})"));
    std::shared_ptr<PlokApi::Model::Plok> edited;
    // Sent takes a callback without a result, so the edited clip is carried out through the
    // captured variable.
    auto sent = Sent([&](const std::string& host) {
        edited = Async::SyncWait(
            PlokSnippets().EditPlokAsync("tok", "given", "New title", {"a", "b c"}, host));
    });
    // The parentheses around the list keep the preprocessor from splitting it into extra macro
    // arguments at its commas.
    EXPECT_EQ(sent, (Lines{"GET /api/v2/ploks/given",
                           "POST /api/v2/ploks/fetched/update_info?access_token=tok"}));
    ASSERT_TRUE(edited);
    // "New" comes from the second answer; the title passed in was "New title".
    EXPECT_EQ(edited->Title, "New");
    const std::string body = server.Requests().back().body;
    // The body is form-encoded: brackets become %5B and %5D, and a space becomes a plus. The tags
    // are joined by a comma before encoding, so "a" and "b c" become a%2Cb+c. The channel id 42 is
    // taken from the fetched clip, and the visibility is public although neither the caller nor
    // the first answer names one.
    EXPECT_NE(body.find("plok%5Btitle%5D=New+title"), std::string::npos) << body;
    EXPECT_NE(body.find("plok%5Bchannel_id%5D=42"), std::string::npos) << body;
    EXPECT_NE(body.find("plok%5Boriginal_visibility_type%5D=public"), std::string::npos) << body;
    EXPECT_NE(body.find("plok%5Btags%5D=a%2Cb+c"), std::string::npos) << body;
}

TEST_F(Snippets, FailuresPassThroughUnchanged) {
    try {
        Async::SyncWait(SearchSnippets().SearchTagsAsync("", server.HostPort()));
        FAIL() << "no failure";
    } catch (const PlokApi::MissingArgumentException& e) {
        EXPECT_STREQ(e.what(), "search can't be null or empty");
    }
    server.Enqueue(PlokTest::Answer(404, "{}"));
    EXPECT_THROW(Async::SyncWait(PlokSnippets().GetPlokAsync("tok", "gone", server.HostPort())),
                 PlokApi::HttpStatusException);
    // Only the lookup answered with 404 was sent; the empty search text failed before any request.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(Snippets, AuthorizeRunsTheReceiverFlowAndTradesTheCode) {
    // A port picked at run time replaces the fixed 8080 of RedirectUrl, so the test does not need
    // that port to be free.
    const std::string redirect =
        "http://127.0.0.1:" + std::to_string(PlokTest::FreeLoopbackPort()) + "/";
    // The code handed over here has to come back as code=granted in the token request.
    PlokTest::BrowserStandIn browser(PlokTest::Approving("code=granted"));
    auto receiver =
        std::make_shared<PlokApi::LocalhostServerCodeReceiver>(redirect, browser.Launcher());
    server.Enqueue(PlokTest::Answer(200, R"({"access_token": "tok-123"})"));

    auto token = Async::SyncWait(AuthorizeSnippets().AuthorizeAsync(server.HostPort(), receiver));
    EXPECT_EQ(token, "tok-123");

    ASSERT_EQ(browser.Urls().size(), 1u);
    const std::string url = browser.Urls()[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It stops at the code challenge, whose value is left open.
    EXPECT_EQ(url.rfind(server.BaseUrl() +
                            "/oauth/authorize?response_type=code&client_id="
                            "&scope=logged_in+replok+create+channel_edit+follow&code_challenge=",
                        0),
              0u)
        << url;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine(), "POST /oauth/token HTTP/1.1");
    // The redirect address must be repeated here in encoded form, and the verifier at the end is
    // the counterpart of the challenge sent earlier.
    EXPECT_EQ(requests[0].body.rfind("grant_type=authorization_code&response_type=code&client_id="
                                     "&client_secret=&code=granted&redirect_uri=" +
                                         PlokTest::PercentEncodeValue(redirect) + "&code_verifier=",
                                     0),
              0u)
        << requests[0].body;
    EXPECT_EQ(AuthorizeSnippets::RedirectUrl, std::string("http://127.0.0.1:8080/"));
}

// Main is given the address of a live server, so a snippet that used it would show in the count.
TEST_F(Snippets, MainRunsNoneOfThem) {
    Program::Main({"ignored", "--host", server.HostPort()});
    EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
