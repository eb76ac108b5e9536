#include "api_client/localhost_server_code_receiver.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <coroutine>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "api_client/detail/http_core.h"
#include "api_client/detail/pkce.h"
#include "api_client/detail/redirect_check.h"
#include "api_client/errors.h"
#include "api_client/http_client.h"
#include "api_client/service_host.h"

extern char** environ;

namespace PlokApi {

namespace {

constexpr std::string_view kClosePage =
#include "api_client/close_page.inc"
    ;

constexpr std::string_view kRefusedPage =
    "<html><body>This address only takes the sign-in redirect of the program that is waiting "
    "for it.</body></html>\n";

// Few requests reach the listener: the redirect, perhaps a favicon or a browser's speculative
// connection. A connection that sends nothing is dropped after a second, so that closing the
// listener never waits long for an idle one.
constexpr int kWorkerThreads = 4;
constexpr time_t kIdleConnectionSeconds = 1;

// Where the listener binds and which path it serves.
struct Endpoint {
    std::string address;  // an IP literal on loopback
    int port = 0;
    std::string path;  // decoded
};

[[noreturn]] void RefuseRedirectUri(const std::optional<std::string>& uri) {
    throw InvalidArgumentException(
        "RedirectUri",
        "RedirectUri must be an http URL on a loopback host, not \"" + uri.value_or("") + "\"");
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string text(value);
    curl_free(value);
    return text;
}

// The redirect URI must name http on a loopback host, so that the code never leaves this
// computer and no other machine can deliver a forged redirect.
Endpoint LoopbackEndpoint(const std::optional<std::string>& uri) {
    if (!uri) RefuseRedirectUri(uri);
    detail::EnsureCurl();
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, uri->c_str(), 0) != CURLUE_OK) {
        RefuseRedirectUri(uri);
    }
    std::string host = UrlPart(url.get(), CURLUPART_HOST);
    if (UrlPart(url.get(), CURLUPART_SCHEME) != "http" || !IsLoopbackHost(host)) {
        RefuseRedirectUri(uri);
    }
    Endpoint endpoint;
    endpoint.port = std::stoi(UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
    endpoint.path = UrlPart(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
    if (endpoint.path.empty()) endpoint.path = "/";
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    bool literal =
        inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
    endpoint.address = literal ? host : "127.0.0.1";  // "localhost" and names under it
    return endpoint;
}

// The embedded HTTP listener of one ReceiveCodeAsync: bound in Start, serving on a thread of its
// own until the redirect arrives or Stop is called. When its loop has ended (every connection
// closed, every worker joined) that thread resumes the waiting coroutine.
class Listener {
public:
    struct Outcome {
        bool answered = false;  // the redirect arrived and got the close page
        std::optional<std::string> code;
    };

    Listener(std::string path, std::string state)
        : _path(std::move(path)), _state(std::move(state)) {}

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Stops and closes. On the listener's own thread (after its loop has ended) the thread is
    // left to return by itself.
    ~Listener() {
        Stop();
        if (_thread.joinable()) {
            if (_thread.get_id() == std::this_thread::get_id()) {
                _thread.detach();
            } else {
                _thread.join();
            }
        }
    }

    // Binds and starts serving; returns once Stop() takes effect. Throws std::system_error.
    void Start(const Endpoint& endpoint) {
        _server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
        _server.set_keep_alive_max_count(1);  // every answer closes its connection
        _server.set_keep_alive_timeout(kIdleConnectionSeconds);
        // Not the library's default options: SO_REUSEPORT would let a second listener share the
        // port and take the redirect; and no child process (the browser) may inherit the socket.
        _server.set_socket_options([](socket_t socket) {
            int on = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            ::fcntl(socket, F_SETFD, FD_CLOEXEC);
        });
        // The library gives every body a content type; the close page goes without one.
        _server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.status == 200) res.headers.erase("Content-Type");
        });
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Handle(req, res);
        };
        const std::string any = ".*";
        _server.Get(any, handler);
        _server.Post(any, handler);
        _server.Put(any, handler);
        _server.Patch(any, handler);
        _server.Delete(any, handler);
        _server.Options(any, handler);

        errno = 0;
        if (!_server.bind_to_port(endpoint.address, endpoint.port)) {
            int error = errno != 0 ? errno : EADDRNOTAVAIL;
            throw std::system_error(
                error, std::generic_category(),
                "cannot listen on " + endpoint.address + " port " + std::to_string(endpoint.port));
        }
        _thread = std::thread([this] { Run(); });
        // The library ignores a stop before its accept loop runs; cancellation must not be lost.
        while (!_server.is_running() && !IsFinished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Ends the accept loop; the answers in flight are still written. Any thread, any number of
    // times (the library must not be stopped twice at once).
    void Stop() noexcept {
        std::lock_guard lock(_stopMutex);
        if (_stopped) return;
        _stopped = true;
        _server.stop();
    }

    // Registers with the cancellation token for the length of the wait, then gives the outcome.
    class ResponseAwaiter {
    public:
        ResponseAwaiter(Listener& listener, std::stop_token token)
            : _listener(listener), _token(std::move(token)) {}

        bool await_ready() {
            // Runs the action at once when the token is cancelled already.
            _registration.emplace(_token, StopAction{&_listener});
            return false;
        }
        bool await_suspend(std::coroutine_handle<> continuation) {
            return _listener.SetWaiter(continuation);
        }
        Outcome await_resume() {
            _registration.reset();  // waits for an action running on another thread
            return _listener.Result();
        }

    private:
        struct StopAction {
            Listener* listener;
            void operator()() const noexcept { listener->Stop(); }
        };
        Listener& _listener;
        std::stop_token _token;
        std::optional<std::stop_callback<StopAction>> _registration;
    };

private:
    void Run() {
        _server.listen_after_bind();
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(_mutex);
            _finished = true;
            waiter = std::exchange(_waiter, {});
        }
        // May destroy this listener (it detaches the thread then); nothing of it is touched after.
        if (waiter) waiter.resume();
    }

    // False when the loop has ended already: the caller then goes on at once.
    bool SetWaiter(std::coroutine_handle<> continuation) {
        std::lock_guard lock(_mutex);
        if (_finished) return false;
        _waiter = continuation;
        return true;
    }

    bool IsFinished() {
        std::lock_guard lock(_mutex);
        return _finished;
    }

    Outcome Result() {
        std::lock_guard lock(_mutex);
        return _outcome;
    }

    void Handle(const httplib::Request& req, httplib::Response& res) {
        detail::RedirectCheck check =
            detail::CheckRedirect(req.method, req.path, req.params, _path, _state);
        bool redirect = check.isRedirect;
        if (redirect) {
            std::lock_guard lock(_mutex);
            if (_outcome.answered) {
                redirect = false;  // the state is good for one redirect
            } else {
                _outcome.answered = true;
                _outcome.code = std::move(check.code);
            }
        }
        if (!redirect) {
            res.status = 400;
            res.set_content(std::string(kRefusedPage), "text/html; charset=utf-8");
            return;
        }
        res.status = 200;
        res.body.assign(kClosePage);
        Stop();
    }

    const std::string _path;
    const std::string _state;
    httplib::Server _server;
    std::thread _thread;

    std::mutex _stopMutex;
    bool _stopped = false;

    std::mutex _mutex;
    bool _finished = false;
    std::coroutine_handle<> _waiter;
    Outcome _outcome;
};

std::unique_ptr<Listener> StartListener(const Endpoint& endpoint, std::string state) {
    auto listener = std::make_unique<Listener>(endpoint.path, std::move(state));
    listener->Start(endpoint);
    return listener;
}

Listener::ResponseAwaiter GetResponseFromListener(Listener& listener, std::stop_token token) {
    return Listener::ResponseAwaiter(listener, std::move(token));
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

const std::string_view LocalhostServerCodeReceiver::ClosePageResponse = kClosePage;

LocalhostServerCodeReceiver::LocalhostServerCodeReceiver(std::optional<std::string> callbackUrl,
                                                         BrowserLauncher openBrowser)
    : _redirectUri(std::move(callbackUrl)),
      _openBrowser(openBrowser ? std::move(openBrowser) : BrowserLauncher(&OpenInDesktopBrowser)) {}

Async::Task<std::optional<std::string>> LocalhostServerCodeReceiver::ReceiveCodeAsync(
    std::optional<std::string> url, std::stop_token taskCancellationToken) {
    if (!url) throw InvalidArgumentException("url", "Url can't be null");
    const Endpoint endpoint = LoopbackEndpoint(_redirectUri);
    std::string state = detail::RandomToken();
    const std::string browserUrl =
        *url + "&redirect_uri=" + PercentEncode(*_redirectUri) + "&state=" + state;

    std::unique_ptr<Listener> listener = StartListener(endpoint, std::move(state));
    try {
        _openBrowser(browserUrl);
    } catch (...) {
        listener.reset();
        throw BrowserLaunchException("Failed to launch browser with \"" + browserUrl +
                                     "\" for authorization. See inner exception for details.");
    }

    Listener::Outcome outcome = co_await GetResponseFromListener(*listener, taskCancellationToken);
    listener.reset();  // closed before the task completes, on every path
    if (outcome.answered) co_return outcome.code;
    if (taskCancellationToken.stop_requested()) throw CancelledException();
    throw std::runtime_error("the listener stopped before the redirect arrived");
}

void LocalhostServerCodeReceiver::OpenInDesktopBrowser(const std::string& url) {
    // xdg-open hands anything else to other programs (files, applications).
    if (!StartsWithIgnoringCase(url, "http://") && !StartsWithIgnoringCase(url, "https://")) {
        throw std::invalid_argument("not a web address: " + url);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Browsers chat on standard output, which belongs to our caller.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "cannot start xdg-open");
    }
    // xdg-open may run until the browser it started closes; reap it whenever that is.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace PlokApi
