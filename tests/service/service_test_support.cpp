/*
 * Talks to a loopback port over plain TCP sockets and picks the raw HTTP answers apart for the
 * tests. RawExchange is a one-shot: it connects, sends, reads to the close and returns the lot.
 * Peer instead keeps its socket open between calls, with surplus bytes held in _pending so that
 * the next ReadAnswer starts where the last answer ended. Both wait through ReadSome, whose three
 * results tell data, a close and a timeout apart. StatusOf, HeaderOf and Gunzip then work on the
 * returned strings alone.
 */
#include "service_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace PlokSample::testing {

namespace {

int Connect(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        throw std::runtime_error("socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        throw std::runtime_error("connect");
    }
    return sock;
}

// send may take only part of the data, so the view shrinks by what was taken until it is empty.
// MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that would
// end the test process.
bool SendAll(int sock, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Waits up to `limit` for bytes; appends them. 0 at the close, -1 when the time is up.
int ReadSome(int sock, std::string& into, std::chrono::milliseconds limit) {
    pollfd pfd{sock, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) {
        return -1;
    }
    char buffer[16384];
    ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    // A receive error, such as a connection reset, counts as a close too.
    if (n <= 0) {
        return 0;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    return 1;
}

// The size of the first whole answer in `raw`, or 0 while it is incomplete.
std::size_t AnswerSize(const std::string& raw) {
    std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        return 0;
    }
    std::size_t length = 0;
    std::size_t at = raw.find("Content-Length: ");
    // A match beyond the head lies in the body and is ignored; without the field the length stays
    // 0 and the answer ends with its head.
    if (at != std::string::npos && at < end) {
        length = std::stoul(raw.substr(at + 16));
    }
    // For "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" the blank line is found at 34, so
    // the size is 34 + 4 + 5 = 43; with only "hel" received the result is 0.
    return raw.size() >= end + 4 + length ? end + 4 + length : 0;
}

}  // namespace

std::string RawExchange(int port, const std::string& request) {
    int sock = Connect(port);
    std::thread sender([&] { SendAll(sock, request); });
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (ReadSome(sock, received, left) <= 0) {
            break;
        }
    }
    // Unblocks a sender that the service stopped reading from.
    ::shutdown(sock, SHUT_RDWR);
    // The sender uses sock and request by reference, so it must end before the descriptor is
    // closed and the function returns.
    sender.join();
    ::close(sock);
    return received;
}

Peer::Peer(int port) : _sock(Connect(port)) {}

Peer::~Peer() {
    ::close(_sock);
}

bool Peer::Send(std::string_view bytes) {
    return SendAll(_sock, bytes);
}

std::string Peer::ReadAnswer(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (AnswerSize(_pending) == 0 && std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (ReadSome(_sock, _pending, left) <= 0) {
            break;
        }
    }
    std::size_t size = AnswerSize(_pending);
    // With no whole answer, the partial bytes are handed over and _pending starts empty again.
    std::string answer = size == 0 ? std::move(_pending) : _pending.substr(0, size);
    _pending = size == 0 ? std::string() : _pending.substr(size);
    return answer;
}

bool Peer::ClosedWithin(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string dropped;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int got = ReadSome(_sock, dropped, left);
        if (got == 0) {
            return true;
        }
        dropped.clear();
    }
    return false;
}

int StatusOf(const std::string& raw) {
    // The prefix takes 9 characters and the code 3, hence the minimum of 12.
    if (!raw.starts_with("HTTP/1.1 ") || raw.size() < 12) {
        return 0;
    }
    return std::atoi(raw.substr(9, 3).c_str());
}

std::string HeaderOf(const std::string& raw, std::string_view name) {
    const std::size_t end = raw.find("\r\n\r\n");
    // The leading line break lets the name match only at the start of a line, so asking for
    // "Length" does not find "Content-Length".
    const std::string key = "\r\n" + std::string(name) + ": ";
    const std::size_t at = raw.find(key);
    if (at == std::string::npos || at >= end) {
        return "";
    }
    const std::size_t from = at + key.size();
    return raw.substr(from, raw.find("\r\n", from) - from);
}

std::string Gunzip(const std::string& bytes) {
    z_stream stream{};
    // 15 asks for the largest window and the added 16 makes zlib accept a gzip wrapper only.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    std::string out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    // Truncated input ends the loop as well: with nothing left to read, inflate reports
    // Z_BUF_ERROR, which the check below rejects.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END) << "no whole gzip stream";
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip stream";
    inflateEnd(&stream);
    return out;
}

}  // namespace PlokSample::testing
