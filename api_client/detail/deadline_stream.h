#pragma once

// One accepted connection of the loopback code receiver, as cpp-httplib reads and writes it.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace PlokApi::detail {

// Every read and write waits at most until the connection's deadline, and no more than
// `maxRequestBytes` are read in all, so that neither an idle nor a trickling peer can hold the
// connection's thread for long, and none can make it keep much. The socket stays the caller's.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int socket, std::chrono::steady_clock::time_point deadline,
                   std::size_t maxRequestBytes);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return _socket; }

private:
    // Until the socket is ready for `events` or the deadline passes.
    bool Wait(short events) const;
    void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const;

    const int _socket;
    const std::chrono::steady_clock::time_point _deadline;
    const std::size_t _maxRequestBytes;
    char _buffer[4096];
    std::size_t _offset = 0;
    std::size_t _filled = 0;
    std::size_t _received = 0;
};

}  // namespace PlokApi::detail
