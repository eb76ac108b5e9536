/*
 * Runs a scripted TCP or TLS server whose answers may break the HTTP rules. An acceptor thread
 * waits on the listener and on a wake pipe, and starts a thread in Serve for each accepted socket.
 * Serve does the handshake if there is a TLS context, reads one request, records it and hands the
 * connection to a script. The mutex guards the stop flag, the socket and thread lists and the
 * records. Scripts notice the stop through Send, Trickle, Pause and Silence, which is what lets
 * the endless ones finish and the destructor join their threads.
 */
#include "tests/support/hostile_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace PlokTest {

namespace {

// A request head larger than this is no request of the client under test.
constexpr std::size_t kMaxRequest = std::size_t{1} << 20;
// A client that sends nothing is given up after this long; only bounds a hang.
constexpr int kReadTimeoutSeconds = 30;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Field names are case-insensitive, so the search runs on a lowercase copy. The 17 skips
// "\r\ncontent-length:", and strtoul passes over the blanks before the number. A head without the
// field gives 0.
std::size_t ContentLength(std::string_view head) {
    std::string lower(head.size(), '\0');
    std::transform(head.begin(), head.end(), lower.begin(), Lower);
    std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

SSL_CTX* NewTlsContext(const TlsIdentity& identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error("HostileServer: no TLS context");
    auto read = [](const std::string& pem) {
        // The BIO reads straight from the PEM string without copying it, so the identity must
        // outlive the parsing.
        return std::unique_ptr<BIO, int (*)(BIO*)>(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    };
    auto certificateText = read(identity.certificatePem);
    auto keyText = read(identity.privateKeyPem);
    X509* certificate = PEM_read_bio_X509(certificateText.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr);
    bool ok = certificate != nullptr && key != nullptr &&
              SSL_CTX_use_certificate(context, certificate) == 1 &&
              SSL_CTX_use_PrivateKey(context, key) == 1;
    // The context took its own references, so these are dropped on success and failure alike; both
    // calls accept null.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(context);
        throw std::runtime_error("HostileServer: the TLS identity does not load");
    }
    return context;
}

}  // namespace

HostileServer::HostileServer(std::vector<ConnectionScript> scripts, std::optional<TlsIdentity> tls)
    : _scripts(std::move(scripts)) {
    // Serve picks a script by size() - 1, which would wrap around for an empty list.
    if (_scripts.empty()) throw std::invalid_argument("HostileServer: no script");
    signal(SIGPIPE, SIG_IGN);  // writes to a client that has left must fail, not kill the test
    if (tls) _tlsContext = NewTlsContext(*tls);
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The address leaves the port at 0, so bind lets the kernel choose one and getsockname reads
    // it back. The pipe comes last in the chain: whichever step fails, the listener is the only
    // descriptor that may need closing.
    if (_listener < 0 ||
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(_listener, 128) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(_wake, O_CLOEXEC) != 0) {
        if (_listener >= 0) ::close(_listener);
        SSL_CTX_free(static_cast<SSL_CTX*>(_tlsContext));
        throw std::runtime_error("HostileServer: cannot listen on 127.0.0.1");
    }
    _port = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the wake pipe at once.
    _acceptor = std::thread([this] { Accept(); });
}

HostileServer::~HostileServer() {
    {
        // The lock must be released before the joins below, because each connection thread takes
        // it in Serve to close its socket.
        std::lock_guard lock(_mutex);
        _stopping = true;
        // Unblocks every read and write of the connections; their threads close the sockets.
        for (int socket : _sockets) ::shutdown(socket, SHUT_RDWR);
    }
    // Wakes the scripts that sleep in WaitForStop, which shutting down a socket does not reach.
    _stopped.notify_all();
    char stop = 1;
    [[maybe_unused]] ssize_t n = ::write(_wake[1], &stop, 1);
    // The acceptor goes first: once it has ended, _connections no longer grows and can be walked
    // without the lock.
    _acceptor.join();
    for (std::thread& connection : _connections) connection.join();
    ::close(_listener);
    ::close(_wake[0]);
    ::close(_wake[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(_tlsContext));
}

std::string HostileServer::BaseUrl(std::string_view host) const {
    return std::string(_tlsContext != nullptr ? "https://" : "http://") + std::string(host) + ":" +
           std::to_string(_port);
}

std::vector<std::string> HostileServer::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::size_t HostileServer::Connections() const {
    std::lock_guard lock(_mutex);
    return _connections.size();
}

std::vector<bool> HostileServer::ResumedSessions() const {
    std::lock_guard lock(_mutex);
    return _resumed;
}

bool HostileServer::Stopping() const {
    std::lock_guard lock(_mutex);
    return _stopping;
}

bool HostileServer::WaitForStop(std::chrono::milliseconds duration) const {
    std::unique_lock lock(_mutex);
    return _stopped.wait_for(lock, duration, [&] { return _stopping; });
}

void HostileServer::Accept() {
    for (std::size_t index = 0;; ++index) {
        pollfd fds[2] = {{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The wake pipe is looked at before the listener, so a stop wins over a client that is
        // waiting to be accepted.
        if (fds[1].revents != 0) return;
        int socket = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        timeval timeout{kReadTimeoutSeconds, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::lock_guard lock(_mutex);
        // The stop may have come between poll and here. The destructor has then already cut the
        // sockets it knew, so this one would be missed and its thread would hold up the join.
        if (_stopping) {
            ::close(socket);
            return;
        }
        // The socket is listed under the same lock that starts its thread, so Serve finds its
        // entry when it comes to erase it.
        _sockets.push_back(socket);
        _connections.emplace_back([this, socket, index] { Serve(socket, index); });
    }
}

void HostileServer::Serve(int socket, std::size_t index) {
    SSL* tls = nullptr;
    bool connected = true;
    if (_tlsContext != nullptr) {
        tls = SSL_new(static_cast<SSL_CTX*>(_tlsContext));
        SSL_set_fd(tls, socket);
        // A client that refuses the certificate ends here, as it should.
        connected = SSL_accept(tls) == 1;
        ERR_clear_error();
        if (connected) {
            std::lock_guard lock(_mutex);
            _resumed.push_back(SSL_session_reused(tls) == 1);
        }
    }
    if (connected) {
        HostileConnection connection(*this, socket, tls);
        if (connection.ReadRequest()) {
            {
                std::lock_guard lock(_mutex);
                // Recorded before the script runs, so a client that has seen any of the answer can
                // count on finding its request in Requests().
                _requests.push_back(connection.Request());
            }
            // With three scripts, connections 0, 1 and 2 get their own and connection 7 gets
            // min(7, 2) = 2, the last. The call is made without the lock, and several threads may
            // run the same script object at once, so a script must not change captured state
            // unguarded.
            _scripts[std::min(index, _scripts.size() - 1)](connection);
        }
        if (tls != nullptr) SSL_shutdown(tls);
    }
    SSL_free(tls);
    ERR_clear_error();
    // Closing and erasing happen under one lock. Otherwise the destructor could shut down a
    // descriptor number that the system had already given to something else.
    std::lock_guard lock(_mutex);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    _sockets.erase(std::find(_sockets.begin(), _sockets.end(), socket));
}

long HostileConnection::Receive(char* buffer, std::size_t size) {
    if (_tls != nullptr) return SSL_read(static_cast<SSL*>(_tls), buffer, static_cast<int>(size));
    return ::recv(_socket, buffer, size, 0);
}

bool HostileConnection::ReadRequest() {
    // npos stands for "head not complete yet". For "POST / HTTP/1.1\r\nContent-Length:
    // 3\r\n\r\nabc" the blank line is at 34, so needed becomes 34 + 4 + 3 = 41. A request that
    // reaches kMaxRequest first ends the loop too and is passed on as it is; a close, an error or
    // a read timeout gives false.
    std::size_t needed = std::string::npos;
    while (_request.size() < needed && _request.size() < kMaxRequest) {
        char buffer[16384];
        long got = Receive(buffer, sizeof(buffer));
        if (got <= 0) return false;
        _request.append(buffer, static_cast<std::size_t>(got));
        std::size_t headEnd = _request.find("\r\n\r\n");
        if (needed == std::string::npos && headEnd != std::string::npos) {
            needed = headEnd + 4 + ContentLength(std::string_view(_request).substr(0, headEnd));
        }
    }
    return true;
}

bool HostileConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Checked before each piece, so that a script looping on Send ends at the stop even while
        // the client keeps reading.
        if (_server.Stopping()) return false;
        long sent = _tls != nullptr
                        ? SSL_write(static_cast<SSL*>(_tls), bytes.data(),
                                    static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)))
                        : ::send(_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool HostileConnection::Trickle(std::string_view bytes, std::chrono::milliseconds interval) {
    for (char c : bytes) {
        // The wait follows each byte, the last one included, so three bytes take three intervals.
        if (!Send(std::string_view(&c, 1)) || _server.WaitForStop(interval)) return false;
    }
    return true;
}

bool HostileConnection::Pause(std::chrono::milliseconds duration) {
    return !_server.WaitForStop(duration);
}

void HostileConnection::Silence() {
    while (!_server.Stopping()) {
        pollfd fd{_socket, POLLIN, 0};
        // The 100 ms limit makes the loop look at the stop flag again even when the peer does
        // nothing.
        if (::poll(&fd, 1, 100) > 0) {
            char byte;
            // Peeking tells a close from data without consuming anything. It looks at the raw
            // socket, also under TLS.
            if (::recv(_socket, &byte, 1, MSG_PEEK) <= 0) return;  // the client left
            // Peeked bytes stay unread and keep poll returning at once; this wait keeps the loop
            // from spinning.
            if (!_server.WaitForStop(std::chrono::milliseconds(100))) continue;
            return;
        }
    }
}

namespace Hostile {

ConnectionScript Reply(std::string bytes) {
    return [bytes = std::move(bytes)](HostileConnection& connection) { connection.Send(bytes); };
}

ConnectionScript Answer(std::string statusLine, std::vector<std::string> headers,
                        std::string body) {
    std::string bytes = std::move(statusLine) + "\r\n";
    for (const std::string& header : headers) bytes += header + "\r\n";
    bytes += "Connection: close\r\n\r\n" + body;
    return Reply(std::move(bytes));
}

ConnectionScript EndlessChunkedBody() {
    return [](HostileConnection& connection) {
        if (!connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        // Chunk sizes are hexadecimal: 10000 is 65536, the 0x10000 bytes that follow.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        while (connection.Send(chunk)) {
        }
    };
}

ConnectionScript EndlessBody() {
    return [](HostileConnection& connection) {
        // With neither a length nor chunks announced, only the close could mark the end of this
        // body.
        if (!connection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::string block(0x10000, '[');
        while (connection.Send(block)) {
        }
    };
}

ConnectionScript EndlessTrailers(std::string body, bool oneLine) {
    return [body = std::move(body), oneLine](HostileConnection& connection) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        // "hello" becomes "5\r\nhello\r\n". An empty body must give no chunk at all, as a chunk of
        // size 0 would already be the last one.
        const std::string chunk = body.empty() ? "" : size + ("\r\n" + body + "\r\n");
        // The zero chunk ends the data, but the blank line that would end the message is left out,
        // so whatever follows is read as trailers.
        if (!connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk +
                             "0\r\n")) {
            return;
        }
        std::string block;
        if (oneLine) {
            // The field name goes out once; the blocks after it hold no line break, so the line
            // just grows.
            block = "X-Pad: " + std::string(0x10000, 'x');
            if (!connection.Send(block)) return;
            block = std::string(0x10000, 'x');
        } else {
            // Each line has 7 + 56 + 2 = 65 bytes, which makes a block of 66560 bytes of complete
            // trailer lines.
            for (int i = 0; i < 1024; ++i) block += "X-Pad: " + std::string(56, 'x') + "\r\n";
        }
        while (connection.Send(block)) {
        }
    };
}

ConnectionScript TrickledBody(std::string body, std::chrono::milliseconds interval) {
    return [body = std::move(body), interval](HostileConnection& connection) {
        // The full length is announced up front, so the client has to wait for the slow bytes.
        if (connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n")) {
            connection.Trickle(body, interval);
        }
    };
}

ConnectionScript Silent() {
    return [](HostileConnection& connection) { connection.Silence(); };
}

ConnectionScript Redirect(int status, std::string location) {
    return Answer("HTTP/1.1 " + std::to_string(status) + " Moved",
                  {"Location: " + location, "Content-Length: 0"}, "");
}

std::string Gzip(std::string_view text) {
    z_stream stream{};
    // 15 is the largest window; adding 16 selects the gzip wrapper instead of the zlib one.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives an upper limit for this stream's settings, so it has to follow
    // deflateInit2. With that much room a single deflate with Z_FINISH completes, and the resize
    // cuts the unused tail.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace Hostile

}  // namespace PlokTest
