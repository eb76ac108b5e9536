/*
 * Drives the ploks, channels and reploks sections of PlokService against a local recording server
 * and compares what is sent with exact expectations: targets, tokens, bodies and content types. Op
 * turns an operation into a call that runs to its end and drops its result, so that one table can
 * mix operations with different result types. SectionsTest::Sent runs such a call and returns the
 * request it caused. The server answers "null" unless a test says otherwise, which lets calls
 * succeed without a record. Further tests cover failures raised before sending, error statuses and
 * decoded answers, and the last one shares a client between two sections.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api_client/channel_manager.h"
#include "api_client/errors.h"
#include "api_client/plok_manager.h"
#include "api_client/plok_service.h"
#include "api_client/replok_manager.h"
#include "async/sync_wait.h"
#include "tests/support/recording_server.h"

namespace {

using namespace PlokApi;
using PlokTest::RecordedRequest;
using Clip = std::shared_ptr<Model::Plok>;

// Runs a call of any result type to its end, so that all sections fit in one table.
using AnyCall = std::function<void(PlokService&)>;

// The operation is usually a generic lambda that returns a task. SyncWait rethrows what the task
// failed with, so a failure leaves the AnyCall as an ordinary exception that a test can catch.
template <class Operation>
AnyCall Op(Operation operation) {
    return [operation](PlokService& s) { Async::SyncWait(operation(s)); };
}

// Optional parameters let a test leave out the title, the visibility or single tags. An absent
// title is sent as an empty value, whereas an edit without a visibility or without a tag list is
// refused.
std::shared_ptr<Model::EditPlok> Edit(std::optional<std::string> title, int32_t channelId,
                                      std::optional<std::string> visibility,
                                      std::optional<std::vector<std::optional<std::string>>> tags) {
    auto edit = std::make_shared<Model::EditPlok>();
    edit->Title = std::move(title);
    edit->ChannelId = channelId;
    edit->OriginalVisibilityType = std::move(visibility);
    edit->Tags = std::move(tags);
    return edit;
}

// Builds a new record on every call, so a case may clear a field of its copy without touching the
// other cases.
std::shared_ptr<Model::EditPlok> MyClip() {
    return Edit("My clip", 5, "public", std::vector<std::optional<std::string>>{"cat", "funny"});
}

class SectionsTest : public testing::Test {
protected:
    // The token is empty, which is why targets below end in "access_token=" with nothing after it.
    // The server member comes before the service because the service is built from its address.
    SectionsTest() : service(std::string(""), server.HostPort()) {
        server.SetDefaultAnswer(PlokTest::Answer(200, "null"));
    }

    // The one request the call sent.
    RecordedRequest Sent(const AnyCall& call) {
        // Counting from here lets a test call Sent repeatedly, since requests recorded earlier
        // don't matter.
        std::size_t before = server.RequestCount();
        call(service);
        auto requests = server.Requests();
        if (requests.size() != before + 1) {
            // A fatal assertion can't be used in a function that returns a value. The failure is
            // recorded instead, and an empty request is returned for the caller's own checks to
            // run on.
            ADD_FAILURE() << requests.size() - before << " requests";
            return {};
        }
        return requests.back();
    }

    PlokTest::RecordingServer server;
    PlokService service;
};

TEST_F(SectionsTest, EachOperationReachesItsEndpoint) {
    // An id is escaped as a single path segment, so "a b/c?d#e" becomes a%20b%2Fc%3Fd%23e and
    // can't add a segment, a query or a fragment. Only "." and ".." have their dots escaped; "..."
    // has no special meaning in a path and stays as it is.
    struct Case {
        AnyCall call;
        const char* method;
        const char* target;
    } cases[] = {
        {Op([](auto& s) { return s.Ploks()->GetPlokAsync("abc"); }), "GET", "/api/v2/ploks/abc"},
        {Op([](auto& s) { return s.Ploks()->GetPlokAsync("a b/c?d#e"); }), "GET",
         "/api/v2/ploks/a%20b%2Fc%3Fd%23e"},
        {Op([](auto& s) { return s.Ploks()->EditPlokAsync("abc", MyClip()); }), "POST",
         "/api/v2/ploks/abc/update_info?access_token="},
        {Op([](auto& s) { return s.Ploks()->EditPlokAsync("x/y", MyClip()); }), "POST",
         "/api/v2/ploks/x%2Fy/update_info?access_token="},
        {Op([](auto& s) { return s.Channels()->GetChannelAsync("my channel"); }), "GET",
         "/api/v2/channels/my%20channel?access_token="},
        // A dot segment would be resolved away, reaching another endpoint.
        {Op([](auto& s) { return s.Ploks()->GetPlokAsync("."); }), "GET", "/api/v2/ploks/%2E"},
        {Op([](auto& s) { return s.Ploks()->EditPlokAsync("..", MyClip()); }), "POST",
         "/api/v2/ploks/%2E%2E/update_info?access_token="},
        {Op([](auto& s) { return s.Channels()->GetChannelAsync(".."); }), "GET",
         "/api/v2/channels/%2E%2E?access_token="},
        {Op([](auto& s) { return s.Ploks()->GetPlokAsync("..."); }), "GET", "/api/v2/ploks/..."},
        {Op([](auto& s) { return s.Reploks()->MakeReplokAsync(0, 0); }), "POST",
         "/api/v2/reploks?access_token="},
    };
    // The target is added to the method check's message because it tells which row failed.
    for (const auto& c : cases) {
        RecordedRequest request = Sent(c.call);
        EXPECT_EQ(request.method, c.method) << c.target;
        EXPECT_EQ(request.target, c.target);
    }
}

TEST_F(SectionsTest, TheTokenIsReadWhenTheUrlIsBuiltAndTheClipReadSendsNone) {
    // Each section has its own token. Three different values would show it if one section used
    // another's.
    service.Ploks()->AccessToken = "t k&n";
    service.Channels()->AccessToken = "c#1";
    service.Reploks()->AccessToken = "r/2";
    // Reading a clip sends no access_token parameter at all, even though the section has a token.
    EXPECT_EQ(Sent(Op([](auto& s) { return s.Ploks()->GetPlokAsync("abc"); })).target,
              "/api/v2/ploks/abc");
    // The token is escaped for a URL, so its space becomes %20, where the form bodies below write
    // a space as "+".
    EXPECT_EQ(Sent(Op([](auto& s) { return s.Ploks()->EditPlokAsync("abc", MyClip()); })).target,
              "/api/v2/ploks/abc/update_info?access_token=t%20k%26n");
    EXPECT_EQ(Sent(Op([](auto& s) { return s.Channels()->GetChannelAsync("c"); })).target,
              "/api/v2/channels/c?access_token=c%231");
    EXPECT_EQ(Sent(Op([](auto& s) { return s.Reploks()->MakeReplokAsync(1, 2); })).target,
              "/api/v2/reploks?access_token=r%2F2");
    // An absent token is sent like an empty one: the parameter stays and its value is empty.
    service.Reploks()->AccessToken.reset();
    EXPECT_EQ(Sent(Op([](auto& s) { return s.Reploks()->MakeReplokAsync(1, 2); })).target,
              "/api/v2/reploks?access_token=");
}

TEST_F(SectionsTest, TheEditTravelsAsAFormByteForByte) {
    using Tags = std::vector<std::optional<std::string>>;
    // Tags are joined with commas first and the whole text is encoded afterwards. The tags "a,b",
    // absent, "[c]" and "" make "a,b,,[c],", which travels as a%2Cb%2C%2C%5Bc%5D%2C. A list with
    // one absent tag has no comma to write, so it looks the same as an empty list.
    struct Case {
        std::shared_ptr<Model::EditPlok> edit;
        const char* body;
    } cases[] = {
        {MyClip(),
         "plok%5Btitle%5D=My+clip&plok%5Bchannel_id%5D=5&plok%5Boriginal_visibility_type%5D=public"
         "&plok%5Btags%5D=cat%2Cfunny"},
        {Edit(std::nullopt, -3, "private", Tags{}),
         "plok%5Btitle%5D=&plok%5Bchannel_id%5D=-3&plok%5Boriginal_visibility_type%5D=private"
         "&plok%5Btags%5D="},
        // "+" and "%" must not read back as a space or an escape; a comma inside a tag travels
        // like the commas between tags, and an absent tag leaves its place empty.
        {Edit("1+1=2 & 50% é", 0, "un listed", Tags{"a,b", std::nullopt, "[c]", ""}),
         "plok%5Btitle%5D=1%2B1%3D2+%26+50%25+%C3%A9&plok%5Bchannel_id%5D=0"
         "&plok%5Boriginal_visibility_type%5D=un+listed&plok%5Btags%5D=a%2Cb%2C%2C%5Bc%5D%2C"},
        {Edit("", 2147483647, "", Tags{std::nullopt}),
         "plok%5Btitle%5D=&plok%5Bchannel_id%5D=2147483647&plok%5Boriginal_visibility_type%5D="
         "&plok%5Btags%5D="},
    };
    for (const auto& c : cases) {
        auto edit = c.edit;
        RecordedRequest request =
            Sent(Op([edit](auto& s) { return s.Ploks()->EditPlokAsync("abc", edit); }));
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.HeaderValue("Content-Type"), "application/x-www-form-urlencoded");
    }
}

TEST_F(SectionsTest, TheReplokTravelsAsCompactJson) {
    // Both ids are numbers in the call but strings in the JSON. Zero is a valid id and is written
    // as "0", not left out, and 2147483647 is the largest value an int32_t can hold.
    struct Case {
        int32_t replokToId;
        int32_t channelId;
        const char* body;
    } cases[] = {
        {0, 0, R"({"replok_to_id":"0","channel_id":"0"})"},
        {12, 34, R"({"replok_to_id":"12","channel_id":"34"})"},
        {2147483647, 7, R"({"replok_to_id":"2147483647","channel_id":"7"})"},
    };
    for (const auto& c : cases) {
        // Capturing the row by reference is enough because Sent runs the call to its end before it
        // returns.
        RecordedRequest request = Sent(
            Op([&c](auto& s) { return s.Reploks()->MakeReplokAsync(c.replokToId, c.channelId); }));
        // Byte for byte, so also without a byte-order mark in front.
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.HeaderValue("Content-Type"), "application/json; charset=utf-8");
    }
}

TEST_F(SectionsTest, ReadsSendNoBody) {
    for (const AnyCall& call : {Op([](auto& s) { return s.Ploks()->GetPlokAsync("abc"); }),
                                Op([](auto& s) { return s.Channels()->GetChannelAsync("c"); })}) {
        RecordedRequest request = Sent(call);
        EXPECT_EQ(request.body, "");
        // The header has to be missing altogether, not merely empty.
        EXPECT_FALSE(request.HeaderValue("Content-Type"));
    }
}

TEST_F(SectionsTest, FailuresBeforeTheRequestArriveThroughTheTaskAndNothingIsSent) {
    // An id made only of blanks or a tab counts as empty. The order of the checks is fixed too:
    // with both replok ids negative, replokToId is the one reported. DeletePlokAsync doesn't look
    // at its id, so an absent one still gives the not-implemented failure.
    struct Case {
        AnyCall call;
        ErrorKind kind;
        const char* parameter;  // nullptr: the failure carries none, or its name is ours to pick
        const char* message;    // nullptr: the message is ours to pick
    } cases[] = {
        {Op([](auto& s) { return s.Ploks()->GetPlokAsync("   "); }), ErrorKind::MissingArgument,
         "plokId", "plokId can't be null or empty"},
        {Op([](auto& s) { return s.Ploks()->GetPlokAsync(""); }), ErrorKind::MissingArgument,
         "plokId", "plokId can't be null or empty"},
        {Op([](auto& s) { return s.Ploks()->GetPlokAsync(std::nullopt); }),
         ErrorKind::MissingArgument, "plokId", "plokId can't be null or empty"},
        // The id is tested before the edit record is looked at.
        {Op([](auto& s) { return s.Ploks()->EditPlokAsync(" ", nullptr); }),
         ErrorKind::MissingArgument, "plokId", "plokId can't be null or empty"},
        {Op([](auto& s) { return s.Ploks()->EditPlokAsync(std::nullopt, MyClip()); }),
         ErrorKind::MissingArgument, "plokId", "plokId can't be null or empty"},
        {Op([](auto& s) { return s.Ploks()->EditPlokAsync("abc", nullptr); }),
         ErrorKind::MissingArgument, nullptr, nullptr},
        {Op([](auto& s) {
             // The record is complete except for this one field, so the failure can only come from
             // its absence.
             auto edit = MyClip();
             edit->OriginalVisibilityType.reset();
             return s.Ploks()->EditPlokAsync("abc", edit);
         }),
         ErrorKind::MissingArgument, nullptr, nullptr},
        {Op([](auto& s) {
             // An absent tag list is refused, while an empty one is accepted and sent as an empty
             // value.
             auto edit = MyClip();
             edit->Tags.reset();
             return s.Ploks()->EditPlokAsync("abc", edit);
         }),
         ErrorKind::MissingArgument, nullptr, nullptr},
        {Op([](auto& s) { return s.Ploks()->DeletePlokAsync("abc"); }), ErrorKind::NotImplemented,
         nullptr, "Not implemented yet"},
        {Op([](auto& s) { return s.Ploks()->DeletePlokAsync(std::nullopt); }),
         ErrorKind::NotImplemented, nullptr, "Not implemented yet"},
        {Op([](auto& s) { return s.Channels()->GetChannelAsync("\t"); }),
         ErrorKind::MissingArgument, "permalink", "permalink can't be null or empty"},
        {Op([](auto& s) { return s.Channels()->GetChannelAsync(std::nullopt); }),
         ErrorKind::MissingArgument, "permalink", "permalink can't be null or empty"},
        {Op([](auto& s) { return s.Reploks()->MakeReplokAsync(-1, -1); }), ErrorKind::OutOfRange,
         "replokToId", "replokToId can't be negative"},
        {Op([](auto& s) { return s.Reploks()->MakeReplokAsync(-1, 5); }), ErrorKind::OutOfRange,
         "replokToId", "replokToId can't be negative"},
        {Op([](auto& s) { return s.Reploks()->MakeReplokAsync(5, -1); }), ErrorKind::OutOfRange,
         "channelId", "channelId can't be negative"},
    };
    for (const auto& c : cases) {
        // Only PlokException is caught. An exception of another type would leave the loop and fail
        // the test.
        try {
            c.call(service);
            // The edit rows have no expected message, so a fixed text stands in for it here.
            ADD_FAILURE() << "no failure for " << (c.message ? c.message : "an edit");
        } catch (const PlokException& e) {
            EXPECT_EQ(e.Kind(), c.kind) << e.what();
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
            if (c.parameter) {
                // The parameter name is found on ArgumentException, not on the base class caught
                // here. The cast must therefore succeed for missing arguments and for out-of-range
                // ones alike.
                auto* argument = dynamic_cast<const ArgumentException*>(&e);
                ASSERT_NE(argument, nullptr) << e.what();
                EXPECT_EQ(argument->ParamName(), c.parameter);
            }
        }
    }
    // Checked once after the loop, this covers every row: none of the refused calls reached the
    // server.
    EXPECT_EQ(server.RequestCount(), 0u);
}

// Each task is declared outside the assertion so that the call and the wait are tested separately:
// the call must return normally, and the wait must throw.
TEST_F(SectionsTest, TheCallItselfNeverThrows) {
    Async::Task<Clip> edit;
    ASSERT_NO_THROW(edit = service.Ploks()->EditPlokAsync("abc", nullptr));
    EXPECT_THROW(Async::SyncWait(edit), MissingArgumentException);
    Async::Task<bool> removal;
    ASSERT_NO_THROW(removal = service.Ploks()->DeletePlokAsync("abc"));
    EXPECT_THROW(Async::SyncWait(removal), NotImplementedException);
    Async::Task<Clip> replok;
    ASSERT_NO_THROW(replok = service.Reploks()->MakeReplokAsync(-1, 0));
    EXPECT_THROW(Async::SyncWait(replok), OutOfRangeException);
}

// Holds one call for each operation that sends a request. DeletePlokAsync is left out because it
// fails before sending anything.
const AnyCall kEveryRequest[] = {
    Op([](auto& s) { return s.Ploks()->GetPlokAsync("abc"); }),
    Op([](auto& s) { return s.Ploks()->EditPlokAsync("abc", MyClip()); }),
    Op([](auto& s) { return s.Channels()->GetChannelAsync("c"); }),
    Op([](auto& s) { return s.Reploks()->MakeReplokAsync(1, 2); }),
};

TEST_F(SectionsTest, ANonSuccessStatusFailsEveryOperation) {
    // The body would decode into a record, so the failure must come from the status alone.
    server.SetDefaultAnswer(PlokTest::Answer(404, R"({"id": 1})"));
    for (const auto& call : kEveryRequest) {
        try {
            call(service);
            ADD_FAILURE() << "a 404 must fail";
        } catch (const HttpStatusException& e) {
            EXPECT_EQ(e.Status(), 404);
            EXPECT_STREQ(e.what(), "404 (Not Found)");
        }
    }
    // One request for each entry of kEveryRequest, which also shows that a failed call is not
    // repeated. The number has to follow the list when an operation is added.
    EXPECT_EQ(server.RequestCount(), 4u);
}

TEST_F(SectionsTest, ASuccessThatDecodesToNothingGivesNoRecord) {
    // An empty body and a JSON null are both a success without a record, so callers must be ready
    // for a null pointer even when nothing was thrown.
    for (const char* body : {"", "null"}) {
        server.SetDefaultAnswer(PlokTest::Answer(200, body));
        EXPECT_EQ(Async::SyncWait(service.Ploks()->GetPlokAsync("abc")), nullptr);
        EXPECT_EQ(Async::SyncWait(service.Ploks()->EditPlokAsync("abc", MyClip())), nullptr);
        EXPECT_EQ(Async::SyncWait(service.Channels()->GetChannelAsync("c")), nullptr);
        EXPECT_EQ(Async::SyncWait(service.Reploks()->MakeReplokAsync(1, 2)), nullptr);
    }
    // This is well-formed JSON, but the id is text that is not a number, so decoding fails instead
    // of giving a partly filled record.
    server.SetDefaultAnswer(PlokTest::Answer(200, R"({"id": "x"})"));
    for (const auto& call : kEveryRequest) EXPECT_THROW(call(service), DecodeException);
}

TEST_F(SectionsTest, TheAnswersDecodeIntoTheirRecords) {
    // The answer nests three clips, with ids 9, 1 and 0. The innermost has nothing but a zero id
    // and must still become a record, not a null pointer.
    server.Enqueue(PlokTest::Answer(
        200, R"({"id": 9, "channel_id": 2, "replok_to": {"id": 1, "title": "original",
                 "replok_to": {"id": 0}}})"));
    Clip replok = Async::SyncWait(service.Reploks()->MakeReplokAsync(1, 2));
    ASSERT_TRUE(replok);
    EXPECT_EQ(replok->Id, 9);
    ASSERT_TRUE(replok->ReplokTo);
    EXPECT_EQ(replok->ReplokTo->Title, "original");
    ASSERT_TRUE(replok->ReplokTo->ReplokTo);
    EXPECT_EQ(replok->ReplokTo->ReplokTo->Id, 0);

    // The permalink comes back with its space intact; escaping applies only to the request's path.
    server.Enqueue(PlokTest::Answer(200, R"({"id": 4, "permalink": "my channel"})"));
    auto channel = Async::SyncWait(service.Channels()->GetChannelAsync("my channel"));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->Id, 4);
    EXPECT_EQ(channel->Permalink, "my channel");
}

TEST(SectionsOfTheirOwn, ASectionGivenAClientSendsThroughIt) {
    PlokTest::RecordingServer server;
    auto client = std::make_shared<HttpClient>();
    // The client's base address points to another host and path. The requests arrive at the test
    // server only if the sections build full URLs from the host they were given and ignore this
    // base.
    client->SetBaseAddress("http://elsewhere.invalid/x/");
    // Both sections hold the same client, so neither is its only owner.
    ReplokManager reploks(std::string("tok"), client, server.HostPort());
    PlokManager ploks(std::string("tok"), client, server.HostPort());
    Async::SyncWait(reploks.MakeReplokAsync(1, 2));
    Async::SyncWait(ploks.GetPlokAsync("p"));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v2/reploks?access_token=tok");
    EXPECT_EQ(requests[1].target, "/api/v2/ploks/p");
    // Disposing one section closes the client that both hold.
    ploks.Dispose();
    // The second section was never disposed itself; it fails because the client it shares was
    // closed through the first.
    EXPECT_THROW(Async::SyncWait(reploks.MakeReplokAsync(1, 2)), DisposedClientException);
    // The count is unchanged, so the call on the closed client failed without sending anything.
    EXPECT_EQ(server.RequestCount(), 2u);
}

}  // namespace
