#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "async/thread_safety.h"

namespace PlokApi::detail {

// The PKCE verifiers of codes that a receiver obtained and that are not traded yet. One store
// serves every AuthorizationService of the process, so the code may be traded through another
// instance than the one that obtained it. Bounded: at most `capacity` entries (the oldest go
// first), each good for `lifetime`. Thread-safe.
class VerifierStore {
public:
    using Clock = std::chrono::steady_clock;

    struct Key {
        std::string serviceRoot;
        std::string clientId;
        std::string code;
        auto operator<=>(const Key&) const = default;
    };

    static constexpr std::size_t kCapacity = 256;
    static constexpr std::chrono::minutes kLifetime{10};

    explicit VerifierStore(std::size_t capacity = kCapacity, Clock::duration lifetime = kLifetime);

    // The store of the process.
    static VerifierStore& Shared();

    void Keep(Key key, std::string verifier, Clock::time_point now = Clock::now());
    // The verifier kept for `key`, removed from the store; none when absent or expired.
    std::optional<std::string> Take(const Key& key, Clock::time_point now = Clock::now());
    std::size_t Size() const;

private:
    struct Entry {
        Key key;
        std::string verifier;
        Clock::time_point expires;
    };
    void DropExpired(Clock::time_point now) PLOK_REQUIRES(_mutex);

    const std::size_t _capacity;
    const Clock::duration _lifetime;
    mutable Async::Mutex _mutex;
    std::list<Entry> _byAge PLOK_GUARDED_BY(_mutex);  // oldest first
    std::map<Key, std::list<Entry>::iterator> _byKey PLOK_GUARDED_BY(_mutex);
};

}  // namespace PlokApi::detail
