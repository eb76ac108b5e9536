/*
 * Runs the plok command line against a recording server and checks both ends of a run: the request
 * that reached the server, and the exit status and text that came back. Run wraps a test's
 * arguments with the server's address, a config directory of the test's own and a token. The tests
 * keep three outcomes apart: status 0 with a result on standard output, status 1 with one error
 * line for a refused value or answer, and status 2 for a malformed command line. A request count
 * of zero proves that a command was stopped before sending.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/plok_cli.h"
#include "tests/support/recording_server.h"

namespace {

using PlokTest::Plok;

// The config directory is named after the server's port, so tests that run side by side do not
// share files. It is cleared before a test as well as after, since a port can come round again
// after a run that was cut off.
class PlokSections : public testing::Test {
protected:
    PlokSections() {
        server.SetDefaultAnswer(PlokTest::Answer(200, "null"));
        config = std::filesystem::path(testing::TempDir()) /
                 ("plok_cli_sections_" + std::to_string(server.Port()));
        std::filesystem::remove_all(config);
    }
    ~PlokSections() override { std::filesystem::remove_all(config); }

    // Runs `plok --host <server> args...` with a token of its own in the environment.
    PlokTest::ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--host", server.HostPort()});
        // This token is the access_token=tok in the expected edit, channel and replok targets; the
        // search and clip get targets carry none. The config path keeps the settings of whoever
        // runs the tests out of the result.
        return Plok(args, {"XDG_CONFIG_HOME=" + config.string(), "PLOK_TOKEN=tok"});
    }

    PlokTest::RecordingServer server;
    std::filesystem::path config;
};

// Targets and bodies are compared exactly, so the order of their fields is pinned too. The rows
// for search all, channels and ploks that leave options out pin the defaults: page 1, 20 per page,
// and an order_by that is empty but still sent.
TEST_F(PlokSections, EachSubcommandReachesItsEndpoint) {
    struct Case {
        std::vector<std::string> args;
        const char* method;
        // Path and query as sent, percent-encoded: a b&c#d becomes a%20b%26c%23d, so that & and #
        // do not cut the value short.
        const char* target;
        // Empty for a GET. An edit sends a form, where a space becomes + (My clip gives My+clip)
        // and brackets become %5B and %5D; replok sends JSON with its numbers as strings.
        const char* body;
    } cases[] = {
        {{"search", "all", "cats"},
         "GET",
         "/api/v2/search?q=cats&page=1&per_page=20&order_by=",
         ""},
        {{"search", "all", "a b&c#d", "--page", "0", "--per-page", "0", "--order", "likes_count"},
         "GET",
         "/api/v2/search?q=a%20b%26c%23d&page=0&per_page=0&order_by=likes_count",
         ""},
        {{"search", "channels", "cats", "--order", "followers_count"},
         "GET",
         "/api/v2/search/channels?q=cats&page=1&per_page=20&order_by=followers_count",
         ""},
        {{"search", "ploks", "cats", "--page", "3"},
         "GET",
         "/api/v2/search/ploks?q=cats&page=3&per_page=20&order_by=",
         ""},
        {{"search", "tags", "cat s"}, "GET", "/api/v2/tags/search?title=cat%20s", ""},
        // A value that is also a command's name stays a value; numbers reach their bounds.
        {{"search", "ploks", "clip", "--per-page", "2147483647", "--page", "+2147483647"},
         "GET",
         "/api/v2/search/ploks?q=clip&page=2147483647&per_page=2147483647&order_by=",
         ""},
        {{"search", "all", "tags"},
         "GET",
         "/api/v2/search?q=tags&page=1&per_page=20&order_by=",
         ""},
        {{"clip", "get", "abc"}, "GET", "/api/v2/ploks/abc", ""},
        {{"clip", "edit", "abc", "--title", "My clip", "--channel", "5", "--visibility", "public",
          "--tags", "cat,funny"},
         "POST",
         "/api/v2/ploks/abc/update_info?access_token=tok",
         "plok%5Btitle%5D=My+clip&plok%5Bchannel_id%5D=5&plok%5Boriginal_visibility_type%5D=public"
         "&plok%5Btags%5D=cat%2Cfunny"},
        // No --title: an absent title; --tags '': the empty list.
        {{"clip", "edit", "abc", "--channel", "-3", "--visibility", "private", "--tags", ""},
         "POST",
         "/api/v2/ploks/abc/update_info?access_token=tok",
         "plok%5Btitle%5D=&plok%5Bchannel_id%5D=-3&plok%5Boriginal_visibility_type%5D=private"
         "&plok%5Btags%5D="},
        {{"clip", "edit", "abc", "--title", "", "--visibility", "", "--tags", "a,,b"},
         "POST",
         "/api/v2/ploks/abc/update_info?access_token=tok",
         "plok%5Btitle%5D=&plok%5Bchannel_id%5D=0&plok%5Boriginal_visibility_type%5D="
         "&plok%5Btags%5D=a%2C%2Cb"},
        // A value may begin with a dash; a number is decimal, also with a leading zero.
        {{"clip", "edit", "abc", "--title", "-x", "--channel", "010", "--visibility", "-", "--tags",
          "-a"},
         "POST",
         "/api/v2/ploks/abc/update_info?access_token=tok",
         "plok%5Btitle%5D=-x&plok%5Bchannel_id%5D=10&plok%5Boriginal_visibility_type%5D=-"
         "&plok%5Btags%5D=-a"},
        {{"channel", "get", "my channel"},
         "GET",
         "/api/v2/channels/my%20channel?access_token=tok",
         ""},
        {{"replok", "12", "34"},
         "POST",
         "/api/v2/reploks?access_token=tok",
         R"({"replok_to_id":"12","channel_id":"34"})"},
    };
    for (const auto& c : cases) {
        std::size_t before = server.RequestCount();
        auto r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.target << ": " << r.err;
        auto requests = server.Requests();
        // The server keeps the requests of earlier cases, hence the count taken before the run. A
        // mismatch ends the test, because back() below needs a request to look at.
        ASSERT_EQ(requests.size(), before + 1) << c.target;
        EXPECT_EQ(requests.back().method, c.method);
        EXPECT_EQ(requests.back().target, c.target);
        EXPECT_EQ(requests.back().body, c.body) << c.target;
    }
}

TEST_F(PlokSections, PrintsTheRecordTheTagListOrNull) {
    // The answer has no flag, yet the output must open with one: a member that the service leaves
    // out is printed as null, not dropped.
    server.Enqueue(PlokTest::Answer(200, R"({"id": 7, "replok_to": {"id": 3}})"));
    auto replok = Run({"replok", "3", "1"});
    EXPECT_EQ(replok.exitCode, 0);
    // rfind with position 0 tries only the very start, so this asks whether the output begins with
    // these lines.
    EXPECT_EQ(replok.out.rfind("{\n  \"flag\": null,", 0), 0u) << replok.out;
    EXPECT_NE(replok.out.find("\"replok_to\": {\n"), std::string::npos);

    // Ids 2 and 1 must be printed in the order they came, so the list is not sorted. The missing
    // title and both missing values print as null.
    server.Enqueue(PlokTest::Answer(200, R"([{"id": 2, "title": "b"}, {"id": 1}])"));
    auto tags = Run({"search", "tags", "x"});
    EXPECT_EQ(tags.out,
              "[\n  {\n    \"id\": 2,\n    \"title\": \"b\",\n    \"value\": null\n  },\n"
              "  {\n    \"id\": 1,\n    \"title\": null,\n    \"value\": null\n  }\n]\n");
    server.Enqueue(PlokTest::Answer(200, "[]"));
    EXPECT_EQ(Run({"search", "tags", "x"}).out, "[]\n");

    // An empty body with status 200 counts as no record, not as a failure.
    server.Enqueue(PlokTest::Answer(200, ""));
    auto none = Run({"channel", "get", "c"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "null\n");
}

// First come the refusals made before anything is sent, then those by the server. A value such as
// -1 is a well-formed number, so it gets through parsing and fails the range check, with status 1
// and not 2.
TEST_F(PlokSections, FailuresPrintOneLineWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        // The whole of standard error. With two bad values the first one checked is named: page -1
        // with per-page -5 reports page, and replok -1 -1 reports replokToId.
        const char* err;
    } cases[] = {
        {{"search", "all", "  "},
         "error: missing-argument: search can't be null or empty [parameter: search]\n"},
        {{"search", "ploks", "cats", "--page", "-1", "--per-page", "-5"},
         "error: out-of-range: page can't be negative [parameter: page]\n"},
        {{"search", "channels", "cats", "--per-page", "-5"},
         "error: out-of-range: perPage can't be negative [parameter: perPage]\n"},
        {{"search", "tags", ""},
         "error: missing-argument: search can't be null or empty [parameter: search]\n"},
        {{"clip", "get", " "},
         "error: missing-argument: plokId can't be null or empty [parameter: plokId]\n"},
        {{"channel", "get", ""},
         "error: missing-argument: permalink can't be null or empty [parameter: permalink]\n"},
        {{"replok", "-1", "-1"},
         "error: out-of-range: replokToId can't be negative [parameter: replokToId]\n"},
        {{"replok", "5", "-1"},
         "error: out-of-range: channelId can't be negative [parameter: channelId]\n"},
        {{"clip", "delete", "abc"}, "error: not-implemented: Not implemented yet\n"},
    };
    for (const auto& c : cases) {
        auto r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // An edit without a visibility or without --tags is refused by the section, not sent, and
    // the refusal names the option that is missing rather than the record's member.
    struct Missing {
        std::vector<std::string> args;
        // Appears twice in the expected message. When both options are absent, --visibility is the
        // one named.
        const char* option;
    } missing[] = {{{"clip", "edit", "abc", "--visibility", "public"}, "--tags"},
                   {{"clip", "edit", "abc", "--tags", "a"}, "--visibility"},
                   {{"clip", "edit", "abc"}, "--visibility"}};
    for (const Missing& m : missing) {
        auto r = Run(m.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string("error: missing-argument: ") + m.option +
                             " is required [parameter: " + m.option + "]\n");
    }
    EXPECT_EQ(server.RequestCount(), 0u);

    // The commands below must be valid enough to reach the server. The edit gives --tags an empty
    // value, which counts as given, unlike the absent --tags above.
    server.SetDefaultAnswer(PlokTest::Answer(404, "{}"));
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"search", "all", "cats"},
             {"search", "tags", "cats"},
             {"clip", "get", "abc"},
             {"clip", "edit", "abc", "--visibility", "public", "--tags", ""},
             {"channel", "get", "c"},
             {"replok", "1", "2"}}) {
        auto r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err, "error: http-status: 404 (Not Found)\n") << args[0];
    }
    // The count was zero before the loop, so this is one request for each of the six commands; a
    // retry after the 404 would raise it.
    EXPECT_EQ(server.RequestCount(), 6u);
}

// Options belong to single commands: --page is fine for search all but refused for search tags.
// 2147483648 and -2147483649 lie one past either end of the 32-bit range, while the endpoint test
// has 2147483647 accepted.
TEST_F(PlokSections, UsageErrorsExitTwoAndSendNothing) {
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {"search"},
             {"search", "all"},
             {"search", "everything", "cats"},
             {"search", "all", "cats", "more"},
             {"search", "all", "cats", "--page", "one"},
             {"search", "tags", "cats", "--order", "newest"},
             {"search", "tags", "cats", "--page", "2"},
             {"clip"},
             {"clip", "get"},
             {"clip", "remove", "abc"},
             {"clip", "get", "abc", "--title", "t"},
             {"clip", "edit", "abc", "--channel", "five"},
             {"clip", "edit", "abc", "--colour", "red"},
             {"channel"},
             {"channel", "get"},
             {"channel", "list", "c"},
             {"replok", "1"},
             {"replok", "1", "x"},
             {"replok", "1", "2", "3"},
             {"replok", "99999999999", "2"},
             // Numbers past 32 bits, or not written in decimal, are refused rather than cut.
             {"search", "all", "cats", "--page", "2147483648"},
             {"search", "all", "cats", "--per-page", "-2147483649"},
             {"search", "all", "cats", "--page", " 1"},
             {"search", "all", "cats", "--page", ""},
             {"clip", "edit", "abc", "--channel", "0x10"},
             {"clip", "edit", "abc", "--channel", "1e3"},
             {"replok", "1", "2147483648"},
         }) {
        auto r = Run(usage);
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(usage);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
