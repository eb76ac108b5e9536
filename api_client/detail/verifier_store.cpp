/*
 * Keeps verifiers in a list ordered by age and finds them through a map from key to list position.
 * Keep and Take lock the mutex, drop what has expired, then change both containers together, so
 * each map entry points at a live list node.
 */
#include "api_client/detail/verifier_store.h"

#include <utility>

namespace PlokApi::detail {

VerifierStore::VerifierStore(std::size_t capacity, Clock::duration lifetime)
    : _capacity(capacity), _lifetime(lifetime) {}

VerifierStore& VerifierStore::Shared() {
    // Never destroyed: a sign-in may still complete while the program ends.
    static VerifierStore* store = new VerifierStore;
    return *store;
}

void VerifierStore::DropExpired(Clock::time_point now) {
    // Entries age in insertion order and share one lifetime: the expired ones lead the list.
    while (!_byAge.empty() && _byAge.front().expires <= now) {
        // The key is a reference into the front entry, so the map entry must go before the list
        // node does.
        _byKey.erase(_byAge.front().key);
        _byAge.pop_front();
    }
}

void VerifierStore::Keep(Key key, std::string verifier, Clock::time_point now) {
    Async::MutexLock lock(_mutex);
    DropExpired(now);
    // A repeated key loses its old entry and joins the back with a fresh expiry, which keeps the
    // list in age order.
    if (auto found = _byKey.find(key); found != _byKey.end()) {
        _byAge.erase(found->second);
        _byKey.erase(found);
    }
    while (_byAge.size() >= _capacity && !_byAge.empty()) {
        _byKey.erase(_byAge.front().key);
        _byAge.pop_front();
    }
    if (_capacity == 0) return;
    _byAge.push_back(Entry{key, std::move(verifier), now + _lifetime});
    _byKey.emplace(std::move(key), std::prev(_byAge.end()));
}

std::optional<std::string> VerifierStore::Take(const Key& key, Clock::time_point now) {
    Async::MutexLock lock(_mutex);
    DropExpired(now);
    auto found = _byKey.find(key);
    if (found == _byKey.end()) return std::nullopt;
    std::string verifier = std::move(found->second->verifier);
    _byAge.erase(found->second);
    _byKey.erase(found);
    return verifier;
}

std::size_t VerifierStore::Size() const {
    Async::MutexLock lock(_mutex);
    return _byAge.size();
}

}  // namespace PlokApi::detail
