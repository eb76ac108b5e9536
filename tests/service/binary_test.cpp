/*
 * Runs the built service program as a child process and checks it from outside: the address it
 * prints, its HTTP answers, its log lines, its reaction to signals and its exit status. The
 * serving runs listen on port 0, which lets the system pick a free port, so a test has to read the
 * printed address before it can build a client. The order is then requests, a signal, and Wait for
 * the exit status. The tests expect 0 after a signal or --help, 1 for a refused address and 2 for
 * a usage error.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace {

// The program under test, its standard output and error on pipes.
PlokTest::ChildProcess Program(std::vector<std::string> args) {
    // The program's path goes in front as the first argument, so callers pass just the options;
    // args is a copy, and the caller's list stays as it was.
    args.insert(args.begin(), PLOK_SERVICE_BINARY);
    PlokTest::ProcessOptions options;
    options.output = PlokTest::ProcessOptions::Output::Capture;
    return PlokTest::ChildProcess(args, options);
}

TEST(SampleServiceProgramTest, PrintsItsAddressLogsRequestsAndStopsOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        PlokTest::ChildProcess program =
            Program({"--listen", "127.0.0.1:0", "--media", "/nonexistent"});
        std::string address = program.ReadLine();
        std::smatch m;
        // regex_match needs the whole line to fit, so extra text around the address fails here. m
        // holds iterators into address, which is why address must stay alive and unchanged until
        // the port is read from m[1].
        ASSERT_TRUE(std::regex_match(address, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) << address;
        httplib::Client client("127.0.0.1", std::stoi(m[1]));
        // Keeps the target exactly as written, since the log line below is compared with it
        // character by character.
        client.set_url_encode(false);
        auto res = client.Get("/api/v2/timeline?access_token=secret-token&page=1&per_page=1");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
        // The log follows the address on the same standard output. The token's value must be gone,
        // while its name, the other parameters and their order stay, with the answer's status at
        // the end.
        EXPECT_EQ(program.ReadLine(),
                  "GET /api/v2/timeline?access_token=REDACTED&page=1&per_page=1 401");
        program.Signal(sig);
        EXPECT_EQ(program.Wait(), 0);
    }
}

// The lines of standard output in a file that holds both streams: standard error's all start
// with the program's name.
std::vector<std::string> OutputLinesOf(const std::filesystem::path& path) {
    // May be called while the program is still writing: a file that does not exist yet simply
    // gives an empty list.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("plok-sample-service: ")) lines.push_back(line);
    }
    return lines;
}

// The log is written by a thread of its own, in batches: the lines of the last answers before
// the signal still reach the output before the program ends, and the address stays first.
TEST(SampleServiceProgramTest, TheLogHoldsEveryAnsweredRequestWhenItStops) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // The process id and signal number keep the files of parallel runs and of the two rounds
        // apart.
        const auto path =
            std::filesystem::temp_directory_path() /
            ("plok-service-log-" + std::to_string(::getpid()) + "-" + std::to_string(sig));
        PlokTest::ProcessOptions options;
        // A file takes all 300 log lines without a reader; a pipe that nobody empties could fill
        // up and block the program.
        options.output = PlokTest::ProcessOptions::Output::File;
        options.outputFile = path;
        PlokTest::ChildProcess program(
            {PLOK_SERVICE_BINARY, "--listen", "127.0.0.1:0", "--media", "/nonexistent"}, options);
        std::smatch m;
        std::string first;
        // Polls for the address for about ten seconds at most: 1000 rounds of 10 ms. The condition
        // runs before each sleep, so the loop ends as soon as first matches, and first is not
        // changed again while m points into it.
        for (int i = 0;
             i < 1000 && !std::regex_match(first, m, std::regex(R"(127\.0\.0\.1:(\d+))")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            auto lines = OutputLinesOf(path);
            first = lines.empty() ? "" : lines.front();
        }
        // A match leaves two entries, the whole address and the port; a failed one leaves m empty.
        ASSERT_TRUE(m.size() == 2) << first;
        httplib::Client client("127.0.0.1", std::stoi(m[1]));
        std::vector<std::string> sent;
        // One client sends these one after another, so the log's order is known. The status is
        // taken from each answer, so the expected lines do not depend on which ids from 1001 to
        // 1300 exist.
        for (int i = 0; i < 300; ++i) {
            const std::string target = "/api/v2/ploks/" + std::to_string(1001 + i);
            auto res = client.Get(target);
            ASSERT_TRUE(res);
            sent.push_back("GET " + target + " " + std::to_string(res->status));
        }
        program.Signal(sig);
        EXPECT_EQ(program.Wait(), 0);
        std::vector<std::string> lines = OutputLinesOf(path);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), first);
        // Everything after the address must equal the sent list, so a lost, repeated or reordered
        // line fails.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), sent);
        std::filesystem::remove(path);
    }
}

TEST(SampleServiceProgramTest, TheControlRoutesOnlyWithTheirOption) {
    for (bool control : {false, true}) {
        SCOPED_TRACE(control);
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--media", "/nonexistent"};
        if (control) args.push_back("--control");
        PlokTest::ChildProcess program = Program(args);
        std::smatch m;
        std::string address = program.ReadLine();
        ASSERT_TRUE(std::regex_match(address, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) << address;
        httplib::Client client("127.0.0.1", std::stoi(m[1]));
        // The fault names no route and no count, so it hits the next ordinary request, once. That
        // is the page below: 418 if the fault was accepted, 200 if the route is unknown.
        auto fault = client.Post("/_control/faults", R"({"kind":"status","status":418})",
                                 "application/json");
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->status, control ? 200 : 404);
        auto page = client.Get("/api/v2/ploks/1001");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, control ? 418 : 200);
        auto log = client.Get("/_control/requests");
        ASSERT_TRUE(log);
        EXPECT_EQ(log->status, control ? 200 : 404);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0);
    }
}

TEST(SampleServiceProgramTest, RefusesAddressesBeyondLoopback) {
    // The two wildcard addresses, an outside address and a host name. Each must be refused before
    // an address is printed, hence the empty line from standard output.
    for (const char* address : {"0.0.0.0:0", "192.0.2.1:8770", "[::]:0", "example.com:80"}) {
        PlokTest::ChildProcess program = Program({"--listen", address});
        EXPECT_EQ(program.ReadLine(), "") << address;
        EXPECT_NE(program.ReadErrorLine().find("loopback"), std::string::npos) << address;
        EXPECT_EQ(program.Wait(), 1) << address;
    }
}

TEST(SampleServiceProgramTest, UsageErrors) {
    // 4294967296 is 2^32, one more than fits; cut to 32 bits it would turn into 0, and
    // 18446744073709551615 into 4294967295, both of which would look like valid seeds.
    for (auto args : {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--listen"},
                      std::vector<std::string>{"--seed", "x"},
                      // Seeds are 32 bits: refused, never cut or wrapped around.
                      std::vector<std::string>{"--seed", "-1"},
                      std::vector<std::string>{"--seed", "4294967296"},
                      std::vector<std::string>{"--seed", "18446744073709551615"},
                      std::vector<std::string>{"--seed", "0x10"},
                      std::vector<std::string>{"--public-url", "ftp://plok.example"}}) {
        PlokTest::ChildProcess program = Program(args);
        EXPECT_EQ(program.Wait(), 2) << testing::PrintToString(args);
    }
    // 2^32 - 1 is the largest seed that fits, so the program must start with it.
    PlokTest::ChildProcess largest =
        Program({"--seed", "4294967295", "--listen", "127.0.0.1:0", "--media", "/nonexistent"});
    EXPECT_NE(largest.ReadLine(), "");
    largest.Signal(SIGTERM);
    EXPECT_EQ(largest.Wait(), 0);
    PlokTest::ChildProcess help = Program({"--help"});
    // Searching backwards from position 0 can find the text just at the start, so 0 means that the
    // line begins with it.
    EXPECT_EQ(help.ReadLine().rfind("usage: plok-sample-service", 0), 0u);
    EXPECT_EQ(help.Wait(), 0);
}

}  // namespace
