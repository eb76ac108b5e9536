// The whole authorisation flow against the sample service: the receiver, a browser that follows
// the service's pages, the token exchange with PKCE, and the token in use.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "api_client/authorization_service.h"
#include "api_client/errors.h"
#include "api_client/localhost_server_code_receiver.h"
#include "api_client/plok_service.h"
#include "async/sync_wait.h"
#include "service/sample_service.h"
#include "tests/api_client/browser_stand_in.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"

namespace {

using namespace PlokApi;
using Strings = std::vector<std::string>;

class AuthorizationFlow : public testing::Test {
protected:
    void Start(bool autoApprove) {
        PlokSample::SampleServiceOptions options;
        options.autoApprove = autoApprove;
        service = std::make_unique<PlokSample::SampleService>(options);
        service->Start();
        authorization = std::make_unique<AuthorizationService>(
            service->ApplicationId(), service->ApplicationSecret(), service->HostPort());
        redirect = "http://127.0.0.1:" + std::to_string(PlokTest::FreeLoopbackPort()) + "/";
    }

    void TearDown() override {
        if (service) service->Stop();
    }

    // A browser that acts by `browse` and, should that never reach the receiver, ends the wait
    // with a refusal of its own, so that a fault fails the test instead of hanging it.
    static PlokTest::BrowserStandIn::Behaviour Browser(
        std::function<PlokTest::RawAnswer(const std::string&)> browse,
        PlokTest::RawAnswer* last = nullptr) {
        return [browse, last](const std::string& url) {
            PlokTest::RawAnswer answer = browse(url);
            if (last) *last = answer;
            if (answer.body != LocalhostServerCodeReceiver::ClosePageResponse) {
                ADD_FAILURE() << "the browser did not get the close page:\n" << answer.bytes;
                PlokTest::RawRequest(PlokTest::RedirectFor(url, "error=stand_in_failed"));
            }
        };
    }

    // Runs the browser step with `browser` and trades the code; gives the token.
    std::optional<std::string> SignIn(PlokTest::BrowserStandIn& browser) {
        auto receiver = std::make_shared<LocalhostServerCodeReceiver>(redirect, browser.Launcher());
        auto code = Async::SyncWait(
            authorization->AuthorizeCodeWithReceiverAsync(receiver, Strings{"logged_in", "like"}));
        browser.Join();
        if (!code) return std::nullopt;
        auto token = Async::SyncWait(authorization->AuthorizeTokenAsync(redirect, code));
        return token ? token->AccessToken : std::nullopt;
    }

    // The user timeline needs a valid token; without one the service answers 401 (no page).
    bool TokenWorks(const std::string& token) {
        PlokService facade(token, service->HostPort());
        return Async::SyncWait(facade.Timelines()->GetUserTimelineAsync(1, 5)) != nullptr;
    }

    std::unique_ptr<PlokSample::SampleService> service;
    std::unique_ptr<AuthorizationService> authorization;
    std::string redirect;
};

TEST_F(AuthorizationFlow, ABrowserFollowingTheServicesRedirectSignsTheUserIn) {
    Start(true);
    PlokTest::BrowserStandIn browser(Browser(PlokTest::BrowseFollowingRedirects));
    std::optional<std::string> token = SignIn(browser);
    ASSERT_TRUE(token);
    EXPECT_TRUE(TokenWorks(*token));
    EXPECT_FALSE(TokenWorks("not-a-token"));

    // The secret and the code travelled in the body: the service saw a bare target.
    bool exchanged = false;
    for (const auto& request : service->Requests()) {
        if (request.target.rfind("/oauth/token", 0) == 0) {
            exchanged = true;
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.target, "/oauth/token");
            EXPECT_EQ(request.status, 200);
        }
    }
    EXPECT_TRUE(exchanged);
}

TEST_F(AuthorizationFlow, ApprovingAndDenyingOnTheServicesPage) {
    Start(false);
    PlokTest::BrowserStandIn approving(
        Browser([](const std::string& url) { return PlokTest::BrowseAndDecide(url, "approve"); }));
    std::optional<std::string> token = SignIn(approving);
    ASSERT_TRUE(token);
    EXPECT_TRUE(TokenWorks(*token));

    PlokTest::RawAnswer last;
    PlokTest::BrowserStandIn denying(Browser(
        [](const std::string& url) { return PlokTest::BrowseAndDecide(url, "deny"); }, &last));
    EXPECT_EQ(SignIn(denying), std::nullopt);
    EXPECT_EQ(last.status, 200);
}

// The code is bound to this program by its verifier: another instance of the program's own
// service trades it, a program that only intercepted the code cannot.
TEST_F(AuthorizationFlow, ACodeIsTradedThroughAnyInstanceButIsWorthNothingWithoutTheVerifier) {
    Start(true);
    auto obtainCode = [&] {
        PlokTest::BrowserStandIn browser(Browser(PlokTest::BrowseFollowingRedirects));
        auto receiver = std::make_shared<LocalhostServerCodeReceiver>(redirect, browser.Launcher());
        auto code = Async::SyncWait(authorization->AuthorizeCodeWithReceiverAsync(receiver, {}));
        browser.Join();
        return code;
    };
    auto code = obtainCode();
    ASSERT_TRUE(code);
    AuthorizationService other(service->ApplicationId(), service->ApplicationSecret(),
                               service->HostPort());
    auto token = Async::SyncWait(other.AuthorizeTokenAsync(redirect, code));
    ASSERT_TRUE(token && token->AccessToken);
    EXPECT_TRUE(TokenWorks(*token->AccessToken));

    code = obtainCode();
    ASSERT_TRUE(code);
    HttpClient interceptor;
    HttpResponse refused = Async::SyncWait(interceptor.SendAsync(
        {"POST", "http://" + service->HostPort() + "/oauth/token",
         "grant_type=authorization_code&client_id=" + FormEncode(service->ApplicationId()) +
             "&client_secret=" + FormEncode(service->ApplicationSecret()) +
             "&code=" + FormEncode(*code) + "&redirect_uri=" + FormEncode(redirect),
         "application/x-www-form-urlencoded"}));
    EXPECT_EQ(refused.status, 400);
}

// Debian's chromium, when it is installed: the real browser follows the real redirect.
TEST_F(AuthorizationFlow, HeadlessChromiumSignsTheUserIn) {
    const char* chromium = "/usr/bin/chromium";
    if (::access(chromium, X_OK) != 0) GTEST_SKIP() << "no " << chromium;
    Start(true);
    const std::filesystem::path profile =
        std::filesystem::path(testing::TempDir()) / ("plok_chromium_" + std::to_string(::getpid()));
    std::filesystem::remove_all(profile);
    std::filesystem::create_directories(profile);
    std::unique_ptr<PlokTest::ChildProcess> browser;
    auto receiver =
        std::make_shared<LocalhostServerCodeReceiver>(redirect, [&](const std::string& url) {
            std::vector<std::string> args = {chromium,
                                             "--headless",
                                             "--disable-gpu",
                                             "--disable-quic",
                                             "--no-first-run",
                                             "--disable-background-networking",
                                             "--disable-component-update",
                                             "--disable-sync",
                                             "--user-data-dir=" + profile.string()};
            if (::geteuid() == 0) args.push_back("--no-sandbox");
            args.push_back(url);
            // A group of its own, so that the browser's helper processes end with it.
            browser = std::make_unique<PlokTest::ChildProcess>(args);
        });
    std::optional<std::string> code;
    std::exception_ptr failure;
    try {
        code = Async::SyncWait(
            authorization->AuthorizeCodeWithReceiverAsync(receiver, Strings{"logged_in"}));
    } catch (...) {
        failure = std::current_exception();
    }
    browser.reset();
    // Helper processes may still be writing their last files into the profile for a moment.
    std::error_code removed;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::filesystem::remove_all(profile, removed);
        if (!removed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (failure) std::rethrow_exception(failure);
    ASSERT_TRUE(code);
    auto token = Async::SyncWait(authorization->AuthorizeTokenAsync(redirect, code));
    ASSERT_TRUE(token && token->AccessToken);
    EXPECT_TRUE(TokenWorks(*token->AccessToken));
}

}  // namespace
