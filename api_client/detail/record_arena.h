#pragma once

// Memory for the records of one decode. A page holds about a thousand records; taking each from
// the general heap costs more than reading the JSON, and a clip record is large enough that glibc
// sorts its free lists on every one. The arena hands out records from a few large chunks instead.
// The records are ordinary std::shared_ptr: each holds a reference to its chunk, and a chunk is
// freed when its last record is gone, on whichever thread that happens.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "async/thread_safety.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PLOK_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PLOK_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define PLOK_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define PLOK_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace PlokApi::Json::detail {

class RecordArena {
    struct Chunk;

public:
    // `expectedBytes` sizes the first chunk, so that a small text takes a small one.
    explicit RecordArena(std::size_t expectedBytes)
        : _firstSize(expectedBytes < kMinChunk   ? kMinChunk
                     : expectedBytes > kMaxChunk ? kMaxChunk
                                                 : expectedBytes) {}
    ~RecordArena() {
        if (_chunk != nullptr) Seal(_chunk);
    }
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // A value-initialised T, shared as usual.
    template <class T>
    std::shared_ptr<T> Make() {
        // Room for the control block, the record and its alignment.
        constexpr std::size_t need = sizeof(T) + kBlockOverhead;
        if (_chunk == nullptr || !_chunk->Fits(need)) NewChunk(need);
        return std::allocate_shared<T>(Allocator<T>(_chunk));
    }

private:
    template <class U>
    friend class Allocator;

    static constexpr std::size_t kMinChunk = 2048;
    static constexpr std::size_t kMaxChunk = 64 * 1024;
    static constexpr std::size_t kBlockOverhead = 64;
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    // Keeps a chunk alive while it is still being filled, whatever its records do meanwhile.
    static constexpr int64_t kFilling = int64_t{1} << 40;

    static constexpr std::size_t RoundUp(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

    struct Chunk {
        std::atomic<int64_t> holders{kFilling};
        // The filling thread's alone, until sealed.
        std::byte* next;
        int64_t taken = 0;
        // Fixed once made.
        std::byte* const begin;
        std::byte* const end;

        Chunk(std::byte* data, std::size_t size) : next(data), begin(data), end(data + size) {}

        bool Fits(std::size_t bytes) const {
            return static_cast<std::size_t>(end - next) >= RoundUp(bytes);
        }
        bool Owns(const void* p) const {
            const auto* b = static_cast<const std::byte*>(p);
            return b >= begin && b < end;
        }
        void* Take(std::size_t bytes) {
            void* p = next;
            next += RoundUp(bytes);
            ++taken;
            PLOK_ARENA_UNPOISON(p, bytes);
            return p;
        }
        void Release(void* p, std::size_t bytes) {
            PLOK_ARENA_POISON(p, bytes);
            if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(this);
        }
    };

    template <class U>
    class Allocator {
    public:
        using value_type = U;

        explicit Allocator(Chunk* chunk) noexcept : _chunk(chunk) {}
        template <class V>
        Allocator(const Allocator<V>& other) noexcept : _chunk(other._chunk) {}

        U* allocate(std::size_t n) {
            const std::size_t bytes = n * sizeof(U);
            static_assert(alignof(U) <= kAlign);
            if (_chunk->Fits(bytes)) return static_cast<U*>(_chunk->Take(bytes));
            return static_cast<U*>(::operator new(bytes));
        }
        void deallocate(U* p, std::size_t n) noexcept {
            if (_chunk->Owns(p)) {
                _chunk->Release(p, n * sizeof(U));
            } else {
                ::operator delete(p);
            }
        }

        template <class V>
        bool operator==(const Allocator<V>& other) const noexcept {
            return _chunk == other._chunk;
        }

    private:
        template <class V>
        friend class Allocator;
        Chunk* _chunk;
    };

    // Full-size chunks are kept for reuse: taking a large block from glibc makes it sort all its
    // small free lists first, which costs more than the decode that wants the block.
    class Spares {
    public:
        static Spares& Instance() {
            static Spares* spares = new Spares;  // never destroyed: records may outlive statics
            return *spares;
        }
        void* Take() {
            Async::MutexLock lock(_mutex);
            if (_free.empty()) return nullptr;
            void* memory = _free.back();
            _free.pop_back();
            return memory;
        }
        // False when enough are kept already; the caller frees the memory then.
        bool Keep(void* memory) {
            Async::MutexLock lock(_mutex);
            if (_free.size() >= kSpares) return false;
            _free.push_back(memory);
            return true;
        }

    private:
        Spares() { _free.reserve(kSpares); }
        static constexpr std::size_t kSpares = 16;
        Async::Mutex _mutex;
        std::vector<void*> _free PLOK_GUARDED_BY(_mutex);
    };

    void NewChunk(std::size_t need) {
        std::size_t size = _chunk == nullptr ? _firstSize : kMaxChunk;
        if (size < need + RoundUp(sizeof(Chunk))) size = need + RoundUp(sizeof(Chunk));
        void* memory = size == kMaxChunk ? Spares::Instance().Take() : nullptr;
        if (memory == nullptr) memory = ::operator new(size);
        auto* data = static_cast<std::byte*>(memory) + RoundUp(sizeof(Chunk));
        std::size_t dataSize = size - RoundUp(sizeof(Chunk));
        Chunk* chunk = new (memory) Chunk(data, dataSize);
        PLOK_ARENA_POISON(data, dataSize);
        if (_chunk != nullptr) Seal(_chunk);
        _chunk = chunk;
    }

    // The filler lets go: from now on only the records hold the chunk.
    static void Seal(Chunk* chunk) {
        const int64_t drop = kFilling - chunk->taken;
        if (chunk->holders.fetch_sub(drop, std::memory_order_acq_rel) == drop) Free(chunk);
    }

    static void Free(Chunk* chunk) {
        const auto size =
            static_cast<std::size_t>(chunk->end - reinterpret_cast<std::byte*>(chunk));
        PLOK_ARENA_UNPOISON(chunk->begin, static_cast<std::size_t>(chunk->end - chunk->begin));
        chunk->~Chunk();
        void* memory = chunk;
        if (size == kMaxChunk && Spares::Instance().Keep(memory)) return;
        ::operator delete(memory);
    }

    const std::size_t _firstSize;
    Chunk* _chunk = nullptr;
};

}  // namespace PlokApi::Json::detail

#undef PLOK_ARENA_POISON
#undef PLOK_ARENA_UNPOISON
