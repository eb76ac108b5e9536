/*
 * Runs plok's auth subcommands against servers on loopback and checks the exit code, both output
 * streams, the token file and the requests that arrived. In a sign-in, plok opens the
 * authorisation address with the xdg-open on PATH, waits at the redirect address for a code,
 * exchanges it at /oauth/token and stores the token. The fixture gives each test its own server,
 * port and folder; a test that expects the exchange with the recording server queues the answer
 * before Login(). Exit code 2 marks a mistake in the command line, 1 another failure.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/sample_service.h"
#include "tests/cli/plok_cli.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_server.h"
#include "tests/support/stand_in_browser.h"

namespace {

using PlokTest::Plok;
namespace fs = std::filesystem;

// Each test works in its own tree under root, which holds the browser folders and the
// configuration. The tree is named after the port of the test's running server, so tests that run
// side by side do not share files, and whatever an earlier run left under that name is removed
// first.
class PlokAuth : public testing::Test {
protected:
    PlokAuth() : port(PlokTest::FreeLoopbackPort()) {
        root = fs::path(testing::TempDir()) / ("plok_auth_" + std::to_string(server.Port()));
        fs::remove_all(root);
        fs::create_directories(root / "browser");
        fs::create_directories(root / "no-browser");
        // The real launcher finds this stand-in as "xdg-open" on PATH.
        fs::create_symlink(PLOK_TEST_BROWSER, root / "browser" / "xdg-open");
        // Where plok listens during a sign-in and where the browser is sent back to; tests also
        // look for it, percent-encoded, in what plok sends and prints.
        redirect = "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    ~PlokAuth() override { fs::remove_all(root); }

    // `browserQuery` empty: the stand-in follows the service's pages instead of playing them.
    PlokTest::ProcessResult Login(const std::string& browserQuery, bool withBrowser = true,
                                  std::string host = "", std::string appId = "abc",
                                  std::string secret = "app-secret") {
        std::vector<std::string> env = {
            "PATH=" + (root / (withBrowser ? "browser" : "no-browser")).string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(), "PLOK_APP_ID=" + appId,
            "PLOK_APP_SECRET=" + secret};
        if (!browserQuery.empty()) env.push_back("PLOK_TEST_BROWSER_QUERY=" + browserQuery);
        // An empty host means the recording server. The redirect is read at the call, so a test
        // may change it beforehand.
        return Plok({"--host", host.empty() ? server.HostPort() : host, "auth", "login",
                     "--redirect", redirect, "--scope", "like"},
                    env);
    }

    // Where the token is kept when XDG_CONFIG_HOME is root/config, as Login() sets it; a command
    // that is to find that token needs the same value.
    fs::path TokenFile() const { return root / "config" / "plok" / "token"; }

    PlokTest::RecordingServer server;
    int port;
    fs::path root;
    std::string redirect;
};

TEST_F(PlokAuth, UrlPrintsTheAuthorisationPageAndNoSecret) {
    // The two scopes are joined with a plus sign, like+follow, and the redirect is
    // percent-encoded: each colon becomes %3A and each slash %2F.
    auto r = Plok({"--host", "127.0.0.1:8770", "auth", "url", "--redirect",
                   "http://127.0.0.1:8080/", "--scope", "like", "--scope", "follow"},
                  {"PLOK_APP_ID=abc", "PLOK_APP_SECRET=app-secret"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "http://127.0.0.1:8770/oauth/authorize?response_type=code&client_id=abc"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2F&scope=like+follow\n");

    // The redirect is the command line's to give: its absence is a mistake in it.
    auto noRedirect = Plok({"auth", "url"}, {"PLOK_APP_ID=abc"});
    EXPECT_EQ(noRedirect.exitCode, 2);
    EXPECT_EQ(noRedirect.err,
              "plok: auth url: --redirect is required\nTry 'plok auth url --help'.\n");
    EXPECT_EQ(noRedirect.out, "");
    // Without the application's id there is no address to give, as there is no sign-in.
    auto noId = Plok({"auth", "url", "--redirect", "http://127.0.0.1:8080/"});
    EXPECT_EQ(noId.exitCode, 1);
    EXPECT_EQ(noId.err,
              "error: missing-argument: PLOK_APP_ID and PLOK_APP_SECRET are not set: the sign-in "
              "needs the application's id and secret that the Plok service issued "
              "[parameter: PLOK_APP_ID]\n");
    EXPECT_EQ(noId.out, "");
    // No subcommand, an unknown one, an argument too many and an unknown option.
    for (std::vector<std::string> usage : std::vector<std::vector<std::string>>{
             {"auth"}, {"auth", "nope"}, {"auth", "url", "extra"}, {"auth", "login", "--x", "1"}}) {
        EXPECT_EQ(Plok(usage).exitCode, 2) << usage.back();
    }
}

TEST_F(PlokAuth, LoginStoresTheTokenPrivatelyAndNeverPrintsIt) {
    // Queued first, because Login() returns only once plok has ended.
    server.Enqueue(PlokTest::Answer(200, R"({"access_token": "tok-secret-1", "scope": "like"})"));
    auto r = Login("code=the-code");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("tok-secret-1"), std::string::npos);
    EXPECT_EQ(r.err.find("tok-secret-1"), std::string::npos);

    // The token on the first line, then what the service said of it.
    std::ifstream in(TokenFile());
    std::stringstream stored;
    stored << in.rdbuf();
    // rfind at position 0 matches a prefix only; the text compared stops before the time, which
    // differs from run to run.
    EXPECT_EQ(stored.str().rfind("tok-secret-1\nscope: like\nstored: ", 0), 0u) << stored.str();
    // Searching from index 1 skips the token at the start, so this shows that it is stored just
    // once.
    EXPECT_EQ(stored.str().find("tok-secret-1", 1), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(TokenFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine(), "POST /oauth/token HTTP/1.1");
    const std::string& body = requests[0].body;
    // The compared prefix ends at code_verifier=, which leaves the verifier's value open.
    EXPECT_EQ(body.rfind("grant_type=authorization_code&response_type=code&client_id=abc"
                         "&client_secret=app-secret&code=the-code&redirect_uri=" +
                             PlokTest::PercentEncodeValue(redirect) + "&code_verifier=",
                         0),
              0u)
        << body;

    // The other subcommands take the stored token.
    auto timeline = Plok({"--host", server.HostPort(), "timeline", "user"},
                         {"XDG_CONFIG_HOME=" + (root / "config").string()});
    EXPECT_EQ(timeline.exitCode, 0) << timeline.err;
    // The command line gave neither page nor size, so page=1 and per_page=20 are defaults; the
    // token can only come from the file written by the login.
    EXPECT_EQ(server.Requests().back().target,
              "/api/v2/timeline?access_token=tok-secret-1&page=1&per_page=20");
}

TEST_F(PlokAuth, ARefusedLoginStoresNothing) {
    // The browser brings back a refusal instead of a code, so there is nothing to exchange and no
    // request reaches the server.
    auto r = Login("error=access_denied");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(TokenFile()));
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(PlokAuth, LoginWithoutABrowserFailsWithTheBrowserLaunchFailure) {
    auto r = Login("code=x", false);
    EXPECT_EQ(r.exitCode, 1);
    const std::string start = "error: browser-launch: Failed to launch browser with \"" +
                              server.BaseUrl() +
                              "/oauth/authorize?response_type=code&client_id=abc&scope=like"
                              "&code_challenge=";
    // Other text may come before the failure, so the comparison starts at "error:". The address is
    // checked in two pieces, around the challenge, whose value the test does not know.
    EXPECT_EQ(r.err.substr(r.err.find("error:"), start.size()), start) << r.err;
    EXPECT_NE(r.err.find("&redirect_uri=" + PlokTest::PercentEncodeValue(redirect) + "&state="),
              std::string::npos);
    EXPECT_FALSE(fs::exists(TokenFile()));
}

TEST_F(PlokAuth, LoginAgainstTheSampleServiceGivesATokenTheOtherCommandsUse) {
    PlokSample::SampleServiceOptions options;
    options.autoApprove = true;
    PlokSample::SampleService service(options);
    service.Start();
    auto r =
        Login("", true, service.HostPort(), service.ApplicationId(), service.ApplicationSecret());
    ASSERT_EQ(r.exitCode, 0) << r.err;

    auto timeline = Plok({"--host", service.HostPort(), "timeline", "user", "--per-page", "2"},
                         {"XDG_CONFIG_HOME=" + (root / "config").string()});
    EXPECT_EQ(timeline.exitCode, 0) << timeline.err;
    EXPECT_EQ(timeline.out.rfind("{\n  \"page\": 1,", 0), 0u) << timeline.out;
    // Without the stored token the service refuses the user timeline, and so does plok.
    auto anonymous = Plok({"--host", service.HostPort(), "timeline", "user"},
                          {"XDG_CONFIG_HOME=" + (root / "elsewhere").string()});
    EXPECT_EQ(anonymous.exitCode, 1);
    EXPECT_EQ(anonymous.out, "");
    EXPECT_EQ(anonymous.err,
              "error: http-status: 401 (Unauthorized): this request needs a valid access_token\n");
    service.Stop();
}

TEST_F(PlokAuth, LoginWithoutTheApplicationsIdFailsBeforeAnyBrowserOpens) {
    // With both variables unset the message names both. An empty PLOK_APP_ID counts as unset, and
    // since the secret is given, only the id is named.
    struct Case {
        std::vector<std::string> environment;
        std::string err;
    } cases[] = {
        {{},
         "error: missing-argument: PLOK_APP_ID and PLOK_APP_SECRET are not set: the sign-in "
         "needs the application's id and secret that the Plok service issued "
         "[parameter: PLOK_APP_ID]\n"},
        {{"PLOK_APP_SECRET=s", "PLOK_APP_ID="},
         "error: missing-argument: PLOK_APP_ID is not set: the sign-in needs the application's "
         "id and secret that the Plok service issued [parameter: PLOK_APP_ID]\n"},
    };
    for (Case& c : cases) {
        c.environment.push_back("PATH=" + (root / "browser").string());
        auto r = Plok({"--host", server.HostPort(), "auth", "login", "--redirect", redirect},
                      c.environment);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(server.RequestCount(), 0u) << "no browser went to the authorisation page";
}

TEST_F(PlokAuth, LoginWaitsForTheBrowserAtMostTheGivenTime) {
    // Without a query the stand-in follows the authorisation page, which here never redirects.
    auto r =
        Plok({"--host", server.HostPort(), "auth", "login", "--redirect", redirect, "--wait", "1"},
             {"PATH=" + (root / "browser").string(), "PLOK_APP_ID=abc", "PLOK_APP_SECRET=s",
              "XDG_CONFIG_HOME=" + (root / "config").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("error: cancelled: no redirect from the browser within 1 s (--wait)\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(PlokTest::Accepts(port)) << "the listener is closed";
    EXPECT_FALSE(fs::exists(TokenFile()));

    // A negative number, a word and an empty value are mistakes in the command line, not lengths
    // of time.
    for (const char* wait : {"-1", "soon", ""}) {
        EXPECT_EQ(Plok({"auth", "login", "--wait", wait}, {"PLOK_APP_ID=abc"}).exitCode, 2) << wait;
    }
}

TEST_F(PlokAuth, AListenerThatCannotStartIsATransportFailure) {
    PlokTest::RecordingServer occupying;
    // The second server already holds this port, so plok cannot listen there.
    redirect = "http://127.0.0.1:" + std::to_string(occupying.Port()) + "/";
    auto r = Login("code=x");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("error: transport: cannot listen on 127.0.0.1 port " +
                         std::to_string(occupying.Port())),
              std::string::npos)
        << r.err;
}

// A browser that never comes back, as an xdg-open that chats on both streams and notes what it
// was asked to open.
void WriteChattyBrowser(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path script = folder / "xdg-open";
    // The script uses just echo and printf, which shells usually have built in, because PATH leads
    // only to its own folder. "$0.opened" puts the note beside the script, as xdg-open.opened.
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo browser chatter on its output\n"
                             "echo browser chatter on its error >&2\n"
                             "printf '%s' \"$1\" > \"$0.opened\"\n";
    fs::permissions(script, fs::perms::owner_all);
}

TEST_F(PlokAuth, LoginPrintsTheAddressFirstAndKeepsTheBrowsersOwnOutputOffTheTerminal) {
    const fs::path chatty = root / "chatty";
    WriteChattyBrowser(chatty);
    struct Case {
        std::vector<std::string> extra;
        bool opens;
    } cases[] = {{{}, true}, {{"--no-browser"}, false}};
    // Neither run gets a redirect, so both end at the 1 s limit with exit code 1; what differs is
    // whether the browser's note exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opens ? "with the browser" : "--no-browser");
        // A note left by the first run would make the second look as if it had opened the browser.
        fs::remove(chatty / "xdg-open.opened");
        std::vector<std::string> args = {"--host",     server.HostPort(), "auth",   "login",
                                         "--redirect", redirect,          "--wait", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = Plok(args, {"PATH=" + chatty.string(), "PLOK_APP_ID=abc", "PLOK_APP_SECRET=s",
                             "XDG_CONFIG_HOME=" + (root / "config").string()});
        EXPECT_EQ(r.exitCode, 1);
        const std::string first = "Open this address in a browser: " + server.BaseUrl() +
                                  "/oauth/authorize?response_type=code&client_id=abc";
        ASSERT_EQ(r.err.rfind(first, 0), 0u) << r.err;
        // The words before the address, "Open this address in a browser: ", take 32 characters, so
        // the address runs from index 32 to the end of the line.
        const std::string address = r.err.substr(32, r.err.find('\n') - 32);
        EXPECT_NE(
            address.find("&redirect_uri=" + PlokTest::PercentEncodeValue(redirect) + "&state="),
            std::string::npos);
        EXPECT_NE(r.err.find("error: cancelled: no redirect from the browser within 1 s"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("chatter"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("chatter"), std::string::npos) << r.err;
        // The browser, when there was one, was given exactly the address printed.
        std::ifstream opened(chatty / "xdg-open.opened");
        std::stringstream given;
        given << opened.rdbuf();
        // Copying the buffer leaves this stream's own state alone, so it still tells whether the
        // file could be opened.
        EXPECT_EQ(static_cast<bool>(opened), c.opens);
        if (c.opens) {
            EXPECT_EQ(given.str(), address);
        }
    }
}

TEST_F(PlokAuth, StatusTellsOfTheStoredTokenWithoutItAndLogoutRemovesIt) {
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (root / "config").string()};
    auto none = Plok({"auth", "status"}, env);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "Not signed in: no token in " + TokenFile().string() +
                            " and none in PLOK_TOKEN (plok auth login signs in).\n");

    fs::create_directories(TokenFile().parent_path());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Figures are cut to whole minutes. 330 s is 5.5 min, shown as 5, and leaves 7200 - 330 = 6870
    // s, or 1 h 54.5 min. In the second case 7290 s is 2 h 1.5 min, 90 s past the end, hence
    // expired 1 min ago. That gives plok about 30 s before a figure changes.
    struct Case {
        std::string file;
        std::vector<std::string> says;
    } cases[] = {
        // Ages in the middle of their minute: the figures hold while plok takes its time.
        {"tok-secret-2\nscope: like follow\nstored: " + std::to_string(now - 330) +
             "\nexpires-in: 7200\n",
         {"Signed in with the token in " + TokenFile().string() + ".\n", "scope: like follow\n",
          " (5 min ago)\n", "expires: in 1 h 54 min\n"}},
        {"tok-secret-2\nscope: like\nstored: " + std::to_string(now - 7290) +
             "\nexpires-in: 7200\n",
         {"stored: ", " (2 h 1 min ago)\n", "expires: expired 1 min ago\n"}},
        // As older versions wrote it: the token alone.
        {"tok-secret-2\n", {"Signed in", "scope: (none given)\n"}},
    };
    for (const Case& c : cases) {
        std::ofstream(TokenFile()) << c.file;
        auto r = Plok({"auth", "status"}, env);
        // An expired token is still a stored one, so the exit code stays 0.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& said : c.says) {
            // Only fragments are compared, since the stored time depends on the clock.
            EXPECT_NE(r.out.find(said), std::string::npos) << said << " in\n" << r.out;
        }
        EXPECT_EQ(r.out.find("tok-secret-2"), std::string::npos);
    }
    // The last case left its token file in place, so this also shows that PLOK_TOKEN goes before
    // the file.
    auto fromEnvironment = Plok({"auth", "status"}, {env[0], "PLOK_TOKEN=tok-secret-3"});
    EXPECT_EQ(fromEnvironment.exitCode, 0);
    EXPECT_EQ(fromEnvironment.out.rfind("Signed in with the token in PLOK_TOKEN", 0), 0u);
    EXPECT_EQ(fromEnvironment.out.find("tok-secret-3"), std::string::npos);

    auto out = Plok({"auth", "logout"}, env);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.out, "Signed out: " + TokenFile().string() + " is removed.\n");
    EXPECT_FALSE(fs::exists(TokenFile()));
    // Signing out twice is no failure. A process cannot change the environment of the one that
    // started it, so plok can only say that PLOK_TOKEN remains.
    auto again = Plok({"auth", "logout"}, {env[0], "PLOK_TOKEN=tok-secret-3"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "Not signed in: there is no " + TokenFile().string() +
                             ".\nPLOK_TOKEN is still set: plok goes on using it in this "
                             "environment.\n");
}

// A configuration folder that is a link to a folder others share keeps its mode; the token is
// private all the same.
TEST_F(PlokAuth, TheTokenGoesThroughALinkedFolderWithoutChangingItsMode) {
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    // Set apart from creating the folder, where the umask would take bits away.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directories(root / "config");
    fs::create_symlink(shared, root / "config" / "plok");
    server.Enqueue(PlokTest::Answer(200, R"({"access_token": "tok-secret-4", "scope": "like"})"));
    auto r = Login("code=the-code");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    // The mask 07777 keeps the sticky bit in the comparison; 0777 would drop it.
    EXPECT_EQ(info.st_mode & 07777, 01777u);
    ASSERT_EQ(::stat((shared / "token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing else is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shared)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"token"});
}

// What the system says about the token file, and which file it is.
TEST_F(PlokAuth, ATokenFileThatCannotBeReadOrWrittenIsNamedWithTheSystemsReason) {
    // A folder where the file should be: it cannot be read.
    fs::create_directories(TokenFile());
    auto read = Plok({"--host", server.HostPort(), "timeline", "user"},
                     {"XDG_CONFIG_HOME=" + (root / "config").string()});
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_EQ(read.err,
              "error: transport: cannot read " + TokenFile().string() + ": Is a directory\n");
    // plok stops at the unreadable file instead of asking without a token.
    EXPECT_EQ(server.RequestCount(), 0u);
    auto status = Plok({"auth", "status"}, {"XDG_CONFIG_HOME=" + (root / "config").string()});
    EXPECT_EQ(status.exitCode, 1);
    // The same text as above: a token file that cannot be read is not reported as being signed
    // out.
    EXPECT_EQ(status.err, read.err);

    // A file where the folder should be: the token cannot be written.
    fs::remove_all(root / "config");
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "plok") << "not a folder\n";
    // The exchange itself succeeds; what fails is storing its result.
    server.Enqueue(PlokTest::Answer(200, R"({"access_token": "tok-secret-5"})"));
    auto write = Login("code=the-code");
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_NE(write.err.find("error: transport: cannot write " + TokenFile().string() +
                             ": Not a directory\n"),
              std::string::npos)
        << write.err;
    // plok holds the token by the time the write fails, so the message must not carry it.
    EXPECT_EQ(write.err.find("tok-secret-5"), std::string::npos);
}

}  // namespace
