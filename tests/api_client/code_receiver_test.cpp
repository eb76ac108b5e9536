#include "api_client/localhost_server_code_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "api_client/errors.h"
#include "async/fire_and_forget.h"
#include "async/sync_wait.h"
#include "tests/api_client/browser_stand_in.h"
#include "tests/support/loopback.h"

namespace {

using namespace PlokApi;
using PlokTest::BrowserStandIn;
using PlokTest::RawAnswer;

// Already has a query, so what the receiver adds has to follow with '&' rather than '?'. The tests
// compare opened URLs and error messages with this exact prefix.
constexpr const char* kAuthorizeUrl =
    "http://127.0.0.1:8770/oauth/authorize?response_type=code&client_id=abc&scope=like";

class Receiver : public testing::Test {
protected:
    // The order of the members matters: port is declared first, so it is already set when redirect
    // is built from it.
    Receiver()
        : port(PlokTest::FreeLoopbackPort()),
          redirect("http://127.0.0.1:" + std::to_string(port) + "/callback") {}

    // The receiver lives in this frame, and SyncWait blocks until the task has ended, so the
    // receiver outlives its task. A failure held by the task is rethrown here, which callers with
    // EXPECT_THROW rely on. The default token can never request a stop.
    std::optional<std::string> Receive(BrowserStandIn& browser, std::stop_token token = {}) {
        LocalhostServerCodeReceiver receiver(redirect, browser.Launcher());
        return Async::SyncWait(receiver.ReceiveCodeAsync(kAuthorizeUrl, token));
    }

    int port;
    std::string redirect;
};

// The blanks before the closing quotes of the window.open and window.close lines are part of the
// page and count towards its length.
TEST(ClosePage, IsTheFourteenLinesByteForByte) {
    const std::vector<std::string> lines = {
        "<html>",
        "  <head><title>OAuth 2.0 Authentication Token Received</title></head>",
        "  <body>",
        "    Received verification code. You may now close this window.",
        "    <script type='text/javascript'>",
        "      window.setTimeout(function() {",
        "          this.focus();",
        "          window.opener = this;",
        "          window.open('', '_self', ''); ",
        "          window.close(); ",
        "        }, 1000);",
        "    </script>",
        "  </body>",
        "</html>",
    };
    std::string joined;
    // The newline goes between lines and not after the last one: 382 bytes of text and 13
    // separators give the 395 checked below.
    for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(LocalhostServerCodeReceiver::ClosePageResponse.size(), 395u);
    EXPECT_EQ(LocalhostServerCodeReceiver::ClosePageResponse, joined);
}

TEST_F(Receiver, TheRedirectGivesTheDecodedCodeAndTheClosePageOnAClosingConnection) {
    RawAnswer answer;
    // Covers each decoding rule once: %20 and '+' both become a space, %2B stays a real plus, %2F
    // becomes a slash, and %C3%A9 becomes the two UTF-8 bytes of one letter.
    BrowserStandIn browser(PlokTest::Approving("code=a%20b%2Bc%2F%C3%A9+d", &answer));
    EXPECT_EQ(Receive(browser), "a b+c/\xC3\xA9 d");
    browser.Join();

    EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), "HTTP/1.1 200 OK");
    // The length is announced and the body is not chunked, so the bytes received can be compared
    // with the page directly.
    EXPECT_EQ(answer.Header("Content-Length"), "395");
    EXPECT_EQ(answer.Header("Connection"), "close");
    EXPECT_FALSE(answer.Header("Transfer-Encoding"));
    EXPECT_FALSE(answer.Header("Content-Type"));
    EXPECT_FALSE(answer.Header("Content-Encoding"));
    EXPECT_EQ(answer.body, LocalhostServerCodeReceiver::ClosePageResponse);
    EXPECT_TRUE(answer.closed);
    EXPECT_FALSE(PlokTest::Accepts(port)) << "the listener is closed when the task completes";
}

TEST_F(Receiver, TheBrowserOpensTheUrlWithRedirectUriAndAFreshStateAfterIt) {
    // Two complete runs on the same port, one after the other: the second can only listen because
    // the first has released it.
    BrowserStandIn first(PlokTest::Approving("code=1"));
    BrowserStandIn second(PlokTest::Approving("code=2"));
    Receive(first);
    Receive(second);
    ASSERT_EQ(first.Urls().size(), 1u);
    const std::string url = first.Urls()[0];
    const std::string prefix = std::string(kAuthorizeUrl) +
                               "&redirect_uri=" + PlokTest::PercentEncodeValue(redirect) +
                               "&state=";
    // An assertion and not an expectation, because the substr below throws when the URL is shorter
    // than the prefix. State comes last, so whatever follows the prefix is the state.
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    const std::string state = url.substr(prefix.size());
    // The alphabet checked next has 64 characters, 6 bits each: 43 of them hold 258 bits, while 42
    // would hold only 252.
    EXPECT_GE(state.size(), 43u) << "at least 256 random bits";
    EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
              std::string::npos);
    // The second run had the same redirect and authorize URL, so a state derived from those alone
    // would be equal here.
    EXPECT_NE(PlokTest::QueryValue(second.Urls()[0], "state"), state);
}

TEST_F(Receiver, RequestsThatAreNotTheRedirectAreRefusedAndTheWaitGoesOn) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::vector<RawAnswer> refused;
    BrowserStandIn browser([&](const std::string& url) {
        // The forged requests need the real state, so that the last two attempts differ from a
        // valid redirect only in path or method, and the third only by one extra character.
        const std::string state = *PlokTest::QueryValue(url, "state");
        struct Attempt {
            std::string method;
            std::string target;
        } attempts[] = {
            {"GET", "/callback?code=forged"},                       // no state
            {"GET", "/callback?code=forged&state=guess"},           // wrong state
            {"GET", "/callback?code=forged&state=" + state + "x"},  // longer state
            {"GET", "/elsewhere?code=forged&state=" + state},       // another path
            {"POST", "/callback?code=forged&state=" + state},       // another method
        };
        // The attempts go out one after another, and the valid redirect follows on the same state,
        // which shows that a refusal neither ends the wait nor uses up the state.
        for (const auto& a : attempts)
            refused.push_back(PlokTest::RawRequest(base + a.target, a.method));
        PlokTest::RawRequest(PlokTest::RedirectFor(url, "code=real"));
    });
    EXPECT_EQ(Receive(browser), "real");
    browser.Join();
    // Without the count, a launcher that stopped early would let the loop below pass on too few
    // answers.
    ASSERT_EQ(refused.size(), 5u);
    for (const auto& answer : refused) {
        EXPECT_EQ(answer.status, 400) << answer.head;
        EXPECT_NE(answer.body, LocalhostServerCodeReceiver::ClosePageResponse);
        EXPECT_TRUE(answer.closed);
    }
}

// Connections that send nothing, or their request a byte at a time, as a port scanner or a
// hostile local program might: they hold no place the browser's redirect needs.
class SlowPeers {
public:
    // `count` connections to 127.0.0.1:port; each sends `trickle` a byte every `every` (or
    // nothing at all when `trickle` is empty) until the receiver cuts it or the test ends.
    SlowPeers(int port, int count, std::string trickle, std::chrono::milliseconds every) {
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            // The kernel completes a connection from the listen backlog, so this can succeed
            // before the receiver has accepted it.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                ADD_FAILURE() << "slow peer " << i << " could not connect";
                ::close(fd);
                continue;
            }
            // Only connected descriptors are kept, so the sending loop and the destructor need no
            // check for bad ones.
            _sockets.push_back(fd);
        }
        // Idle peers need no thread; the destructor's joinable test covers this case.
        if (trickle.empty()) return;
        // The thread reads _sockets without the lock, which holds only because the list is
        // complete before the thread starts and is not changed afterwards.
        _trickler = std::thread([this, trickle, every] {
            // The wait comes before each byte, so the first one leaves after a full interval and n
            // bytes take n intervals.
            for (std::size_t i = 0; i < trickle.size() && !Stopping(every); ++i) {
                // A peer the receiver has cut would otherwise raise SIGPIPE and end the test
                // process. The result is ignored so that the remaining peers go on sending.
                for (int fd : _sockets) ::send(fd, &trickle[i], 1, MSG_NOSIGNAL);
            }
        });
    }
    // The order is stop, wake, join, close. Closing before the join would let the thread send on a
    // descriptor number that has since been given to another socket.
    ~SlowPeers() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _changed.notify_all();
        if (_trickler.joinable()) _trickler.join();
        for (int fd : _sockets) ::close(fd);
    }

private:
    // Serves as both interval timer and stop signal: false after the full wait, true as soon as
    // the destructor sets the flag. The predicate also catches a stop set before the wait began,
    // so no wake-up is lost.
    bool Stopping(std::chrono::milliseconds wait) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, wait, [&] { return _stop; });
    }

    std::vector<int> _sockets;
    std::thread _trickler;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _stop = false;
};

// Bounds a hang only; the redirect normally arrives at once.
constexpr auto kHangBound = std::chrono::seconds(45);

TEST_F(Receiver, IdleAndTricklingConnectionsDoNotKeepTheRedirectOut) {
    std::optional<std::string> browserUrl;
    // Only records the URL and returns, so the test itself decides when the redirect is sent.
    LocalhostServerCodeReceiver::BrowserLauncher capture = [&](const std::string& url) {
        browserUrl = url;
    };
    LocalhostServerCodeReceiver waiting(redirect, capture);
    auto task = waiting.ReceiveCodeAsync(kAuthorizeUrl, {});
    // The launcher runs inside the call above, so the URL has to be there by now; it is
    // dereferenced below.
    ASSERT_TRUE(browserUrl);
    {
        // The interval has no effect here, since nothing is sent and no thread runs.
        SlowPeers idle(port, 16, "", std::chrono::milliseconds(0));
        // A request head that would take a minute to arrive.
        SlowPeers trickling(port, 8, "GET /callback?code=slow HTTP/1.1\r\nHost: x\r\n\r\n",
                            std::chrono::milliseconds(1500));
        // Runs on another thread so that the wait can be bounded. The trickled head is 45 bytes at
        // 1.5 seconds each, 67.5 seconds in all, so an answer within the 45-second bound cannot
        // have waited for it.
        std::future<PlokTest::RawAnswer> answer = std::async(std::launch::async, [&] {
            return PlokTest::RawRequest(PlokTest::RedirectFor(*browserUrl, "code=real"));
        });
        ASSERT_EQ(answer.wait_for(kHangBound), std::future_status::ready);
        EXPECT_EQ(answer.get().body, LocalhostServerCodeReceiver::ClosePageResponse);
        // Inside the block on purpose: the slow peers are still held open by this side while the
        // task has to complete.
        EXPECT_EQ(Async::SyncWait(task), "real") << "the slow peers are cut, not waited for";
    }
    EXPECT_FALSE(PlokTest::Accepts(port));
}

// More slow peers than the receiver serves at once: each has a deadline for its whole request,
// so the redirect gets its turn.
TEST_F(Receiver, EveryConnectionHasADeadlineForItsRequest) {
    std::optional<std::string> browserUrl;
    LocalhostServerCodeReceiver waiting(redirect,
                                        [&](const std::string& url) { browserUrl = url; });
    auto task = waiting.ReceiveCodeAsync(kAuthorizeUrl, {});
    ASSERT_TRUE(browserUrl);
    // Each peer would send for 200 × 0.5 = 100 seconds, well past the hang bound, and never ends a
    // line. As bytes keep arriving, a limit on silence alone would not cut them; the limit has to
    // cover the request as a whole.
    SlowPeers trickling(port, 40, std::string(200, 'G'), std::chrono::milliseconds(500));
    std::future<PlokTest::RawAnswer> answer = std::async(std::launch::async, [&] {
        return PlokTest::RawRequest(PlokTest::RedirectFor(*browserUrl, "code=patient"));
    });
    ASSERT_EQ(answer.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(answer.get().status, 200);
    EXPECT_EQ(Async::SyncWait(task), "patient");
}

TEST_F(Receiver, ARefusalEndsWithNoCodeAndStillGetsTheClosePage) {
    RawAnswer answer;
    BrowserStandIn browser(PlokTest::Approving("error=access_denied", &answer));
    // A redirect carrying an error instead of a code also ends the wait, and as an empty optional
    // rather than an exception.
    EXPECT_EQ(Receive(browser), std::nullopt);
    browser.Join();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, LocalhostServerCodeReceiver::ClosePageResponse);
}

TEST_F(Receiver, CancellingWhileWaitingEndsAsCancelledAndClosesTheListener) {
    BrowserStandIn browser;  // opens nothing: the wait would never end by itself
    std::stop_source cancel;
    LocalhostServerCodeReceiver receiver(redirect, browser.Launcher());
    // Called directly and not through Receive, because the test has to act between the start and
    // the end of the wait.
    auto task = receiver.ReceiveCodeAsync(kAuthorizeUrl, cancel.get_token());
    EXPECT_EQ(browser.Urls().size(), 1u) << "the browser is opened before the call returns";
    // The probe is itself a connection without a redirect, so it must not end the wait either.
    EXPECT_TRUE(PlokTest::Accepts(port)) << "listening while it waits";
    cancel.request_stop();
    EXPECT_THROW(Async::SyncWait(task), CancelledException);
    EXPECT_FALSE(PlokTest::Accepts(port));
}

TEST_F(Receiver, ATokenCancelledBeforeTheCallEndsItWithoutWaiting) {
    BrowserStandIn browser;
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_THROW(Receive(browser, cancel.get_token()), CancelledException);
    EXPECT_FALSE(PlokTest::Accepts(port));
}

// Neither a redirect nor a cancellation ends the wait when the listener's own loop gives up:
// here poll refuses its two descriptors while the process may hold only one. That ends as the
// listener's std::system_error, with its cause, and the listener is closed. In a child process,
// whose descriptor limit is its own.
TEST_F(Receiver, AListenerThatGivesUpWhileWaitingFailsWithItsSystemError) {
#ifdef __SANITIZE_ADDRESS__
    // Built with it, the undefined-behaviour checks read an object's type through a pipe of
    // their own, which a thread that ends while the limit holds cannot open.
    GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
    // In this style the child runs the test binary afresh instead of continuing from a fork, so it
    // has a fixture and port of its own and inherits no threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            LocalhostServerCodeReceiver receiver(redirect, [&](const std::string&) {
                // Only the soft limit is lowered, so it can be raised again without privileges.
                // Descriptors already open stay usable, but no new one can be opened, which is why
                // the client socket is created beforehand.
                rlimit one = files;
                one.rlim_cur = 1;
                ::setrlimit(RLIMIT_NOFILE, &one);
                // Wakes the listener, whose next poll fails. It closes its socket then, which
                // resets this connection in its backlog; the limit stays only until then, since
                // a sanitizer's checks need descriptors of their own.
                ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
                // One descriptor is within the limit of one, so this poll works while the
                // listener's poll of two fails with EINVAL, the "Invalid argument" expected below.
                // A reset is reported whatever events are asked for.
                pollfd reset{client, POLLIN, 0};
                ::poll(&reset, 1, 20000);
                ::setrlimit(RLIMIT_NOFILE, &files);
            });
            std::string outcome;
            try {
                Async::SyncWait(receiver.ReceiveCodeAsync(kAuthorizeUrl, {}));
                // The child exits with 0 on every path, so the text on stderr is what tells the
                // outcomes apart.
                outcome = "a code";
            } catch (const std::system_error& e) {
                outcome = std::string("system_error: ") + e.what();
            } catch (const std::exception& e) {
                outcome = std::string("another failure: ") + e.what();
            }
            ::close(client);
            std::fprintf(stderr, "%s; %s\n", outcome.c_str(),
                         PlokTest::Accepts(port) ? "still listening" : "closed");
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "system_error: the listener stopped before the redirect arrived: Invalid argument; "
        "closed");
}

TEST_F(Receiver, ABrowserThatCannotBeLaunchedFailsWithTheUrlAndTheCauseAndClosesTheListener) {
    bool listening = false;
    // Probes from inside the launcher, the one moment that shows whether listening began before
    // the browser was opened.
    LocalhostServerCodeReceiver receiver(redirect, [&](const std::string&) {
        listening = PlokTest::Accepts(port);
        throw std::runtime_error("no browser here");
    });
    Async::Task<std::optional<std::string>> task;
    // The launcher's exception must be kept in the task and not escape from the call.
    ASSERT_NO_THROW(task = receiver.ReceiveCodeAsync(kAuthorizeUrl, {}));
    EXPECT_TRUE(listening) << "the listener starts before the browser opens";
    try {
        Async::SyncWait(task);
        FAIL() << "no failure";
    } catch (const BrowserLaunchException& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::BrowserLaunch);
        const std::string message = e.what();
        // The random state stands between the two fixed parts of the message, so only its start
        // and end are compared.
        const std::string start = "Failed to launch browser with \"" + std::string(kAuthorizeUrl) +
                                  "&redirect_uri=" + PlokTest::PercentEncodeValue(redirect) +
                                  "&state=";
        const std::string end = "\" for authorization. See inner exception for details.";
        EXPECT_EQ(message.substr(0, start.size()), start);
        EXPECT_EQ(message.substr(message.size() - end.size()), end);
        try {
            // Throws the launcher's own exception again; it would terminate the process if none
            // were nested.
            e.rethrow_nested();
        } catch (const std::runtime_error& cause) {
            EXPECT_STREQ(cause.what(), "no browser here");
        }
    }
    EXPECT_FALSE(PlokTest::Accepts(port));
    // Free again: a plain listener may take the port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // No address reuse is requested, so the bind fails if the receiver's listening socket still
    // holds the port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

TEST_F(Receiver, APortInUseFailsWithTheListenersFailureAndOpensNoBrowser) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    BrowserStandIn browser;
    try {
        Receive(browser);
        FAIL() << "no failure";
    } catch (const std::system_error& e) {
        // Compared with a portable error condition, so the code's category need not be the generic
        // one.
        EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
    // Listening has to come before launching, or the user would face a page whose redirect nobody
    // can receive.
    EXPECT_TRUE(browser.Urls().empty());
    ::close(fd);
}

TEST_F(Receiver, ArgumentFailuresArriveThroughTheTaskBeforeAnythingStarts) {
    // An empty optional stands for an absent argument. The host 127.0.0.1.example.com is there
    // because it merely begins like a loopback address: a prefix comparison would accept it. The
    // last case has no scheme at all.
    struct Case {
        std::optional<std::string> redirectUri;
        std::optional<std::string> url;
        const char* parameter;
    } cases[] = {
        {redirect, std::nullopt, "url"},
        {std::nullopt, kAuthorizeUrl, "RedirectUri"},
        {"http://example.com:" + std::to_string(port) + "/", kAuthorizeUrl, "RedirectUri"},
        {"http://10.1.2.3:" + std::to_string(port) + "/", kAuthorizeUrl, "RedirectUri"},
        {"http://127.0.0.1.example.com:" + std::to_string(port) + "/", kAuthorizeUrl,
         "RedirectUri"},
        {"https://127.0.0.1:" + std::to_string(port) + "/", kAuthorizeUrl, "RedirectUri"},
        {"127.0.0.1:" + std::to_string(port), kAuthorizeUrl, "RedirectUri"},
    };
    for (const auto& c : cases) {
        BrowserStandIn browser;
        LocalhostServerCodeReceiver receiver(c.redirectUri, browser.Launcher());
        Async::Task<std::optional<std::string>> task;
        // Bad arguments do not throw from the call; they surface when the task is awaited, so
        // callers have one place to catch them.
        ASSERT_NO_THROW(task = receiver.ReceiveCodeAsync(c.url, {}));
        try {
            Async::SyncWait(task);
            ADD_FAILURE() << c.redirectUri.value_or("(absent)") << ": no failure";
        } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(e.ParamName(), c.parameter);
            if (!c.url) {
                EXPECT_STREQ(e.what(), "Url can't be null");
            }
        }
        EXPECT_TRUE(browser.Urls().empty());
        EXPECT_FALSE(PlokTest::Accepts(port));
    }
}

TEST_F(Receiver, LocalhostIsServedOnTheLoopbackAddress) {
    // Changed before Receive builds the receiver from it. This redirect also has the bare path "/"
    // instead of /callback.
    redirect = "http://localhost:" + std::to_string(port) + "/";
    BrowserStandIn browser([&](const std::string& url) {
        // The redirect names localhost; the stand-in goes to 127.0.0.1 as a browser may.
        std::string target = PlokTest::RedirectFor(url, "code=via-localhost");
        // Nine is the length of "localhost". Only the host changes, so path, code and state still
        // match what the receiver expects.
        target.replace(target.find("localhost"), 9, "127.0.0.1");
        PlokTest::RawRequest(target);
    });
    EXPECT_EQ(Receive(browser), "via-localhost");
}

TEST_F(Receiver, CompletesOnTheListenersThread) {
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    BrowserStandIn browser([released](const std::string& url) {
        released.wait();
        PlokTest::RawRequest(PlokTest::RedirectFor(url, "code=x"));
    });
    LocalhostServerCodeReceiver receiver(redirect, browser.Launcher());
    auto task = receiver.ReceiveCodeAsync(kAuthorizeUrl, {});

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::thread::id> completedOn;
    {
        Async::ScopedCurrentExecutor none(nullptr);  // resume inline, wherever it completes
        // The locals are passed as parameters because a coroutine frame keeps its parameters,
        // while captures would belong to the temporary lambda, which is gone once this statement
        // ends.
        [](Async::Task<std::optional<std::string>>& t, std::mutex& m, std::condition_variable& c,
           std::optional<std::thread::id>& on) -> Async::FireAndForget {
            co_await t.WhenReady();
            // Notifying under the lock keeps the waiting test from leaving and destroying the
            // condition variable while it is still in use.
            std::lock_guard lock(m);
            on = std::this_thread::get_id();
            c.notify_all();
        }(task, mutex, changed, completedOn);
    }
    go.set_value();
    {
        std::unique_lock lock(mutex);
        // The predicate covers a completion that comes before this wait starts.
        changed.wait(lock, [&] { return completedOn.has_value(); });
    }
    EXPECT_EQ(task.Result(), "x");
    EXPECT_NE(*completedOn, std::this_thread::get_id());
    EXPECT_FALSE(PlokTest::Accepts(port));
}

TEST(DesktopBrowser, OnlyWebAddressesAreHandedOn) {
    // None of these is an http or https address; "--help" could be taken for an option by a
    // program that received it. Each must be refused by an exception.
    for (const char* url : {"file:///etc/passwd", "--help", "javascript:alert(1)", ""}) {
        EXPECT_THROW(LocalhostServerCodeReceiver::OpenInDesktopBrowser(url), std::invalid_argument)
            << url;
    }
}

}  // namespace
