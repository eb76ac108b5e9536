// plok as a script uses it, against the sample service: a failure is never a success, every
// command has its own help, and records print for people (a table) or for pipes (ids).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "service/sample_service.h"
#include "tests/cli/plok_cli.h"
#include "tests/support/recording_server.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Shares one running sample service among the tests, because starting it for each would be slower.
// Tests may add faults to it but must not rely on anything an earlier test left there.
class PlokScripting : public testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the suite. The service must be started
    // here because Run asks it for its address on each call.
    static void SetUpTestSuite() {
        s_service = new PlokSample::SampleService(PlokSample::SampleServiceOptions{});
        s_service->Start();
    }
    static void TearDownTestSuite() {
        s_service->Stop();
        delete s_service;
    }
    // Faults live in the shared service, so one left behind would break later tests. The table
    // test relies on this: it adds an EmptyBody fault and does not clear it itself.
    void TearDown() override { s_service->ClearFaults(); }

    // `plok --host <service> args...`, with no token unless `environment` gives one.
    static PlokTest::ProcessResult Run(std::vector<std::string> args,
                                       std::vector<std::string> environment = {},
                                       std::string input = "") {
        // Global options stand before the command, so the host is inserted at the front: {"clip",
        // "get", "5"} becomes --host HOST:PORT clip get 5.
        args.insert(args.begin(), {"--host", s_service->HostPort()});
        // Points the configuration folder away from the user's own, so that a login saved there
        // cannot supply a token to the cases that expect a 401.
        environment.push_back("XDG_CONFIG_HOME=" + testing::TempDir() + "plok-scripting-none");
        return PlokTest::Plok(args, environment, input);
    }

    // A final newline adds no extra element, while a blank line inside the text is kept as an
    // empty string: "7\n9\n" gives two lines, "a\n\nb\n" gives three.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static PlokSample::SampleService* s_service;
};

// A static data member that is not inline needs this one definition outside the class.
PlokSample::SampleService* PlokScripting::s_service = nullptr;

TEST_F(PlokScripting, AnAnswerThatIsNoSuccessFailsTheCommandWhicheverOperationItWas) {
    using PlokSample::FaultKind;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        // Added to the service just for this row; empty means the service answers normally.
        std::optional<PlokSample::Fault> fault;
        int exitCode;
        // An empty text is stricter than a prefix: nothing at all may be printed.
        std::string out;  // the start of it
        std::string err;  // whole
    } cases[] = {
        // Operations that give no record for a refusal: the status says what happened.
        {"an unknown category",
         {"timeline", "explore", "bogus"},
         {},
         {},
         1,
         "",
         "error: http-status: 404 (Not Found): no explore category bogus\n"},
        {"a custom path that is no route",
         {"timeline", "custom", "featured"},
         {},
         {},
         1,
         "",
         "error: http-status: 404 (Not Found): no such route: /api/v2/featured\n"},
        {"the user timeline without a token",
         {"timeline", "user"},
         {},
         {},
         1,
         "",
         "error: http-status: 401 (Unauthorized): this request needs a valid access_token\n"},
        {"the user timeline with a wrong token",
         {"timeline", "user"},
         {"PLOK_TOKEN=not-a-token"},
         {},
         1,
         "",
         "error: http-status: 401 (Unauthorized): this request needs a valid access_token\n"},
        {"a server error on a timeline: its body is not read",
         {"timeline", "hot"},
         {},
         PlokSample::Fault{"/api/v2/timeline/hot", FaultKind::Status, 503},
         1,
         "",
         "error: http-status: 503 (Service Unavailable)\n"},
        // A strict operation fails as before, now with the service's own words.
        {"an unknown clip",
         {"clip", "get", "99999"},
         {},
         {},
         1,
         "",
         "error: http-status: 404 (Not Found): no clip 99999\n"},
        // Successes.
        {"a custom path that is a route",
         {"timeline", "custom", "timeline/featured", "--per-page", "1"},
         {},
         {},
         0,
         "{\n  \"page\": 1,",
         ""},
        {"a success whose body holds nothing",
         {"clip", "get", "1001"},
         {},
         PlokSample::Fault{"/api/v2/ploks/", FaultKind::EmptyBody},
         0,
         "null\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault has to be in place before plok starts, as the service applies it when the
        // request arrives.
        if (c.fault) s_service->AddFault(*c.fault);
        PlokTest::ProcessResult r = Run(c.args, c.environment);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_THAT(r.out, StartsWith(c.out));
        // Each string starts with the empty string, so the check above proves nothing for the rows
        // that expect no output.
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
        // TearDown runs only after the whole test. Without this, a fault from one row would still
        // be active in the rows that follow.
        s_service->ClearFaults();
    }
}

TEST_F(PlokScripting, TheServicesOwnMessageReachesTheTerminalOnlyAsText) {
    // A server with scripted answers, because these rows need bodies chosen to the byte: control
    // characters, HTML, a message of the wrong type and one that is very long.
    PlokTest::RecordingServer server;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string body;
        std::string err;
    } cases[] = {
        // A terminal would clear itself, ring, or start a line that looks like plok's own.
        {{"clip", "get", "5"},
         404,
         R"({"error": "x", "message": "no \u001b[2Jsuch\nclip\u0007 \u009b31m"})",
         "error: http-status: 404 (Not Found): no \\x1b[2Jsuch\\nclip\\x07 \\u009b31m\n"},
        // Lenient, and the OAuth form of a message.
        {{"timeline", "hot"},
         403,
         R"({"error": "forbidden", "error_description": "not for you"})",
         "error: http-status: 403 (Forbidden): not for you\n"},
        {{"timeline", "rising"},
         400,
         R"({"error": "bad_request"})",
         "error: http-status: 400 (Bad Request): bad_request\n"},
        // No message to be had: the status alone.
        {{"clip", "get", "5"},
         404,
         "<html>not found</html>",
         "error: http-status: 404 (Not Found)\n"},
        {{"clip", "get", "5"}, 404, R"({"message": 42})", "error: http-status: 404 (Not Found)\n"},
        {{"clip", "get", "5"},
         404,
         R"({"message": ")" + std::string(70000, 'a') + R"("})",
         "error: http-status: 404 (Not Found)\n"},
    };
    for (const Case& c : cases) {
        // One answer is queued for each run just before it starts, so the answers stay in step
        // with the rows.
        server.Enqueue(PlokTest::Answer(c.status, c.body));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--host", server.HostPort()});
        PlokTest::ProcessResult r = PlokTest::Plok(args);
        EXPECT_EQ(r.exitCode, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    // A message longer than a line is cut.
    server.Enqueue(PlokTest::Answer(404, R"({"message": ")" + std::string(1000, 'b') + R"("})"));
    PlokTest::ProcessResult r = PlokTest::Plok({"--host", server.HostPort(), "clip", "get", "5"});
    // Of the 1000 characters, 300 are kept and a single ellipsis is added. The 70000-character
    // message in the table is treated differently: it is not cut but left out, and only the status
    // is printed.
    EXPECT_EQ(r.err, "error: http-status: 404 (Not Found): " + std::string(300, 'b') + "\u2026\n");
}

TEST_F(PlokScripting, EveryCommandDescribesItselfAndTheValuesTheServiceKnows) {
    struct Case {
        std::vector<std::string> words;
        // Fragments that must all appear in the help, in no particular order. Those ending in a
        // newline also fix where the usage line stops.
        std::vector<std::string> says;
    } cases[] = {
        {{},
         {"usage: plok [--host HOST[:PORT]]", "timeline tag", "auth status|logout",
          "--output json|table|ids", "Exit status:"}},
        {{"timeline"}, {"usage: plok timeline COMMAND", "timeline explore CATEGORY"}},
        {{"timeline", "tag"},
         {"usage: plok timeline tag TAG [--page N] [--per-page N] [--order ORDER]\n",
          "newest_popular, newest, oldest, likes_count,", "other values are sent as given"}},
        {{"timeline", "explore"},
         {"usage: plok timeline explore CATEGORY [--page N] [--per-page N]\n",
          "newest, plok_of_the_day, random"}},
        {{"search", "channels"}, {"usage: plok search channels QUERY", "followers_count, newest"}},
        {{"clip", "edit"},
         {"usage: plok clip edit ID [--title T] [--channel N] --visibility V --tags a,b,c\n",
          "public, friend, unlisted, private"}},
        {{"auth", "login"}, {"--no-browser", "--wait SECONDS", "PLOK_APP_ID"}},
        {{"decode"}, {"one of: Authorization, Category, Channel"}},
    };
    for (const Case& c : cases) {
        // Each row is asked in both forms, for example "timeline tag --help" and "help timeline
        // tag", and the two must print the same. The row without words becomes "--help" and
        // "help".
        std::vector<std::string> asked = c.words;
        asked.push_back("--help");
        std::vector<std::string> helped = c.words;
        helped.insert(helped.begin(), "help");
        SCOPED_TRACE(testing::PrintToString(c.words));
        const PlokTest::ProcessResult help = PlokTest::Plok(asked);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        for (const std::string& said : c.says) EXPECT_THAT(help.out, HasSubstr(said));
        const PlokTest::ProcessResult same = PlokTest::Plok(helped);
        EXPECT_EQ(same.exitCode, 0);
        EXPECT_EQ(same.out, help.out);
    }
    // A value the service does not know is still sent.
    PlokTest::RecordingServer server;
    // The default answer lets the command succeed whatever it asks for, so the test can look at
    // the request itself.
    server.SetDefaultAnswer(PlokTest::Answer(200, "{}"));
    EXPECT_EQ(PlokTest::Plok(
                  {"--host", server.HostPort(), "timeline", "tag", "cats", "--order", "sideways"})
                  .exitCode,
              0);
    // The order reaches the service unchanged, although it is none of the values listed in the
    // help. The list informs the user and does not restrict what is sent.
    EXPECT_THAT(server.Requests().back().target, HasSubstr("&order_by=sideways"));

    const PlokTest::ProcessResult unknown = PlokTest::Plok({"help", "timeline", "nope"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "plok: help: no command 'timeline nope'\nTry 'plok --help'.\n");
    const PlokTest::ProcessResult version = PlokTest::Plok({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The expected version is a macro set by the build, so it needs no edit here when the version
    // changes.
    EXPECT_EQ(version.out, std::string("plok ") + PLOK_TEST_VERSION + "\n");
}

TEST_F(PlokScripting, ATableForPeopleFitsTheTerminalAndIdsFeedPipes) {
    const std::vector<std::string> page = {"timeline", "tag", "cats", "--per-page", "4"};
    // Puts the output mode before the command, and Run then puts the host before that: --host
    // HOST:PORT --output ids timeline tag cats --per-page 4.
    auto with = [&](const char* mode, const std::vector<std::string>& args,
                    std::vector<std::string> environment = {}) {
        std::vector<std::string> line = {"--output", mode};
        line.insert(line.end(), args.begin(), args.end());
        return Run(line, environment);
    };
    const PlokTest::ProcessResult ids = with("ids", page);
    ASSERT_EQ(ids.exitCode, 0) << ids.err;
    const std::vector<std::string> idLines = Lines(ids.out);
    // An assertion that stops the test, because the loop over the table rows indexes idLines and
    // would read past its end if there were fewer ids.
    ASSERT_EQ(idLines.size(), 4u);
    for (const std::string& id : idLines) EXPECT_TRUE(std::regex_match(id, std::regex("\\d+")));

    // Wide enough, every cell whole; narrow, the table gives way and no line is wider.
    const PlokTest::ProcessResult wide = with("table", page, {"COLUMNS=200"});
    ASSERT_EQ(wide.exitCode, 0) << wide.err;
    const std::vector<std::string> rows = Lines(wide.out);
    // One header line and the four clips requested.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(std::regex_match(rows[0], std::regex("ID +TITLE +CHANNEL +DURATION +LINK")))
        << rows[0];
    // Starts at 1 to skip the header, so row i belongs to id i - 1. This needs both runs to list
    // the clips in the same order. At least two spaces follow an id: a shorter one is padded
    // further and still matches.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_THAT(rows[i], StartsWith(idLines[i - 1] + "  "));
        EXPECT_THAT(rows[i], HasSubstr("http://" + s_service->HostPort() + "/media/video/"));
    }
    for (int columns : {60, 80, 100}) {
        const PlokTest::ProcessResult narrow =
            with("table", page, {"COLUMNS=" + std::to_string(columns)});
        for (const std::string& row : Lines(narrow.out)) {
            // Counted in characters: a cut cell ends in one "…", three bytes.
            std::size_t characters = 0;
            // Counts the bytes that are not UTF-8 continuation bytes, which have the form
            // 10xxxxxx. The ellipsis is E2 80 A6: E2 & C0 is C0 and counts, while 80 and A6 both
            // give 80 and do not, so three bytes make one character.
            for (unsigned char c : row) characters += (c & 0xC0) != 0x80;
            EXPECT_LE(characters, static_cast<std::size_t>(columns)) << row;
        }
        // A narrow table shortens its cells; it neither drops rows nor wraps them onto further
        // lines.
        EXPECT_EQ(Lines(narrow.out).size(), 5u);
    }

    // A search answers channels and clips: a table of each.
    const PlokTest::ProcessResult both =
        with("table", {"search", "all", "cat", "--per-page", "2"}, {"COLUMNS=120"});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    const std::vector<std::string> parts = Lines(both.out);
    // Stops the test before parts[0] is read from an empty list. The blank line between the tables
    // counts too, since Lines keeps it.
    ASSERT_GE(parts.size(), 4u);
    EXPECT_THAT(parts[0], StartsWith("ID   TITLE"));
    EXPECT_THAT(parts[0], HasSubstr("PERMALINK"));
    // The blank line separates the two tables, and each sizes its own columns. Three spaces after
    // "ID" in the first header mean ids three digits wide (2 + 3 = 3 + 2), four spaces here mean
    // four digits (2 + 4 = 4 + 2).
    EXPECT_THAT(both.out, HasSubstr("\n\nID    TITLE"));
    const PlokTest::ProcessResult tags = with("ids", {"search", "tags", "ca"});
    EXPECT_THAT(tags.out, HasSubstr("2\n"));  // cats
    // A single record prints its id just as a list does, one to a line.
    const PlokTest::ProcessResult one = with("ids", {"clip", "get", "1005"});
    EXPECT_EQ(one.out, "1005\n");

    // Nothing to show is nothing, not "null".
    s_service->AddFault({"/api/v2/ploks/", PlokSample::FaultKind::EmptyBody});
    // The same empty body prints "null" in the default JSON output, as an earlier test expects. A
    // table has no row for it, so the output is empty and the command still succeeds.
    const PlokTest::ProcessResult none = with("table", {"clip", "get", "1001"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");

    // Decoded records print the same ways; what has no rows, or is no record, is refused.
    const PlokTest::ProcessResult decoded =
        Run({"--output", "ids", "decode", "Tags"}, {}, R"([{"id": 7}, {"id": 9}])");
    EXPECT_EQ(decoded.out, "7\n9\n");
    // Three different reasons for refusal: xml is no output mode, prettify yields no record, and
    // Authorization is a record without rows. The input is valid JSON, so the status 2 is due to
    // the option and not to decoding.
    for (std::vector<std::string> refused :
         std::vector<std::vector<std::string>>{{"--output", "xml", "timeline", "hot"},
                                               {"--output", "table", "prettify"},
                                               {"--output", "ids", "decode", "Authorization"}}) {
        const PlokTest::ProcessResult r = Run(refused, {}, "{}");
        EXPECT_EQ(r.exitCode, 2) << refused[1];
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("plok: ")) << r.err;
    }
}

// The service's texts in a table or in JSON come out as text: nothing a terminal acts on.
TEST_F(PlokScripting, TextFromTheServicePrintsWithoutWhatATerminalActsOn) {
    PlokTest::RecordingServer server;
    const std::string clip =
        R"({"id": 5, "title": "a\u001b]0;pwned\u0007b\u009b2J", "duration": "1",)"
        R"( "channel": {"id": 1, "title": "c\u202ed"}})";
    // Set as the default rather than queued, because two runs ask for the same clip.
    server.SetDefaultAnswer(PlokTest::Answer(200, clip));
    const PlokTest::ProcessResult table = PlokTest::Plok(
        {"--host", server.HostPort(), "--output", "table", "clip", "get", "5"}, {"COLUMNS=200"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("a\\x1b]0;pwned\\x07b\\u009b2J  c\\u202ed"));
    const PlokTest::ProcessResult json =
        PlokTest::Plok({"--host", server.HostPort(), "clip", "get", "5"});
    EXPECT_THAT(json.out, HasSubstr(R"("title": "a\u001b]0;pwned\u0007b\u009b2J")"));
    EXPECT_THAT(json.out, HasSubstr(R"("title": "c\u202ed")"));
    // The checks above would still pass if a raw copy were printed elsewhere, so the whole output
    // is searched for the bytes themselves: ESC, U+009B as C2 9B and U+202E as E2 80 AE.
    for (const std::string& out : {table.out, json.out}) {
        EXPECT_THAT(out, Not(HasSubstr("\x1b"))) << out;
        EXPECT_THAT(out, Not(HasSubstr("\xc2\x9b"))) << out;
        EXPECT_THAT(out, Not(HasSubstr("\xe2\x80\xae"))) << out;
    }
}

}  // namespace
