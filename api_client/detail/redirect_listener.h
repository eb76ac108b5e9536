#pragma once

// The embedded HTTP listener of one wait of the loopback code receiver.

#include <httplib.h>

#include <coroutine>
#include <list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "api_client/detail/loopback_endpoint.h"
#include "async/thread_safety.h"

namespace PlokApi::detail {

// Bound in Start, serving on a thread of its own until the redirect arrives or Stop is called.
// cpp-httplib reads and answers each request; the connections are ours, so that each has a
// deadline and a thread of its own. Only the redirect (see CheckRedirect) is answered with
// `closePage`, once; every other request with a short 400 page. When every connection has
// closed, the listener's thread resumes the waiting coroutine.
class RedirectListener : private httplib::Server {
public:
    struct Outcome {
        bool answered = false;  // the redirect arrived and got the close page
        std::optional<std::string> code;
        int failure = 0;  // the errno with which the listener's loop gave up, 0 when it did not
    };

    // `closePage` must outlive the listener.
    RedirectListener(std::string path, std::string state, std::string_view closePage);

    RedirectListener(const RedirectListener&) = delete;
    RedirectListener& operator=(const RedirectListener&) = delete;

    // Stops and closes. On the listener's own thread (after its loop has ended) the thread is
    // left to return by itself.
    ~RedirectListener() override;

    // Binds and starts serving. Throws std::system_error.
    void Start(const Endpoint& endpoint);

    // Ends the accept loop and cuts the connections that are not being answered; the answer in
    // flight is still written. Any thread, any number of times.
    void Stop() noexcept;

    // Registers with the cancellation token for the length of the wait (a cancellation stops
    // the listener), then gives the outcome. The awaiting coroutine resumes on the listener's
    // thread, or at once when the listener has ended already.
    class ResponseAwaiter {
    public:
        ResponseAwaiter(RedirectListener& listener, std::stop_token token)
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
            RedirectListener* listener;
            void operator()() const noexcept { listener->Stop(); }
        };
        RedirectListener& _listener;
        std::stop_token _token;
        std::optional<std::stop_callback<StopAction>> _registration;
    };

private:
    // Its flags are guarded by the listener's _mutex (which the analysis cannot name from here).
    struct Connection {
        int socket = -1;
        bool answering = false;  // the redirect's answer is being written
        bool done = false;
        std::thread thread;
    };

    void Bind(const Endpoint& endpoint);
    void Wake() noexcept;
    void Run();
    void ReapLocked() PLOK_REQUIRES(_mutex);
    void Serve(Connection& connection);
    void CloseSockets();
    bool SetWaiter(std::coroutine_handle<> continuation);
    Outcome Result();
    void Handle(const httplib::Request& req, httplib::Response& res);

    static thread_local Connection* tCurrent;

    const std::string _path;
    const std::string _state;
    const std::string_view _closePage;
    int _listener = -1;
    int _wake[2] = {-1, -1};
    std::thread _thread;

    Async::Mutex _mutex;
    bool _stopping PLOK_GUARDED_BY(_mutex) = false;
    std::list<Connection> _connections PLOK_GUARDED_BY(_mutex);
    bool _finished PLOK_GUARDED_BY(_mutex) = false;
    std::coroutine_handle<> _waiter PLOK_GUARDED_BY(_mutex);
    Outcome _outcome PLOK_GUARDED_BY(_mutex);
};

}  // namespace PlokApi::detail
