// plok against servers that misbehave: each ends in one line with its failure kind, in bounded
// time and memory, never in a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/plok_cli.h"
#include "tests/support/hostile_server.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace {

using PlokTest::HostileServer;
using testing::HasSubstr;
namespace Hostile = PlokTest::Hostile;

// Far above what plok needs, far below what an unbounded body would take: a regression fails
// the test instead of eating the machine. Sanitised builds reserve vast address ranges and run
// without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kAddressSpace = 0;
#else
// 512 * 2^20 = 536870912 bytes, eight times the 64 MiB body limit that the cases below expect.
constexpr std::size_t kAddressSpace = std::size_t{512} << 20;
#endif

// Clears PLOK_TIMEOUT and PLOK_CA_FILE as well as the host and token, so settings of whoever runs
// the tests cannot change a deadline or the trusted certificates. A case that needs one passes it
// in `environment`.
PlokTest::ProcessResult BoundedPlok(std::vector<std::string> args,
                                    std::vector<std::string> environment = {}) {
    args.insert(args.begin(), PLOK_BIN);
    PlokTest::ProcessOptions options;
    options.unsetEnvironment = {"PLOK_HOST", "PLOK_TOKEN", "PLOK_TIMEOUT", "PLOK_CA_FILE"};
    options.environment = std::move(environment);
    options.addressSpaceLimit = kAddressSpace;
    options.timeout = std::chrono::seconds(60);  // bounds a hang only
    return PlokTest::RunProcess(args, options);
}

struct Case {
    std::string name;
    PlokTest::ConnectionScript script;
    std::vector<std::string> options;      // before the command
    std::vector<std::string> environment;  // besides the host
    // Also decides the expected exit status: an empty text means 0, anything else 1.
    std::string err;                       // standard error, whole
};

TEST(PlokNetwork, HostileAnswersEndInOneLineWithTheirKind) {
    // 80 MiB of zero bytes shrink to a small fraction under gzip, so the compressed body stays far
    // below the 64 MiB limit. The expected error can therefore come only from counting the bytes
    // after decompression.
    const std::string bomb = Hostile::Gzip(std::string(std::size_t{80} << 20, '\0'));
    const std::vector<Case> cases = {
        {"an endless body",
         Hostile::EndlessBody(),
         {},
         {},
         "error: transport: The answer's body is larger than the limit of 64 MiB\n"},
        {"an endless chunked body",
         Hostile::EndlessChunkedBody(),
         {},
         {},
         "error: transport: The answer's body is larger than the limit of 64 MiB\n"},
        {"a gzip bomb",
         Hostile::Reply("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                        std::to_string(bomb.size()) + "\r\n\r\n" + bomb),
         {},
         {},
         "error: transport: The answer's body is larger than the limit of 64 MiB\n"},
        {"silence past --timeout",
         Hostile::Silent(),
         {"--timeout", "1"},
         {},
         "error: transport: The request did not complete within its deadline of 1 s\n"},
        {"a trickle past PLOK_TIMEOUT",
         Hostile::TrickledBody(std::string(50, ' '), std::chrono::milliseconds(100)),
         {},
         {"PLOK_TIMEOUT=0.5"},
         "error: transport: The request did not complete within its deadline of 500 ms\n"},
        {"--timeout over PLOK_TIMEOUT",
         Hostile::TrickledBody("null", std::chrono::milliseconds(300)),
         {"--timeout=0"},
         {"PLOK_TIMEOUT=0.5"},
         ""},
        {"conflicting lengths",
         Hostile::Reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 40\r\n\r\nnull"),
         {},
         {},
         "error: transport: The answer has conflicting Content-Length headers (4 and 40)\n"},
        {"a status without its phrase",
         Hostile::Reply("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n"),
         {},
         {},
         "error: http-status: 404 (Not Found)\n"},
        {"a redirect that is not followed",
         Hostile::Redirect(302, "file:///etc/passwd"),
         {},
         {},
         "error: http-status: 302 (Moved)\n"},
        {"a timeout that is no number",
         Hostile::Silent(),
         {},
         {"PLOK_TIMEOUT=soon"},
         "error: invalid-argument: PLOK_TIMEOUT must be a number of seconds (0 for none), not "
         "\"soon\" [parameter: PLOK_TIMEOUT]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, destroyed at the end of the iteration, so no script reaches
        // the next case.
        HostileServer server(c.script);
        std::vector<std::string> args = c.options;
        args.insert(args.begin(), {"--host", "127.0.0.1:" + std::to_string(server.Port())});
        args.insert(args.end(), {"clip", "get", "5"});
        PlokTest::ProcessResult r = BoundedPlok(args, c.environment);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 1);
    }
}

// A bad option value is a usage error with status 2, whereas a bad PLOK_TIMEOUT in the table above
// ends with status 1. No server is set up, since the value has to be refused before any request.
TEST(PlokNetwork, TimeoutsOnTheCommandLineAreChecked) {
    for (const char* timeout : {"-1", "ten", "", "1e3", "99999999999"}) {
        PlokTest::ProcessResult r = BoundedPlok({"--timeout", timeout, "clip", "get", "5"});
        EXPECT_EQ(r.exitCode, 2) << timeout;
        EXPECT_THAT(r.err, HasSubstr("--timeout must be a number of seconds")) << timeout;
    }
}

TEST(PlokNetwork, PlokCaFileIsTrustedBesideTheSystemsCertificates) {
    // Declared first and so destroyed last: the certificate files in this folder stay until the
    // server that was given them is gone.
    const PlokTest::TempDir temp;
    const std::filesystem::path& folder = temp.Path();
    PlokTest::TestPki pki = PlokTest::TestPki::Make(folder);
    HostileServer server(Hostile::Answer("HTTP/1.1 200 OK", {"Content-Length: 4"}, "null"),
                         pki.server);
    const std::vector<std::string> args = {"--host", server.BaseUrl(), "clip", "get", "5"};

    // Both runs use the same arguments and server, and differ only in PLOK_CA_FILE. This first
    // failure shows that the test authority is not already trusted, so the later success must come
    // from the file.
    PlokTest::ProcessResult untrusted = BoundedPlok(args);
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_THAT(untrusted.err, HasSubstr("error: transport: "));
    EXPECT_THAT(untrusted.err, HasSubstr("certificate"));

    PlokTest::ProcessResult trusted = BoundedPlok(args, {"PLOK_CA_FILE=" + pki.caFile.string()});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    // The server's four-byte body "null" is printed as JSON with a newline, which shows that the
    // answer was read through the encrypted connection.
    EXPECT_EQ(trusted.out, "null\n");
}

}  // namespace
