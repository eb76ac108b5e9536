#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/platform.h"

namespace Engine {

// How far one GET has come. `total` is 0 while the size is unknown.
struct TransferProgress {
    std::uint64_t id = 0;  // one per Get, counting from 1
    std::string url;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool finished = false;
};

// A real HTTP GET through libcurl, one background thread per request. The destructor waits for
// every request still running.
class CurlWebTransport : public IWebTransport {
public:
    // Called on the request's thread when it starts, as bytes arrive, and once when it is done.
    using ProgressObserver = std::function<void(const TransferProgress&)>;

    explicit CurlWebTransport(ProgressObserver observer = {});
    ~CurlWebTransport() override;
    CurlWebTransport(const CurlWebTransport&) = delete;
    CurlWebTransport& operator=(const CurlWebTransport&) = delete;

    void Get(const std::string& url, std::function<void(WebResult)> done) override;

    // Runs one GET on the calling thread; `onBytes(received, total)` as bytes arrive.
    static WebResult Fetch(const std::string& url,
                           const std::function<void(std::uint64_t, std::uint64_t)>& onBytes = {});

private:
    struct Request {
        std::thread thread;
        std::shared_ptr<bool> finished;  // written under _mutex
    };
    void JoinFinished();

    ProgressObserver _observer;
    std::mutex _mutex;
    std::list<Request> _requests;
    std::uint64_t _lastId = 0;
};

}  // namespace Engine
