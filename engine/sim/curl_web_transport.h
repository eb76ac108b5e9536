#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "engine/platform.h"

namespace Engine::Sim {

// A real HTTP GET through libcurl, one background thread per request. The destructor waits for
// every request still running.
class CurlWebTransport : public IWebTransport {
public:
    CurlWebTransport();
    ~CurlWebTransport() override;
    CurlWebTransport(const CurlWebTransport&) = delete;
    CurlWebTransport& operator=(const CurlWebTransport&) = delete;

    void Get(const std::string& url, std::function<void(WebResult)> done) override;

    // Runs one GET on the calling thread.
    static WebResult Fetch(const std::string& url);

private:
    std::mutex _mutex;
    std::list<std::thread> _threads;
};

}  // namespace Engine::Sim
