#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace PlokTest {

// A certificate and its private key in PEM, for a TLS server.
struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

class HostileServer;

// One accepted connection, as a script sees it: the request that arrived and the means to answer
// it badly. Every call returns false once the peer is gone or the server stops.
class HostileConnection {
public:
    // The request's head and, where it announced one, its body, exactly as received.
    const std::string& Request() const { return _request; }

    bool Send(std::string_view bytes);
    // Sends one byte every `interval`.
    bool Trickle(std::string_view bytes, std::chrono::milliseconds interval);
    // Waits, answering nothing, until the server stops or the peer leaves.
    void Silence();
    // Waits this long; false when the server stopped meanwhile.
    bool Pause(std::chrono::milliseconds duration);

private:
    friend class HostileServer;
    HostileConnection(HostileServer& server, int socket, void* tls)
        : _server(server), _socket(socket), _tls(tls) {}
    bool ReadRequest();
    long Receive(char* buffer, std::size_t size);

    HostileServer& _server;
    int _socket;
    void* _tls;  // SSL*, or null for plain TCP
    std::string _request;
};

// What the server does with one connection once its request has arrived. The connection closes
// when the script returns.
using ConnectionScript = std::function<void(HostileConnection&)>;

// A server on 127.0.0.1 with an ephemeral port, plain or TLS, that answers each connection with
// the next script of its list (the last one again for every connection beyond the list): raw
// bytes, a trickle, an endless body, silence. For the answers a real server would never give.
// Each connection runs on a thread of its own; destruction cuts every connection and waits.
class HostileServer {
public:
    explicit HostileServer(std::vector<ConnectionScript> scripts,
                           std::optional<TlsIdentity> tls = std::nullopt);
    explicit HostileServer(ConnectionScript script, std::optional<TlsIdentity> tls = std::nullopt)
        : HostileServer(std::vector<ConnectionScript>{std::move(script)}, std::move(tls)) {}
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // "http://127.0.0.1:PORT", or https for a TLS server; `host` replaces the address.
    std::string BaseUrl(std::string_view host = "127.0.0.1") const;
    int Port() const { return _port; }

    // The requests received so far, one per connection that sent one.
    std::vector<std::string> Requests() const;
    // The connections accepted so far, whatever came over them.
    std::size_t Connections() const;
    // For a TLS server, per connection that completed its handshake: whether it resumed a session
    // (an abbreviated handshake) rather than making a new one.
    std::vector<bool> ResumedSessions() const;

private:
    friend class HostileConnection;
    void Accept();
    void Serve(int socket, std::size_t index);
    bool Stopping() const;
    // Waits up to `duration` for the stop; true when it came.
    bool WaitForStop(std::chrono::milliseconds duration) const;

    std::vector<ConnectionScript> _scripts;
    void* _tlsContext = nullptr;  // SSL_CTX*
    int _listener = -1;
    int _wake[2] = {-1, -1};
    int _port = 0;
    std::thread _acceptor;

    mutable std::mutex _mutex;
    mutable std::condition_variable _stopped;
    bool _stopping = false;
    std::vector<std::thread> _connections;
    std::vector<int> _sockets;  // open connection sockets, cut at the stop
    std::vector<std::string> _requests;
    std::vector<bool> _resumed;
};

// The scripts tests need most.
namespace Hostile {

// Sends `bytes` as they are.
ConnectionScript Reply(std::string bytes);
// A status line, the headers given (each "Name: value") and the body, with no Content-Length
// unless the headers give one, then closes.
ConnectionScript Answer(std::string statusLine, std::vector<std::string> headers, std::string body);
// 200 with a chunked body that never ends.
ConnectionScript EndlessChunkedBody();
// 200 that announces no length and sends bytes until the client leaves.
ConnectionScript EndlessBody();
// 200 with a chunked `body` (may be empty) whose trailer lines never end; `oneLine` makes them a
// single line that never ends.
ConnectionScript EndlessTrailers(std::string body, bool oneLine = false);
// The head at once, then the body one byte every `interval`.
ConnectionScript TrickledBody(std::string body, std::chrono::milliseconds interval);
// Takes the request and never answers.
ConnectionScript Silent();
// A redirect with that status to `location`, closing the connection after it.
ConnectionScript Redirect(int status, std::string location);

// `text` compressed as a gzip stream, for a Content-Encoding: gzip body.
std::string Gzip(std::string_view text);

}  // namespace Hostile

}  // namespace PlokTest
