#pragma once

// Which lock guards a member and which lock a function needs, written where clang's
// thread-safety analysis (-Wthread-safety) checks them; other compilers see nothing. The standard
// library's mutexes carry no such annotations, so guarded members are locked through the small
// types below, which add nothing to the standard ones but what the analysis reads.
//
//     Async::Mutex _mutex;
//     std::deque<Item> _queue PLOK_GUARDED_BY(_mutex);
//     void DropLocked() PLOK_REQUIRES(_mutex);
//
// A condition variable waits through the lock that holds the mutex (MutexLock::Wait). Write its
// condition as a loop around the wait, in the function that holds the lock: a predicate passed as
// a lambda would be checked on its own, without the lock.
//
// Members that one thread owns rather than a lock (an I/O loop's own state) are guarded by the
// role that the thread plays (ThreadRole): its body assumes the role once, where it starts, and
// the functions it calls require it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define PLOK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PLOK_THREAD_ANNOTATION(x)
#endif

#define PLOK_CAPABILITY(name) PLOK_THREAD_ANNOTATION(capability(name))
#define PLOK_SCOPED_CAPABILITY PLOK_THREAD_ANNOTATION(scoped_lockable)
#define PLOK_GUARDED_BY(x) PLOK_THREAD_ANNOTATION(guarded_by(x))
#define PLOK_REQUIRES(...) PLOK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PLOK_ACQUIRE(...) PLOK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PLOK_ACQUIRE_SHARED(...) PLOK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define PLOK_RELEASE(...) PLOK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define PLOK_ASSERT_CAPABILITY(...) PLOK_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))

namespace Async {

// A std::mutex that the analysis knows; locked only through MutexLock.
class PLOK_CAPABILITY("mutex") Mutex {
private:
    friend class MutexLock;
    std::mutex _mutex;
};

// Holds a Mutex for its scope. It may let go and take it again, and wait on a condition
// variable, which lets go of the mutex while it waits and holds it again when it returns.
class PLOK_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) PLOK_ACQUIRE(mutex) : _lock(mutex._mutex) {}
    // Lets go, unless Unlock did already.
    ~MutexLock() PLOK_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() PLOK_RELEASE() { _lock.unlock(); }
    void Lock() PLOK_ACQUIRE() { _lock.lock(); }

    void Wait(std::condition_variable& changed) { changed.wait(_lock); }
    template <class Clock, class Duration>
    std::cv_status WaitUntil(std::condition_variable& changed,
                             const std::chrono::time_point<Clock, Duration>& deadline) {
        return changed.wait_until(_lock, deadline);
    }

private:
    std::unique_lock<std::mutex> _lock;
};

// A std::shared_mutex that the analysis knows: readers share it (ReaderLock), a writer holds it
// alone (WriterLock).
class PLOK_CAPABILITY("mutex") SharedMutex {
private:
    friend class ReaderLock;
    friend class WriterLock;
    std::shared_mutex _mutex;
};

class PLOK_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) PLOK_ACQUIRE_SHARED(mutex) : _lock(mutex._mutex) {}
    ~ReaderLock() PLOK_RELEASE() {}
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    std::shared_lock<std::shared_mutex> _lock;
};

class PLOK_SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) PLOK_ACQUIRE(mutex) : _lock(mutex._mutex) {}
    ~WriterLock() PLOK_RELEASE() {}
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    std::unique_lock<std::shared_mutex> _lock;
};

// A role that one thread plays, as the analysis sees it: no lock and nothing at run time.
//
//     Async::ThreadRole _loopThread;
//     std::vector<Item> _active PLOK_GUARDED_BY(_loopThread);
//     void Run() { _loopThread.Assume(); Step(); }  // the thread's body
//     void Step() PLOK_REQUIRES(_loopThread);
class PLOK_CAPABILITY("role") ThreadRole {
public:
    // The caller vouches that it runs on the role's thread, for the rest of its scope.
    void Assume() const noexcept PLOK_ASSERT_CAPABILITY() {}
};

}  // namespace Async
