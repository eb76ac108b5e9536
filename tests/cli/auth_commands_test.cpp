#include <sys/stat.h>

#include <gtest/gtest.h>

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

class PlokAuth : public testing::Test {
protected:
    PlokAuth() : port(PlokTest::FreeLoopbackPort()) {
        root = fs::path(testing::TempDir()) / ("plok_auth_" + std::to_string(server.Port()));
        fs::remove_all(root);
        fs::create_directories(root / "browser");
        fs::create_directories(root / "no-browser");
        // The real launcher finds this stand-in as "xdg-open" on PATH.
        fs::create_symlink(PLOK_TEST_BROWSER, root / "browser" / "xdg-open");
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
        return Plok({"--host", host.empty() ? server.HostPort() : host, "auth", "login",
                     "--redirect", redirect, "--scope", "like"},
                    env);
    }

    fs::path TokenFile() const { return root / "config" / "plok" / "token"; }

    PlokTest::RecordingServer server;
    int port;
    fs::path root;
    std::string redirect;
};

TEST_F(PlokAuth, UrlPrintsTheAuthorisationPageAndNoSecret) {
    auto r = Plok({"--host", "127.0.0.1:8770", "auth", "url", "--redirect",
                   "http://127.0.0.1:8080/", "--scope", "like", "--scope", "follow"},
                  {"PLOK_APP_ID=abc", "PLOK_APP_SECRET=app-secret"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "http://127.0.0.1:8770/oauth/authorize?response_type=code&client_id=abc"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2F&scope=like+follow\n");

    auto noRedirect = Plok({"auth", "url"});
    EXPECT_EQ(noRedirect.exitCode, 1);
    EXPECT_EQ(noRedirect.err,
              "error: missing-argument: redirectUrl can't be null [parameter: redirectUrl]\n");
    for (std::vector<std::string> usage : std::vector<std::vector<std::string>>{
             {"auth"}, {"auth", "nope"}, {"auth", "url", "extra"}, {"auth", "login", "--x", "1"}}) {
        EXPECT_EQ(Plok(usage).exitCode, 2) << usage.back();
    }
}

TEST_F(PlokAuth, LoginStoresTheTokenPrivatelyAndNeverPrintsIt) {
    server.Enqueue(PlokTest::Answer(200, R"({"access_token": "tok-secret-1", "scope": "like"})"));
    auto r = Login("code=the-code");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("tok-secret-1"), std::string::npos);
    EXPECT_EQ(r.err.find("tok-secret-1"), std::string::npos);

    std::ifstream in(TokenFile());
    std::stringstream stored;
    stored << in.rdbuf();
    EXPECT_EQ(stored.str(), "tok-secret-1\n");
    struct stat info {};
    ASSERT_EQ(::stat(TokenFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine(), "POST /oauth/token HTTP/1.1");
    const std::string& body = requests[0].body;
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
    EXPECT_EQ(server.Requests().back().target,
              "/api/v2/timeline?access_token=tok-secret-1&page=1&per_page=20");
}

TEST_F(PlokAuth, ARefusedLoginStoresNothing) {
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
    // Without the stored token the service refuses the user timeline: no page.
    auto anonymous = Plok({"--host", service.HostPort(), "timeline", "user"},
                          {"XDG_CONFIG_HOME=" + (root / "elsewhere").string()});
    EXPECT_EQ(anonymous.out, "null\n");
    service.Stop();
}

TEST_F(PlokAuth, LoginWithoutTheApplicationsIdFailsBeforeAnyBrowserOpens) {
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

    for (const char* wait : {"-1", "soon", ""}) {
        EXPECT_EQ(Plok({"auth", "login", "--wait", wait}, {"PLOK_APP_ID=abc"}).exitCode, 2) << wait;
    }
}

TEST_F(PlokAuth, AListenerThatCannotStartIsATransportFailure) {
    PlokTest::RecordingServer occupying;
    redirect = "http://127.0.0.1:" + std::to_string(occupying.Port()) + "/";
    auto r = Login("code=x");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("error: transport: cannot listen on 127.0.0.1 port " +
                         std::to_string(occupying.Port())),
              std::string::npos)
        << r.err;
}

}  // namespace
