#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// The program under test, its standard output and error on pipes.
PlokTest::ChildProcess Program(std::vector<std::string> args) {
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
        ASSERT_TRUE(std::regex_match(address, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) << address;
        httplib::Client client("127.0.0.1", std::stoi(m[1]));
        client.set_url_encode(false);
        auto res = client.Get("/api/v2/timeline?access_token=secret-token&page=1&per_page=1");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
        EXPECT_EQ(program.ReadLine(),
                  "GET /api/v2/timeline?access_token=REDACTED&page=1&per_page=1 401");
        program.Signal(sig);
        EXPECT_EQ(program.Wait(), 0);
    }
}

TEST(SampleServiceProgramTest, RefusesAddressesBeyondLoopback) {
    for (const char* address : {"0.0.0.0:0", "192.0.2.1:8770", "[::]:0", "example.com:80"}) {
        PlokTest::ChildProcess program = Program({"--listen", address});
        EXPECT_EQ(program.ReadLine(), "") << address;
        EXPECT_NE(program.ReadErrorLine().find("loopback"), std::string::npos) << address;
        EXPECT_EQ(program.Wait(), 1) << address;
    }
}

TEST(SampleServiceProgramTest, UsageErrors) {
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
    PlokTest::ChildProcess largest =
        Program({"--seed", "4294967295", "--listen", "127.0.0.1:0", "--media", "/nonexistent"});
    EXPECT_NE(largest.ReadLine(), "");
    largest.Signal(SIGTERM);
    EXPECT_EQ(largest.Wait(), 0);
    PlokTest::ChildProcess help = Program({"--help"});
    EXPECT_EQ(help.ReadLine().rfind("usage: plok-sample-service", 0), 0u);
    EXPECT_EQ(help.Wait(), 0);
}

}  // namespace
