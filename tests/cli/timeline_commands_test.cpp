/*
 * Runs the plok timeline command against a recording server and checks the address each kind of
 * timeline asks for, where the token comes from, what is printed and how failures end. Target
 * serves the tests that care only about the request: it runs a command that must succeed and
 * returns the last target the server saw. Tests that look at output or exit status call Plok
 * directly. Status 1 stands for a refused value, answer or connection, and status 2 for a
 * malformed command line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/plok_cli.h"
#include "tests/support/recording_server.h"

namespace {

using PlokTest::Plok;

class PlokTimeline : public testing::Test {
protected:
    PlokTimeline() {
        // A page with one clip, so that commands succeed unless a test queues another answer
        // first.
        server.SetDefaultAnswer(PlokTest::Answer(200, R"({"page": 1, "ploks": [{"id": 3}]})"));
        config = std::filesystem::path(testing::TempDir()) /
                 ("plok_cli_" + std::to_string(server.Port()));
        std::filesystem::remove_all(config);
    }
    ~PlokTimeline() override { std::filesystem::remove_all(config); }

    // Runs `plok --host <server> args...` and gives the request target the server saw.
    std::string Target(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {"--host", server.HostPort()});
        // Set for each run that goes through Target, so the token file that a test writes under
        // config is the one plok finds. env is a copy, and the caller's list stays as it was.
        env.push_back("XDG_CONFIG_HOME=" + config.string());
        auto r = Plok(args, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto requests = server.Requests();
        // An empty target matches none of the expected ones, so a run that sent nothing fails the
        // comparison instead of calling back() on an empty list.
        return requests.empty() ? "" : requests.back().target;
    }

    PlokTest::RecordingServer server;
    std::filesystem::path config;
};

// Without --order no order_by is sent, while --order with an empty value sends order_by= with
// nothing after it. A tag is percent-encoded, but a custom path keeps its slash. Of a repeated
// option the last one counts: --page 2 --page 3 asks for page 3.
TEST_F(PlokTimeline, EachKindReachesItsEndpoint) {
    struct Case {
        std::vector<std::string> args;
        const char* target;
    } cases[] = {
        {{"timeline", "tag", "cats"}, "/api/v2/timeline/tag/cats?page=1&per_page=20"},
        {{"timeline", "tag", "a b", "--page", "2", "--per-page", "5", "--order", "oldest"},
         "/api/v2/timeline/tag/a%20b?page=2&per_page=5&order_by=oldest"},
        {{"timeline", "tag", "cats", "--order", ""},
         "/api/v2/timeline/tag/cats?page=1&per_page=20&order_by="},
        {{"timeline", "hot", "--order", "likes_count"},
         "/api/v2/timeline/hot?page=1&per_page=20&order_by=likes_count"},
        {{"timeline", "rising"}, "/api/v2/timeline/rising/?page=1&per_page=20"},
        {{"timeline", "likes"}, "/api/v2/timeline/likes/?page=1&per_page=20"},
        {{"timeline", "user"}, "/api/v2/timeline?access_token=&page=1&per_page=20"},
        {{"timeline", "channel", "7"}, "/api/v2/timeline/channel/7?page=1&per_page=20"},
        {{"timeline", "explore", "random"}, "/api/v2/timeline/explore/random?page=1&per_page=20"},
        {{"timeline", "custom", "timeline/x"}, "/api/v2/timeline/x?page=1&per_page=20"},
        {{"timeline", "tag", "user", "--per-page=7"},
         "/api/v2/timeline/tag/user?page=1&per_page=7"},
        {{"timeline", "rising", "--page", "2", "--page", "3"},
         "/api/v2/timeline/rising/?page=3&per_page=20"},
    };
    for (const auto& c : cases) EXPECT_EQ(Target(c.args), c.target) << c.args[1];
}

TEST_F(PlokTimeline, TheTokenComesFromTheEnvironmentElseTheTokenFile) {
    EXPECT_EQ(Target({"timeline", "user"}, {"PLOK_TOKEN=env-token"}),
              "/api/v2/timeline?access_token=env-token&page=1&per_page=20");
    // The constructor removed config, and an ofstream does not create missing directories, so they
    // must be made before the file is written.
    std::filesystem::create_directories(config / "plok");
    // The unnamed stream closes at the end of the statement, so the text is on disk before plok
    // starts. The line break must not reach the query: the expected token ends at file-token.
    std::ofstream(config / "plok" / "token") << "file-token\n";
    EXPECT_EQ(Target({"timeline", "user"}),
              "/api/v2/timeline?access_token=file-token&page=1&per_page=20");
}

TEST_F(PlokTimeline, PrintsThePageWithoutItsRawText) {
    auto r = Plok({"--host", server.HostPort(), "timeline", "hot"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("{\n  \"page\": 1,", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("\"json\""), std::string::npos);
    // The hot timeline gives no page for a refusal; the command fails all the same.
    server.Enqueue(PlokTest::Answer(404, "{}"));
    auto refused = Plok({"--host", server.HostPort(), "timeline", "hot"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error: http-status: 404 (Not Found)\n");
}

TEST_F(PlokTimeline, FailuresAndUsageErrors) {
    auto blank = Plok({"--host", server.HostPort(), "timeline", "tag", "  "});
    EXPECT_EQ(blank.exitCode, 1);
    EXPECT_EQ(blank.err,
              "error: missing-argument: tagName can't be null or empty [parameter: tagName]\n");
    auto negative = Plok({"--host", server.HostPort(), "timeline", "hot", "--page", "-1"});
    EXPECT_EQ(
        negative.err,
        "error: out-of-range: page and perpage can't be negative [parameter: page or perpage]\n");
    server.Enqueue(PlokTest::Answer(404, "{}"));
    auto strict = Plok({"--host", server.HostPort(), "timeline", "channel", "5"});
    EXPECT_EQ(strict.err, "error: http-status: 404 (Not Found)\n");
    // The one request is the channel timeline's. The blank tag and the negative page were refused
    // before sending, which also left the queued 404 for the channel run.
    EXPECT_EQ(server.RequestCount(), 1u);

    for (std::vector<std::string> usage :
         std::vector<std::vector<std::string>>{{"timeline"},
                                               {"timeline", "user", "--order", "x"},
                                               {"timeline", "explore", "random", "--order", "x"},
                                               {"timeline", "tag"},
                                               {"timeline", "nope"},
                                               {"timeline", "hot", "--page", "one"},
                                               {"timeline", "hot", "--per-page", "99999999999"},
                                               {"timeline", "likes", "--page", "0x10"},
                                               {"timeline", "hot", "extra"}}) {
        // usage is the loop's own copy, so the host can be put in front of it.
        usage.insert(usage.begin(), {"--host", server.HostPort()});
        EXPECT_EQ(Plok(usage).exitCode, 2) << testing::PrintToString(usage);
    }
    // Nothing is expected to listen on port 1, so the connection itself fails. Only the start of
    // the message is checked, as the rest may depend on the system.
    auto unreachable = Plok({"--host", "127.0.0.1:1", "timeline", "hot"});
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_EQ(unreachable.err.rfind("error: transport: ", 0), 0u) << unreachable.err;
}

}  // namespace
