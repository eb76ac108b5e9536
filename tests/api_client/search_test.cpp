/*
 * Checks the searches that PlokService offers through GeneralSearch: the target each one sends,
 * the arguments it refuses, and how an answer becomes a record, no record or an exception. The
 * tables hold each search as an AnyCall, which Op makes by waiting for the task and dropping its
 * result. TargetOf runs such a call against the recording server and gives back the target that
 * arrived. The fixture's default answer stays in force until a test replaces it, while an answer
 * put in with Enqueue serves one request and goes first.
 */
#include "api_client/search_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api_client/errors.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "tests/support/recording_server.h"

namespace {

using namespace PlokApi;
using Result = std::shared_ptr<Model::GeneralSearchResult>;
using PagedCall = std::function<Async::Task<Result>(SearchService&)>;

// Runs a call and gives nothing back, so that paged and tag searches fit in one table.
using AnyCall = std::function<void(SearchService&)>;

// The operation is copied into the returned function, so a table can keep it after Op has
// returned. SyncWait rethrows what the task failed with, so a failed search leaves the AnyCall as
// an ordinary exception, which the error tables below rely on.
template <class Operation>
AnyCall Op(Operation operation) {
    return [operation](SearchService& s) { Async::SyncWait(operation(s)); };
}

class SearchTest : public testing::Test {
protected:
    // The token must not travel with any search, so the facade gets one that would show.
    // "null" suits both the paged searches and the tag search: no record, no failure.
    SearchTest() : service(std::string("secret"), server.HostPort()) {
        server.SetDefaultAnswer(PlokTest::Answer(200, "null"));
    }

    SearchService& Search() { return *service.GeneralSearch(); }

    // The request target the call sent, under /api/v2/.
    std::string TargetOf(const AnyCall& call) {
        return server.TargetOfOneGet([&] { call(Search()); });
    }

    // Must stay above service: members are initialized in the order of their declaration, and the
    // constructor reads the server's host and port to build the service.
    PlokTest::RecordingServer server;
    PlokService service;
};

// An order that is left out and an empty one give the same target, with order_by present and no
// value after the equals sign. Page 0 and perPage 0 go out as they are, because only negative
// numbers are refused, and 2147483647, the largest 32-bit integer, must be written in full. The
// tag search has neither paging nor an order.
TEST_F(SearchTest, EachOperationFillsItsFormatAndAlwaysSendsTheOrderKey) {
    struct Case {
        AnyCall call;
        const char* target;
    } cases[] = {
        {Op([](auto& s) { return s.SearchAsync("cats", 1, 20, "likes_count"); }),
         "/api/v2/search?q=cats&page=1&per_page=20&order_by=likes_count"},
        {Op([](auto& s) { return s.SearchAsync("cats", 1, 20); }),
         "/api/v2/search?q=cats&page=1&per_page=20&order_by="},
        {Op([](auto& s) { return s.SearchAsync("cats", 1, 20, ""); }),
         "/api/v2/search?q=cats&page=1&per_page=20&order_by="},
        {Op([](auto& s) { return s.SearchAsync("cats", 0, 0); }),
         "/api/v2/search?q=cats&page=0&per_page=0&order_by="},
        {Op([](auto& s) { return s.SearchAsync("cats", 2147483647, 100, "x"); }),
         "/api/v2/search?q=cats&page=2147483647&per_page=100&order_by=x"},
        {Op([](auto& s) { return s.SearchChannelsAsync("cats", 1, 20, "followers_count"); }),
         "/api/v2/search/channels?q=cats&page=1&per_page=20&order_by=followers_count"},
        {Op([](auto& s) { return s.SearchChannelsAsync("cats", 3, 4); }),
         "/api/v2/search/channels?q=cats&page=3&per_page=4&order_by="},
        {Op([](auto& s) { return s.SearchPloksAsync("cats", 1, 20, "views_count"); }),
         "/api/v2/search/ploks?q=cats&page=1&per_page=20&order_by=views_count"},
        {Op([](auto& s) { return s.SearchPloksAsync("cats", 0, 0); }),
         "/api/v2/search/ploks?q=cats&page=0&per_page=0&order_by="},
        {Op([](auto& s) { return s.SearchTagsAsync("cats"); }), "/api/v2/tags/search?title=cats"},
    };
    // One side is a std::string, so the texts are compared and not the pointers.
    for (const auto& c : cases) EXPECT_EQ(TargetOf(c.call), c.target);
}

TEST_F(SearchTest, TheQueryAndTheOrderStayOneValueEach) {
    // A space, an ampersand and a hash would otherwise end the value, add a key or cut the URL.
    const std::string query = "a b&page=9#c/é";
    // The é is two bytes in UTF-8 and becomes %C3%A9. A space is %20 here, in the URL, whereas the
    // form body of an edit writes it as a plus.
    const std::string encoded = "a%20b%26page%3D9%23c%2F%C3%A9";
    // The calls capture query by reference, which holds because it lives until the end of the
    // test. The target is a std::string because it is put together at run time; a plain pointer
    // into such a temporary would dangle.
    struct Case {
        AnyCall call;
        std::string target;
    } cases[] = {
        {Op([&](auto& s) { return s.SearchAsync(query, 1, 2, "new est&x"); }),
         "/api/v2/search?q=" + encoded + "&page=1&per_page=2&order_by=new%20est%26x"},
        {Op([&](auto& s) { return s.SearchChannelsAsync(query, 1, 2); }),
         "/api/v2/search/channels?q=" + encoded + "&page=1&per_page=2&order_by="},
        {Op([&](auto& s) { return s.SearchPloksAsync(query, 1, 2, "#"); }),
         "/api/v2/search/ploks?q=" + encoded + "&page=1&per_page=2&order_by=%23"},
        {Op([&](auto& s) { return s.SearchTagsAsync(query); }),
         "/api/v2/tags/search?title=" + encoded},
    };
    for (const auto& c : cases) EXPECT_EQ(TargetOf(c.call), c.target);
}

// Absent, empty and blank text all count as missing, tabs and newlines included. The rows with
// several bad arguments fix the order of the tests: ("", -1, -5) is blamed on search, ("cats", -1,
// -5) on page, and perPage is reached only when the page is acceptable, as in ("cats", 0, -1).
TEST_F(SearchTest, ArgumentsAreTestedTextThenPageThenPerPageAndNothingIsSent) {
    struct Case {
        AnyCall call;
        // The handler catches the common base class, so this value is what tells a missing
        // argument from one out of range.
        ErrorKind kind;
        const char* parameter;
        const char* message;
    } cases[] = {
        {Op([](auto& s) { return s.SearchAsync("  ", 1, 20); }), ErrorKind::MissingArgument,
         "search", "search can't be null or empty"},
        {Op([](auto& s) { return s.SearchAsync(std::nullopt, 1, 20); }), ErrorKind::MissingArgument,
         "search", "search can't be null or empty"},
        {Op([](auto& s) { return s.SearchChannelsAsync("", -1, -5); }), ErrorKind::MissingArgument,
         "search", "search can't be null or empty"},
        {Op([](auto& s) { return s.SearchPloksAsync("\t\n", 1, 1); }), ErrorKind::MissingArgument,
         "search", "search can't be null or empty"},
        {Op([](auto& s) { return s.SearchTagsAsync("  "); }), ErrorKind::MissingArgument, "search",
         "search can't be null or empty"},
        {Op([](auto& s) { return s.SearchTagsAsync(std::nullopt); }), ErrorKind::MissingArgument,
         "search", "search can't be null or empty"},
        {Op([](auto& s) { return s.SearchAsync("cats", -1, 20); }), ErrorKind::OutOfRange, "page",
         "page can't be negative"},
        {Op([](auto& s) { return s.SearchAsync("cats", 1, -5); }), ErrorKind::OutOfRange, "perPage",
         "perPage can't be negative"},
        {Op([](auto& s) { return s.SearchAsync("cats", -1, -5); }), ErrorKind::OutOfRange, "page",
         "page can't be negative"},
        {Op([](auto& s) { return s.SearchChannelsAsync("cats", -1, -5); }), ErrorKind::OutOfRange,
         "page", "page can't be negative"},
        {Op([](auto& s) { return s.SearchPloksAsync("cats", 0, -1); }), ErrorKind::OutOfRange,
         "perPage", "perPage can't be negative"},
    };
    for (const auto& c : cases) {
        try {
            c.call(Search());
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.message;
            EXPECT_EQ(e.ParamName(), c.parameter) << c.message;
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Holds for the whole table: every row was refused before a request went out.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(SearchTest, TheFailureArrivesThroughTheTaskNotAtTheCall) {
    // Declared outside the macro, because ASSERT_NO_THROW runs its statement in a block of its own
    // and a task declared there would be gone before the wait.
    Async::Task<Result> paged;
    // The call itself must return normally; the refusal is kept in the task and thrown by
    // SyncWait. Callers therefore need their handler around the wait.
    ASSERT_NO_THROW(paged = Search().SearchAsync("cats", -1, 1));
    EXPECT_THROW(Async::SyncWait(paged), OutOfRangeException);
    Async::Task<SearchService::Tags> tags;
    ASSERT_NO_THROW(tags = Search().SearchTagsAsync(""));
    EXPECT_THROW(Async::SyncWait(tags), MissingArgumentException);
}

TEST_F(SearchTest, ANonSuccessStatusFailsEverySearch) {
    const AnyCall calls[] = {
        Op([](auto& s) { return s.SearchAsync("cats", 1, 2); }),
        Op([](auto& s) { return s.SearchChannelsAsync("cats", 1, 2); }),
        Op([](auto& s) { return s.SearchPloksAsync("cats", 1, 2); }),
        Op([](auto& s) { return s.SearchTagsAsync("cats"); }),
    };
    // A default answer is not used up, so this one serves all the calls in the loop.
    server.SetDefaultAnswer(PlokTest::Answer(404, "{}"));
    for (const auto& call : calls) {
        try {
            call(Search());
            ADD_FAILURE() << "a 404 must fail";
        } catch (const HttpStatusException& e) {
            EXPECT_EQ(e.Status(), 404);
            EXPECT_STREQ(e.what(), "404 (Not Found)");
        }
    }
    // The body is a valid, empty tag list, so only the status can make this call fail.
    server.Enqueue(PlokTest::Answer(500, "[]", "text/plain"));
    EXPECT_THROW(Async::SyncWait(Search().SearchTagsAsync("cats")), HttpStatusException);
    // Four calls in the loop and one after it: a failed status is not followed by a second
    // attempt.
    EXPECT_EQ(server.RequestCount(), 5u);
}

TEST_F(SearchTest, ASuccessThatDecodesToNothingGivesNoRecord) {
    // An empty body counts as no record here, just like a literal null. The tag feed in the
    // end-to-end tests differs: there an empty body is a DecodeException.
    for (const char* body : {"", "null"}) {
        server.SetDefaultAnswer(PlokTest::Answer(200, body));
        EXPECT_EQ(Async::SyncWait(Search().SearchAsync("cats", 1, 2)), nullptr) << body;
        EXPECT_EQ(Async::SyncWait(Search().SearchChannelsAsync("cats", 1, 2)), nullptr) << body;
        EXPECT_EQ(Async::SyncWait(Search().SearchPloksAsync("cats", 1, 2)), nullptr) << body;
        EXPECT_FALSE(Async::SyncWait(Search().SearchTagsAsync("cats"))) << body;
    }
    // A body that is not JSON is a failure even with status 200, so it cannot be mistaken for a
    // search without a record.
    server.SetDefaultAnswer(PlokTest::Answer(200, "<html>"));
    EXPECT_THROW(Async::SyncWait(Search().SearchAsync("cats", 1, 2)), DecodeException);
    EXPECT_THROW(Async::SyncWait(Search().SearchTagsAsync("cats")), DecodeException);
}

TEST_F(SearchTest, APageHoldsWhatTheAnswerFills) {
    // The key "raw" has no place in the record and must be skipped without an error. total_pages
    // lands in PagesCount, while a Timeline holds its number of pages in TotalPages.
    server.Enqueue(PlokTest::Answer(
        200, R"({"channels": [{"id": 4, "permalink": "c"}], "page": 2, "per_page": 1,
                 "total_pages": 9, "raw": "not kept"})"));
    Result result = Async::SyncWait(Search().SearchChannelsAsync("c", 2, 1));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->Channels);
    ASSERT_EQ(result->Channels->size(), 1u);
    EXPECT_EQ(result->Channels->at(0)->Id, 4);
    // The answer has no such key, so the list is absent, which is not the same as present and
    // empty.
    EXPECT_FALSE(result->Ploks);
    EXPECT_EQ(result->Page, 2);
    EXPECT_EQ(result->PerPage, 1);
    EXPECT_EQ(result->PagesCount, 9);
}

TEST_F(SearchTest, TheTagSearchDecodesATopLevelArrayInOrder) {
    // The ids 3, 1, 2 are in no sorted order, so a result that had been sorted would show. Each
    // element also leaves out different fields, which must not make the decoding fail.
    server.Enqueue(PlokTest::Answer(
        200, R"([{"id": 3, "title": "Cats"}, {"id": 1, "value": "cat"}, {"id": 2}])"));
    SearchService::Tags tags = Async::SyncWait(Search().SearchTagsAsync("cat"));
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 3u);
    EXPECT_EQ(tags->at(0)->Id, 3);
    EXPECT_EQ(tags->at(0)->Title, "Cats");
    EXPECT_EQ(tags->at(1)->Id, 1);
    EXPECT_EQ(tags->at(1)->Value, "cat");
    EXPECT_EQ(tags->at(2)->Id, 2);

    server.Enqueue(PlokTest::Answer(200, "[]"));
    tags = Async::SyncWait(Search().SearchTagsAsync("cat"));
    // An empty array gives a list with nothing in it, whereas null gives no list at all; callers
    // can tell the two apart.
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->empty());

    // An object where the array belongs is no tag list.
    server.Enqueue(PlokTest::Answer(200, R"({"id": 1})"));
    EXPECT_THROW(Async::SyncWait(Search().SearchTagsAsync("cat")), DecodeException);
}

// The literals are spelled out because these values are sent as order_by, as the tables above show
// with views_count and followers_count. A changed constant would still compile but ask the service
// for another order.
TEST(SearchOrders, TheConstantSetsHoldTheServicesOrderValues) {
    EXPECT_EQ(GeneralSearchOrderBy::LikesCount, "likes_count");
    EXPECT_EQ(GeneralSearchOrderBy::ViewsCount, "views_count");
    EXPECT_EQ(GeneralSearchOrderBy::NewestPopular, "newest_popular");
    EXPECT_EQ(GeneralSearchOrderBy::Newest, "newest");
    EXPECT_EQ(GeneralSearchOrderBy::Oldest, "oldest");
    EXPECT_EQ(ChannelSearchOrderBy::FollowersCount, "followers_count");
    EXPECT_EQ(ChannelSearchOrderBy::Newest, "newest");
    EXPECT_EQ(PlokSearchOrderBy::LikesCount, "likes_count");
    EXPECT_EQ(PlokSearchOrderBy::ViewsCount, "views_count");
    EXPECT_EQ(PlokSearchOrderBy::NewestPopular, "newest_popular");
    EXPECT_EQ(PlokSearchOrderBy::Newest, "newest");
    EXPECT_EQ(PlokSearchOrderBy::Oldest, "oldest");
}

}  // namespace
