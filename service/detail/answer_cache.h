#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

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
    mutable std::shared_mutex _mutex;
    std::uint64_t _version = 0;
    std::unordered_map<std::string, Answer> _answers;
    std::size_t _bytes = 0;
};

}  // namespace PlokSample::detail
