// Input built to break the service rather than to use it: bodies that nest, escape or count
// without end, and text that is not UTF-8 or longer than the log keeps.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "service_test_support.h"

namespace PlokSample::testing {
namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// `depth` arrays, one inside the other.
std::string Arrays(std::size_t depth) {
    return Repeat("[", depth) + Repeat("]", depth);
}

using HostileInputTest = ControlledServiceTest;

// Every route that reads a JSON body, with bodies that overflowed the stack, took the time of a
// huge number, or hid brackets in strings. The depth is bounded at 64: one level more is refused,
// and a refused body changes nothing. `base` is each route's valid object without its "}".
TEST_F(HostileInputTest, JsonBodiesAreBoundedOnEveryRoute) {
    struct Route {
        std::string target;
        std::string base;
        int accepted;
    };
    const Route routes[] = {
        {"/api/v2/reploks?access_token=" + service->IssueToken(),
         R"({"replok_to_id":"1001","channel_id":"101")", 201},
        {"/_control/faults", R"({"route":"/nothing/","kind":"status")", 200},
    };
    auto member = [](std::string value) {
        return [value](const std::string& base) { return base + R"(,"x":)" + value + "}"; };
    };
    auto whole = [](std::string body) { return [body](const std::string&) { return body; }; };
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> body;
        bool accepted;
    };
    const Case cases[] = {
        {"arrays 100,000 deep", whole(Arrays(100000)), false},
        {"objects 100,000 deep", whole(Repeat(R"({"a":)", 100000) + "1" + Repeat("}", 100000)),
         false},
        {"arrays 100,000 deep, never closed", whole(Repeat("[", 100000)), false},
        {"a member nested to 64 levels in all", member(Arrays(63)), true},
        {"a member nested to 65 levels in all", member(Arrays(64)), false},
        {"objects in arrays to 65 levels", member(Repeat(R"([{"a":)", 32) + "1" + Repeat("}]", 32)),
         false},
        {"100,000 brackets inside a string", member("\"" + Repeat("[{", 50000) + "\""), true},
        {"a string of 500,000 backslashes", member("\"" + Repeat("\\\\", 250000) + "\""), true},
        {"a string of backslashes that escapes its end", member("\"" + Repeat("\\", 100001) + "\""),
         false},
        {"a number of a million digits", member(Repeat("9", 1000000)), false},
        {"a fraction of a million digits", member("0." + Repeat("9", 1000000)), true},
    };
    for (const Route& route : routes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(route.target.substr(0, 20) + ": " + c.what);
            auto res = client->Post(route.target, c.body(route.base), "application/json");
            ASSERT_TRUE(res) << "the service went away";
            EXPECT_EQ(res->status, c.accepted ? route.accepted : 400) << res->body.substr(0, 200);
        }
    }
    // Nothing that was refused made a re-post or a fault.
    const auto clips = service->CatalogueSnapshot().Clips().size();
    EXPECT_EQ(clips, 300u + 4u) << "one re-post per accepted row";
    EXPECT_EQ(GetJson("/api/v2/ploks/1001")["id"], 1001);
}

// Decoded text goes into answers (a title, "no channel ..."), which are UTF-8: what is not UTF-8
// once decoded is a client's mistake, 400, and never a 500 or a clip that breaks every page.
TEST_F(HostileInputTest, TextThatIsNotUtf8IsRefused) {
    struct Case {
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"/api/v2/timeline/channel/%FF", 400},
        {"/api/v2/ploks/%FF", 400},
        {"/api/v2/timeline/tag/caf%C3", 400},
        {"/api/v2/timeline/tag/%C0%AF", 400},
        {"/api/v2/search?q=%ED%A0%80&page=1&per_page=1&order_by=", 400},
        {"/api/v2/timeline/tag/memes?page=1&per_page=1&order_by=%FF", 400},
        {"/api/v2/timeline/tag/caf%C3%A9?page=1&per_page=1", 200},
        {"/api/v2/timeline/channel/%E2%82%AC", 404},
    };
    for (const Case& c : cases) {
        auto res = client->Get(c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, c.status) << c.target << "\n" << res->body;
    }
    const Json before = GetJson("/api/v2/ploks/1001");
    const std::string edit = "/api/v2/ploks/1001/update_info?access_token=" + service->IssueToken();
    auto res = client->Post(edit, "plok%5Btitle%5D=%FF", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(GetJson("/api/v2/ploks/1001"), before) << "the title did not change";
    EXPECT_EQ(GetJson("/api/v2/timeline/explore/newest?page=1&per_page=100")["ploks"].size(), 100u);
}

// A target is logged as UTF-8 and cut on a character boundary, so the log stays readable as
// JSON whatever targets came before.
TEST_F(HostileInputTest, TheRequestLogStaysJsonAfterOddTargets) {
    const std::string euro = "\xE2\x82\xAC";
    // 2,100 bytes, the 2,048th inside a euro sign.
    std::string longTarget = "/api/v2/timeline/tag/x";
    while (longTarget.size() < 2100) {
        longTarget += euro;
    }
    ASSERT_NE((2048 - 22) % 3, 0u) << "the cut falls inside a character";
    for (const std::string& target : {std::string("/api/v2/ploks/\xFF\xFE"
                                                  "1"),
                                      longTarget}) {
        Peer peer(service->Port());
        peer.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_NE(StatusOf(peer.ReadAnswer()), 0);
    }
    auto res = client->Get("/_control/requests");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    Json log = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(log.is_array() && log.size() == 2) << res->body;
    EXPECT_EQ(log[0]["target"],
              "/api/v2/ploks/\xEF\xBF\xBD\xEF\xBF\xBD"
              "1");
    const std::string cut = log[1]["target"];
    EXPECT_TRUE(cut.ends_with(euro + "...")) << cut.substr(cut.size() - 10);
    EXPECT_EQ(cut.size(), 2047u + 3u);
    EXPECT_EQ(cut.substr(0, 2047), longTarget.substr(0, 2047));
    EXPECT_EQ(service->Requests()[1].target, cut);
}

}  // namespace
}  // namespace PlokSample::testing
