/*
 * Checks each step of the authorisation code flow on its own: the URL a user is sent to, the form
 * posted to trade a code, and the PKCE verifier that links the two. TokenExchange points a service
 * at a local recording server and keeps the clients the service creates, so tests can read back
 * the bytes sent and see whether each client was disposed. In the PKCE tests the order matters: a
 * receiver first gets a URL with a challenge, then the code it returns is traded, and the recorded
 * body must hold the verifier that hashes to that challenge. The URL, hash and verifier store
 * tests need no server.
 */
#include "api_client/authorization_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "api_client/detail/pkce.h"
#include "api_client/detail/verifier_store.h"
#include "api_client/errors.h"
#include "api_client/localhost_server_code_receiver.h"
#include "async/executor.h"
#include "async/fire_and_forget.h"
#include "async/sync_wait.h"
#include "tests/api_client/browser_stand_in.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_server.h"

namespace {

using namespace PlokApi;
using Strings = std::vector<std::string>;

// The two constants must change together: the second is the first with ":" written as %3A and "/"
// as %2F. The URL table below spells the encoded form out again.
constexpr const char* kRedirect = "http://127.0.0.1:8080/";
constexpr const char* kEncodedRedirect = "http%3A%2F%2F127.0.0.1%3A8080%2F";

// A receiver that gives a fixed code at once and remembers the URL it was handed.
class FixedReceiver : public ICodeReceiver {
public:
    explicit FixedReceiver(std::optional<std::string> code) : _code(std::move(code)) {}
    // Returns a reference, so the value has to live in a member for as long as the receiver does.
    const std::optional<std::string>& RedirectUri() const override { return _redirect; }
    Async::Task<std::optional<std::string>> ReceiveCodeAsync(std::optional<std::string> url,
                                                             std::stop_token) override {
        // An absent URL is stored as a marker, which keeps it apart from an empty one.
        urls.push_back(url.value_or("(absent)"));
        co_return _code;
    }
    Strings urls;

private:
    std::optional<std::string> _code;
    std::optional<std::string> _redirect = std::string(kRedirect);
};

// An absent client id and an absent or empty scope list still leave their keys in the URL with
// empty values.
TEST(AuthorizationCodeUrl, FollowsItsFormat) {
    struct Case {
        const char* host;
        std::optional<std::string> appId;
        std::optional<std::string> redirect;
        // Each scope is encoded by itself and the results are joined with a bare "+". So "a b" and
        // "c+d" give a%20b+c%2Bd, where a plus inside a scope can't be taken for the separator.
        Scopes scopes;
        const char* url;
    } cases[] = {
        {"127.0.0.1:8770", "abc", kRedirect, Strings{"like", "channel_edit", "follow"},
         "http://127.0.0.1:8770/oauth/authorize?response_type=code&client_id=abc&redirect_uri="
         "http%3A%2F%2F127.0.0.1%3A8080%2F&scope=like+channel_edit+follow"},
        {"127.0.0.1:8770", "abc", kRedirect, Strings{},
         "http://127.0.0.1:8770/oauth/authorize?response_type=code&client_id=abc&redirect_uri="
         "http%3A%2F%2F127.0.0.1%3A8080%2F&scope="},
        {"127.0.0.1:8770", "abc", kRedirect, std::nullopt,
         "http://127.0.0.1:8770/oauth/authorize?response_type=code&client_id=abc&redirect_uri="
         "http%3A%2F%2F127.0.0.1%3A8080%2F&scope="},
        {"127.0.0.1:8770", std::nullopt, "", Strings{"a b", "c+d"},
         "http://127.0.0.1:8770/oauth/authorize?response_type=code&client_id=&redirect_uri="
         "&scope=a%20b+c%2Bd"},
        {"localhost:1", "id&x=y", "urn:ietf:wg:oauth:2.0:oob", Strings{"logged_in"},
         "http://localhost:1/oauth/authorize?response_type=code&client_id=id%26x%3Dy"
         "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&scope=logged_in"},
        // The service root takes the scheme rule of the API base.
        {"plok.example", "abc", kRedirect, Strings{"like"},
         "https://plok.example/oauth/authorize?response_type=code&client_id=abc&redirect_uri="
         "http%3A%2F%2F127.0.0.1%3A8080%2F&scope=like"},
        {"http://plok.example:81", "abc", kRedirect, Strings{"like"},
         "http://plok.example:81/oauth/authorize?response_type=code&client_id=abc&redirect_uri="
         "http%3A%2F%2F127.0.0.1%3A8080%2F&scope=like"},
    };
    for (const auto& c : cases) {
        AuthorizationService service(c.appId, std::string("secret"), c.host);
        const std::string url = service.AuthorizationCodeUrlAsync(c.redirect, c.scopes);
        EXPECT_EQ(url, c.url);
        // The URL passes through the user's browser, so the client secret must not be in it. No
        // case uses the word "secret" in another field, which would make this search fail for the
        // wrong reason.
        EXPECT_EQ(url.find("secret"), std::string::npos);
    }
}

// This method reports a missing argument from the call itself, while the token and receiver calls
// below report it through their task. An empty redirect is accepted, as the table above shows;
// only an absent one fails.
TEST(AuthorizationCodeUrl, AnAbsentRedirectFailsAtTheCall) {
    AuthorizationService service(std::string("abc"), std::string("s"), "127.0.0.1:1");
    try {
        (void)service.AuthorizationCodeUrlAsync(std::nullopt, Strings{"like"});
        FAIL() << "no failure";
    } catch (const MissingArgumentException& e) {
        EXPECT_EQ(e.ParamName(), "redirectUrl");
        EXPECT_STREQ(e.what(), "redirectUrl can't be null");
    }
}

TEST(Pkce, TheChallengeIsTheUnpaddedBase64UrlOfTheVerifiersSha256) {
    // SHA-256("abc") is FIPS 180-2's example, ba7816bf...f20015ad.
    EXPECT_EQ(detail::CodeChallengeS256("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // The bytes are chosen to reach both characters in which base64url differs from plain base64.
    // 0xfb 0xff 0x01 splits into the six-bit groups 62, 63, 60 and 1, giving "-", "_", "8" and
    // "B". The one-byte and two-byte calls show the lengths that would otherwise be padded with
    // "=".
    const unsigned char bytes[] = {0xfb, 0xff, 0x01};
    EXPECT_EQ(detail::Base64Url(bytes, 1), "-w");
    EXPECT_EQ(detail::Base64Url(bytes, 2), "-_8");
    EXPECT_EQ(detail::Base64Url(bytes, 3), "-_8B");
}

class TokenExchange : public testing::Test {
protected:
    // The factory passed to the service keeps a second reference to every client it makes, so a
    // test can still ask for IsDisposed after the call has dropped its own.
    TokenExchange()
        : service(std::string("abc"), std::string("s&cret"), server.HostPort(), [this] {
              auto client = std::make_shared<HttpClient>();
              clients.push_back(client);
              return client;
          }) {
        server.SetDefaultAnswer(PlokTest::Answer(
            200, R"({"access_token": "tok", "token_type": "bearer", "expires_in": 7200,)"
                 R"( "scope": "like", "created_at": 1457621080})"));
    }

    // The declaration order matters: the service is built from server.HostPort(), and its factory
    // appends to the client list, so both must be constructed before it and destroyed after it.
    PlokTest::RecordingServer server;
    std::vector<std::shared_ptr<HttpClient>> clients;
    AuthorizationService service;
};

TEST_F(TokenExchange, PostsTheParametersAsAFormBodyAndDecodesTheToken) {
    // The code holds characters that a form must escape: "c 1/+" travels as c+1%2F%2B. The "&" in
    // the secret becomes %26, otherwise it would end the field early.
    auto authorization = Async::SyncWait(service.AuthorizeTokenAsync(kRedirect, "c 1/+"));
    ASSERT_TRUE(authorization);
    EXPECT_EQ(authorization->AccessToken, "tok");
    // The answer carries expires_in and created_at as JSON numbers, but the record gives them as
    // text.
    EXPECT_EQ(authorization->Expires, "7200");
    EXPECT_EQ(authorization->CreatedAt, "1457621080");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine(), "POST /oauth/token HTTP/1.1");
    EXPECT_EQ(requests[0].HeaderValue("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body,
              "grant_type=authorization_code&response_type=code&client_id=abc"
              "&client_secret=s%26cret&code=c+1%2F%2B&redirect_uri=" +
                  std::string(kEncodedRedirect));
    // One call makes one client and has disposed of it by the time its task completes.
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_TRUE(clients[0]->IsDisposed());
}

TEST_F(TokenExchange, AnAbsentRedirectIsSentEmptyAndAnAbsentCodeSendsNothing) {
    Async::SyncWait(service.AuthorizeTokenAsync(std::nullopt, "c"));
    // Cutting the body at its last "&" shows two things at once: redirect_uri is the final field,
    // and its value is empty.
    EXPECT_EQ(server.Requests().at(0).body.substr(server.Requests()[0].body.rfind('&')),
              "&redirect_uri=");

    Async::Task<std::shared_ptr<Model::Authorization>> task;
    // The call and the wait are kept apart to show that the call returns a task normally and that
    // the failure appears only when the task is awaited.
    ASSERT_NO_THROW(task = service.AuthorizeTokenAsync(kRedirect, std::nullopt));
    try {
        Async::SyncWait(task);
        FAIL() << "no failure";
    } catch (const MissingArgumentException& e) {
        EXPECT_EQ(e.ParamName(), "code");
        EXPECT_STREQ(e.what(), "code can't be null");
    }
    // Both counts still stand at one from the first call, so the failed call added neither a
    // request nor a client.
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(clients.size(), 1u) << "no client for a call that sends nothing";
}

TEST_F(TokenExchange, FailuresLeaveTheCallsClientDisposed) {
    // Each queued answer serves the call that follows it: an error status, a success whose body is
    // not JSON, and a success with an empty body. The last is no failure and gives a null record.
    server.Enqueue(PlokTest::Answer(401, R"({"error": "invalid_client"})"));
    try {
        Async::SyncWait(service.AuthorizeTokenAsync(kRedirect, "c"));
        FAIL() << "no failure";
    } catch (const HttpStatusException& e) {
        EXPECT_STREQ(e.what(), "401 (Unauthorized)");
    }
    server.Enqueue(PlokTest::Answer(200, "not json"));
    EXPECT_THROW(Async::SyncWait(service.AuthorizeTokenAsync(kRedirect, "c")), DecodeException);
    server.Enqueue(PlokTest::Answer(200, ""));
    EXPECT_EQ(Async::SyncWait(service.AuthorizeTokenAsync(kRedirect, "c")), nullptr);

    ASSERT_EQ(clients.size(), 3u);
    for (const auto& client : clients) EXPECT_TRUE(client->IsDisposed());
}

TEST_F(TokenExchange, ACodeFromAReceiverIsTradedWithItsPkceVerifierOnce) {
    auto receiver = std::make_shared<FixedReceiver>("the-code");
    auto code = Async::SyncWait(
        service.AuthorizeCodeWithReceiverAsync(receiver, Strings{"like", "follow"}));
    EXPECT_EQ(code, "the-code");
    ASSERT_EQ(receiver->urls.size(), 1u);
    const std::string& url = receiver->urls[0];
    // The URL given to a receiver has no redirect_uri, unlike the one from
    // AuthorizationCodeUrlAsync.
    const std::string start = server.BaseUrl() +
                              "/oauth/authorize?response_type=code&client_id=abc&scope=like+follow"
                              "&code_challenge=";
    ASSERT_EQ(url.substr(0, start.size()), start);
    // 27 is the length of the expected ending. The assertion before it ensures that the URL is
    // long enough for this substr.
    ASSERT_EQ(url.substr(url.size() - 27), "&code_challenge_method=S256");
    const std::string challenge = *PlokTest::QueryValue(url, "code_challenge");
    // A SHA-256 digest has 32 bytes, or 256 bits. At six bits a character that takes 43 characters
    // without padding.
    EXPECT_EQ(challenge.size(), 43u);

    // The same code is traded twice and then an unknown one is tried. Only the first request may
    // carry a verifier, because trading a code uses its verifier up.
    Async::SyncWait(service.AuthorizeTokenAsync(kRedirect, code));
    Async::SyncWait(service.AuthorizeTokenAsync(kRedirect, code));
    Async::SyncWait(service.AuthorizeTokenAsync(kRedirect, "another-code"));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // QueryValue looks for a query in a URL, so a "?" is put in front to make the form body
    // readable by it.
    const std::string body = "?" + requests[0].body;
    const std::optional<std::string> verifier = PlokTest::QueryValue(body, "code_verifier");
    ASSERT_TRUE(verifier);
    // 14 is the length of "&redirect_uri=". The sum is where the encoded redirect ends, so the
    // verifier must be the very next field.
    EXPECT_EQ(body.rfind("&code_verifier="),
              body.find("&redirect_uri=") + 14 + std::string(kEncodedRedirect).size());
    // PKCE requires a verifier of at least 43 characters.
    EXPECT_GE(verifier->size(), 43u);
    EXPECT_EQ(detail::CodeChallengeS256(*verifier), challenge);
    EXPECT_EQ(requests[1].body.find("code_verifier"), std::string::npos) << "traded already";
    EXPECT_EQ(requests[2].body.find("code_verifier"), std::string::npos) << "never obtained";
}

// Each call is independent: the code may be traded through another instance, for the same
// service and client only.
TEST_F(TokenExchange, TheVerifierGoesWithTheCodeThroughAnyInstanceOfTheSameServiceAndClient) {
    auto receiver = std::make_shared<FixedReceiver>("shared-code");
    Async::SyncWait(service.AuthorizeCodeWithReceiverAsync(receiver, Strings{}));
    // The wrong client goes first on purpose: its miss must not use up the verifier, which the
    // matching client below still has to find.
    AuthorizationService otherClient(std::string("xyz"), std::string("s"), server.HostPort());
    Async::SyncWait(otherClient.AuthorizeTokenAsync(kRedirect, "shared-code"));
    // This instance never ran the browser step. That it finds the verifier shows that verifiers
    // are not held by a single AuthorizationService.
    AuthorizationService second(std::string("abc"), std::string("s&cret"), server.HostPort());
    Async::SyncWait(second.AuthorizeTokenAsync(kRedirect, "shared-code"));

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body.find("code_verifier"), std::string::npos) << "another client";
    const std::optional<std::string> verifier =
        PlokTest::QueryValue("?" + requests[1].body, "code_verifier");
    ASSERT_TRUE(verifier);
    EXPECT_EQ(detail::CodeChallengeS256(*verifier),
              *PlokTest::QueryValue(receiver->urls.at(0), "code_challenge"));
}

TEST(VerifierStore, KeepsAtMostItsCapacityForItsLifetimeAndGivesEachVerifierOnce) {
    using Store = detail::VerifierStore;
    // Every store call takes the time as an argument, so the test can move through the ten minutes
    // without sleeping.
    const Store::Clock::time_point t0{};
    Store store(3, std::chrono::minutes(10));
    auto key = [](std::string code) { return Store::Key{"http://h", "app", std::move(code)}; };
    // Four entries go into a store for three, so keeping "d" pushes out "a".
    for (const char* code : {"a", "b", "c", "d"})
        store.Keep(key(code), std::string("v") + code, t0);
    EXPECT_EQ(store.Size(), 3u);
    EXPECT_EQ(store.Take(key("a"), t0), std::nullopt) << "the oldest went first";
    EXPECT_EQ(store.Take(key("b"), t0), "vb");
    EXPECT_EQ(store.Take(key("b"), t0), std::nullopt) << "once only";
    // The root, the client and the code must all match. These two misses leave the entry for "c"
    // in place, as the take after them shows.
    EXPECT_EQ(store.Take({"http://other", "app", "c"}, t0), std::nullopt);
    EXPECT_EQ(store.Take({"http://h", "other", "c"}, t0), std::nullopt);
    // The lifetime excludes its end: an entry is still given at 9 min 59 s and is gone at exactly
    // 10 min.
    EXPECT_EQ(store.Take(key("c"), t0 + std::chrono::minutes(10) - std::chrono::seconds(1)), "vc");
    EXPECT_EQ(store.Take(key("d"), t0 + std::chrono::minutes(10)), std::nullopt) << "expired";
    EXPECT_EQ(store.Size(), 0u);

    store.Keep(key("e"), "old", t0);
    // Keeping a key again replaces its value and restarts its lifetime. At minute 12 the first
    // entry would have expired, while the second is only 7 minutes old.
    store.Keep(key("e"), "new", t0 + std::chrono::minutes(5));
    EXPECT_EQ(store.Take(key("e"), t0 + std::chrono::minutes(12)), "new") << "kept anew";
}

TEST_F(TokenExchange, AReceiverIsRequiredAndItsFailuresPassThrough) {
    Async::Task<std::optional<std::string>> task;
    ASSERT_NO_THROW(task = service.AuthorizeCodeWithReceiverAsync(nullptr, Strings{}));
    try {
        Async::SyncWait(task);
        FAIL() << "no failure";
    } catch (const MissingArgumentException& e) {
        EXPECT_EQ(e.ParamName(), "receiver");
        EXPECT_STREQ(e.what(), "receiver can't be null");
    }

    // The launcher's own exception reaches the caller as a BrowserLaunchException, which the
    // service hands on unchanged.
    auto receiver = std::make_shared<LocalhostServerCodeReceiver>(
        "http://127.0.0.1:1/", [](const std::string&) { throw std::runtime_error("none"); });
    EXPECT_THROW(Async::SyncWait(service.AuthorizeCodeWithReceiverAsync(receiver, Strings{})),
                 BrowserLaunchException);
}

// AuthorizeCodeWithReceiverAsync resumes in its caller's context, whatever thread the receiver
// completes on.
TEST_F(TokenExchange, TheCallerResumesInItsOwnContext) {
    const int port = PlokTest::FreeLoopbackPort();
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The browser thread waits on this promise, so the code can't arrive before the coroutine
    // below has suspended and the scope that sets the current executor has ended.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    PlokTest::BrowserStandIn browser([released](const std::string& url) {
        released.wait();
        PlokTest::RawRequest(PlokTest::RedirectFor(url, "code=on-thread"));
    });
    auto receiver = std::make_shared<LocalhostServerCodeReceiver>(redirect, browser.Launcher());

    // The receiver's listener thread posts the continuation and then still touches the executor
    // before it ends; it is detached, so nothing can wait for that: the executor is never freed.
    static Async::ManualExecutor& mainLoop = *new Async::ManualExecutor;
    std::optional<std::string> code;
    std::thread::id resumedOn;
    bool done = false;
    {
        // The executor is current only while the call starts. The coroutine must therefore
        // remember it at the co_await, not look it up when the code arrives.
        Async::ScopedCurrentExecutor current(&mainLoop);
        // The lambda captures nothing because its closure object dies at the end of this
        // statement, while the coroutine lives on. Parameters are held in the coroutine frame, and
        // the locals they refer to outlast it because the loop below runs until done is set.
        [](AuthorizationService& s, std::shared_ptr<ICodeReceiver> r, std::optional<std::string>& c,
           std::thread::id& on, bool& d) -> Async::FireAndForget {
            Strings scopes{"like"};
            c = co_await s.AuthorizeCodeWithReceiverAsync(r, std::move(scopes));
            on = std::this_thread::get_id();
            d = true;
        }(service, receiver, code, resumedOn, done);
    }
    go.set_value();
    // The continuation is expected to run inside RunPending on this thread, which is why done can
    // be a plain bool.
    while (!done) {
        mainLoop.WaitForWork(std::chrono::seconds(30));
        mainLoop.RunPending();
    }
    browser.Join();
    EXPECT_EQ(code, "on-thread");
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

}  // namespace
