#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "async/thread_safety.h"

// Rendered answers of the read-only API routes, by raw request target, for one version of the
// catalogue: an answer stored for an older version is never found, and a newer version empties
// the cache. Bounded: past kMaxEntries answers or kMaxBytes of them (both forms counted) it starts
// over empty.
// Thread-safe; readers do not block each other.
namespace PlokSample::detail {

class AnswerCache {
public:
    static constexpr std::size_t kMaxEntries = 512;
    static constexpr std::size_t kMaxBytes = 16u << 20;

    struct Answer {
        std::shared_ptr<const std::string> body;
        // The body gzip-encoded, for the clients that offer it; empty for one too small to gain.
        std::shared_ptr<const std::string> gzipped;
        std::string contentType;
    };

    std::optional<Answer> Find(const std::string& target, std::uint64_t version) const;
    void Store(const std::string& target, std::uint64_t version, Answer answer);

private:
    mutable Async::SharedMutex _mutex;
    std::uint64_t _version PLOK_GUARDED_BY(_mutex) = 0;
    std::unordered_map<std::string, Answer> _answers PLOK_GUARDED_BY(_mutex);
    std::size_t _bytes PLOK_GUARDED_BY(_mutex) = 0;
};

}  // namespace PlokSample::detail
