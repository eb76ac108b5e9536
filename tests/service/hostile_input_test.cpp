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

class HostileInputTest : public ServiceTest {
protected:
    SampleServiceOptions Options() override {
        SampleServiceOptions options;
        options.controlRoutes = true;
        return options;
    }
};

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
        {"objects 100,000 deep",
         whole(Repeat(R"({"a":)", 100000) + "1" + Repeat("}", 100000)), false},
        {"arrays 100,000 deep, never closed", whole(Repeat("[", 100000)), false},
        {"a member nested to 64 levels in all", member(Arrays(63)), true},
        {"a member nested to 65 levels in all", member(Arrays(64)), false},
        {"objects in arrays to 65 levels",
         member(Repeat(R"([{"a":)", 32) + "1" + Repeat("}]", 32)), false},
        {"100,000 brackets inside a string", member("\"" + Repeat("[{", 50000) + "\""), true},
        {"a string of 500,000 backslashes", member("\"" + Repeat("\\\\", 250000) + "\""), true},
        {"a string of backslashes that escapes its end",
         member("\"" + Repeat("\\", 100001) + "\""), false},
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

}  // namespace
}  // namespace PlokSample::testing
