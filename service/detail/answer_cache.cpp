/*
 * Finds and stores rendered answers under a reader-writer lock, matching the caller's catalogue
 * version against the stored one. Only Store moves that version forward.
 */
#include "service/detail/answer_cache.h"

namespace PlokSample::detail {

std::optional<AnswerCache::Answer> AnswerCache::Find(const std::string& target,
                                                     std::uint64_t version) const {
    Async::ReaderLock lock(_mutex);
    if (version != _version) {
        return std::nullopt;
    }
    auto found = _answers.find(target);
    if (found == _answers.end()) {
        return std::nullopt;
    }
    return found->second;
}

void AnswerCache::Store(const std::string& target, std::uint64_t version, Answer answer) {
    const std::size_t size = target.size() + (answer.body ? answer.body->size() : 0) +
                             (answer.gzipped ? answer.gzipped->size() : 0);
    if (size > kMaxBytes) {
        return;
    }
    Async::WriterLock lock(_mutex);
    if (version < _version) {
        return;  // rendered from a catalogue that an edit has replaced meanwhile
    }
    // Drops all entries at once, not the oldest. At 512 entries even a target already stored
    // triggers this.
    if (version > _version || _answers.size() >= kMaxEntries || _bytes + size > kMaxBytes) {
        _answers.clear();
        _bytes = 0;
        _version = version;
    }
    // An answer already stored for the target stays, so its bytes are not counted twice.
    if (_answers.emplace(target, std::move(answer)).second) {
        _bytes += size;
    }
}

}  // namespace PlokSample::detail
