#include "tests/support/recording_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace PlokTest {

namespace {

// Connections that stay open count as one; the client's idle keep-alive connections hold a
// worker each, so the pool is wide enough for many requests in flight.
constexpr int kWorkerThreads = 64;
constexpr size_t kKeepAliveRequests = 100000;
constexpr time_t kKeepAliveSeconds = 30;
constexpr int kListenBacklog = 512;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// The server library files facts about the connection among the request's headers.
bool IsPseudoHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// The server library's workers end only when their connection does, and an idle keep-alive
// connection waits out its time-out first. Shutting down every accepted connection of `port`
// (found among this process's descriptors) makes stopping immediate.
void ShutDownAcceptedConnections(int port) {
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr) return;
    while (dirent* entry = ::readdir(descriptors)) {
        int fd = std::atoi(entry->d_name);
        if (fd <= 2) continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    ::closedir(descriptors);
}

}  // namespace

std::optional<std::string> RecordedRequest::HeaderValue(std::string_view name) const {
    for (const Header& header : headers) {
        if (SameName(header.name, name)) return header.value;
    }
    return std::nullopt;
}

RecordingServer::RecordingServer() : _server(std::make_unique<httplib::Server>()) {
    // The library makes its workers once its accept loop runs (is_running() is true by then):
    // the moment the constructor waits for.
    _server->new_task_queue = [this] {
        {
            std::lock_guard lock(_mutex);
            _accepting = true;
        }
        _changed.notify_all();
        return new httplib::ThreadPool(kWorkerThreads);
    };
    _server->set_keep_alive_max_count(kKeepAliveRequests);
    _server->set_keep_alive_timeout(kKeepAliveSeconds);
    // Without it the answer's head and body meet Nagle's delay: 40 ms a request.
    _server->set_tcp_nodelay(true);

    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest request;
        request.method = req.method;
        request.target = req.target;
        request.version = req.version;
        for (const auto& [name, value] : req.headers) {
            if (!IsPseudoHeader(name)) request.headers.push_back(Header{name, value});
        }
        request.body = req.body;
        request.remotePort = req.remote_port;

        ScriptedAnswer answer = Record(std::move(request));
        if (answer.hold) {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [this] { return _released || _stopping; });
        }
        if (answer.delay.count() > 0) {
            std::unique_lock lock(_mutex);
            _changed.wait_for(lock, answer.delay, [this] { return _stopping; });
        }
        res.status = answer.status;
        for (const Header& header : answer.headers) res.set_header(header.name, header.value);
        if (answer.contentType.empty()) {
            res.body = std::move(answer.body);
        } else {
            res.set_content(answer.body, answer.contentType.c_str());
        }
    };
    const std::string any = ".*";
    _server->Get(any, handler);
    _server->Post(any, handler);
    _server->Put(any, handler);
    _server->Patch(any, handler);
    _server->Delete(any, handler);
    _server->Options(any, handler);

    int listener = -1;
    _server->set_socket_options([&listener](int socket) {
        int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        listener = socket;
    });
    _port = _server->bind_to_any_port("127.0.0.1");
    if (_port <= 0) throw std::runtime_error("RecordingServer: cannot bind to 127.0.0.1");
    // The library listens with a backlog of 5: a burst of new connections would lose SYNs and
    // wait a second for their retransmission.
    ::listen(listener, kListenBacklog);
    _thread = std::thread([this] {
        _server->listen_after_bind();
        {
            std::lock_guard lock(_mutex);
            _listenEnded = true;
        }
        _changed.notify_all();
    });
    // stop() is a no-op until the accept loop runs, so wait for it once, here.
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _accepting || _listenEnded; });
}

RecordingServer::~RecordingServer() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _server->stop();
    ShutDownAcceptedConnections(_port);
    _thread.join();
}

std::string RecordingServer::BaseUrl() const {
    return "http://" + HostPort();
}

std::string RecordingServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(_port);
}

void RecordingServer::Enqueue(ScriptedAnswer answer) {
    std::lock_guard lock(_mutex);
    _script.push_back(std::move(answer));
}

void RecordingServer::SetDefaultAnswer(ScriptedAnswer answer) {
    std::lock_guard lock(_mutex);
    _defaultAnswer = std::move(answer);
}

void RecordingServer::ReleaseHeld() {
    {
        std::lock_guard lock(_mutex);
        _released = true;
    }
    _changed.notify_all();
}

std::vector<RecordedRequest> RecordingServer::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::size_t RecordingServer::RequestCount() const {
    std::lock_guard lock(_mutex);
    return _requests.size();
}

std::string RecordingServer::TargetOfOneGet(const std::function<void()>& send) {
    const std::size_t before = RequestCount();
    send();
    const std::vector<RecordedRequest> requests = Requests();
    if (requests.size() != before + 1) {
        return "(" + std::to_string(requests.size() - before) + " requests)";
    }
    const RecordedRequest& request = requests.back();
    if (request.method != "GET") return request.method + " " + request.target;
    if (!request.body.empty()) return "GET " + request.target + " with a body";
    if (request.HeaderValue("Content-Type"))
        return "GET " + request.target + " with a Content-Type";
    return request.target;
}

std::size_t RecordingServer::ConnectionCount() const {
    std::lock_guard lock(_mutex);
    std::set<int> ports;
    for (const RecordedRequest& request : _requests) ports.insert(request.remotePort);
    return ports.size();
}

bool RecordingServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

ScriptedAnswer RecordingServer::Record(RecordedRequest request) {
    ScriptedAnswer answer;
    {
        std::lock_guard lock(_mutex);
        _requests.push_back(std::move(request));
        if (_script.empty()) {
            answer = _defaultAnswer;
        } else {
            answer = std::move(_script.front());
            _script.pop_front();
        }
    }
    _changed.notify_all();
    return answer;
}

}  // namespace PlokTest
