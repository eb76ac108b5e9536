#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_client/localhost_server_code_receiver.h"
#include "tests/support/stand_in_browser.h"

namespace PlokTest {

// Replaces the desktop's browser in-process: each URL the receiver opens is recorded and
// handed to `behaviour` on a thread of its own, as a real browser would act on its own time.
class BrowserStandIn {
public:
    using Behaviour = std::function<void(const std::string& url)>;

    explicit BrowserStandIn(Behaviour behaviour = {}) : _behaviour(std::move(behaviour)) {}
    ~BrowserStandIn() { Join(); }

    PlokApi::LocalhostServerCodeReceiver::BrowserLauncher Launcher() {
        return [this](const std::string& url) {
            std::lock_guard lock(_mutex);
            _urls.push_back(url);
            if (_behaviour) _threads.emplace_back(_behaviour, url);
        };
    }

    // Waits for every browser thread to finish.
    void Join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(_mutex);
            threads.swap(_threads);
        }
        for (auto& t : threads) t.join();
    }

    std::vector<std::string> Urls() const {
        std::lock_guard lock(_mutex);
        return _urls;
    }

private:
    Behaviour _behaviour;
    mutable std::mutex _mutex;
    std::vector<std::string> _urls;
    std::vector<std::thread> _threads;
};

// A browser whose authorisation page answered with `query` at once; its answer lands in `*seen`.
inline BrowserStandIn::Behaviour Approving(std::string query, RawAnswer* seen = nullptr) {
    return [query, seen](const std::string& url) {
        RawAnswer answer = RawRequest(RedirectFor(url, query));
        if (seen) *seen = answer;
    };
}

}  // namespace PlokTest
