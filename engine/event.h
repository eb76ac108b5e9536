#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace Engine {

// A list of listeners that a control or a service calls. Main thread only.
template <class... Args>
class Event {
public:
    using Listener = std::function<void(Args...)>;
    using Token = std::uint64_t;

    Token AddListener(Listener listener) {
        _listeners.emplace_back(++_lastToken, std::move(listener));
        return _lastToken;
    }
    void RemoveListener(Token token) {
        std::erase_if(_listeners, [token](const auto& entry) { return entry.first == token; });
    }
    void RemoveAllListeners() { _listeners.clear(); }
    std::size_t ListenerCount() const noexcept { return _listeners.size(); }

    // Calls every listener in the order added; a listener added or removed meanwhile takes effect
    // from the next call. A failure of one listener goes to `onFailure` and the others still run.
    template <class OnFailure>
    void Invoke(OnFailure&& onFailure, const Args&... args) {
        auto snapshot = _listeners;
        for (auto& [token, listener] : snapshot) {
            try {
                listener(args...);
            } catch (...) {
                onFailure(std::current_exception());
            }
        }
    }

private:
    std::vector<std::pair<Token, Listener>> _listeners;
    Token _lastToken = 0;
};

}  // namespace Engine
