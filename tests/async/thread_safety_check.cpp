// Compiled by clang with -verify (tests/async/CMakeLists.txt): each misuse of a guarded member
// through the project's locks is reported where a comment expects it, and no correct use is.

#include <condition_variable>

#include "async/thread_safety.h"

namespace {

class Counter {
public:
    void Locked() {
        Async::MutexLock lock(_mutex);
        ++_count;
        Bump();
    }
    void Relocked() {
        Async::MutexLock lock(_mutex);
        lock.Unlock();
        lock.Lock();
        ++_count;
    }
    void Waits(std::condition_variable& changed) {
        Async::MutexLock lock(_mutex);
        while (_count == 0) lock.Wait(changed);
    }

    void Unlocked() {
        // expected-warning@+1 {{writing variable '_count' requires holding mutex '_mutex'}}
        ++_count;
    }
    void AfterUnlock() {
        Async::MutexLock lock(_mutex);
        lock.Unlock();
        // expected-warning@+1 {{writing variable '_count' requires holding mutex '_mutex'}}
        ++_count;
    }
    void CallsWithoutTheLock() {
        // expected-warning@+1 {{calling function 'Bump' requires holding mutex '_mutex'}}
        Bump();
    }
    int Peeks() {
        // expected-warning@+1 {{reading variable '_count' requires holding mutex '_mutex'}}
        return _count;
    }

private:
    void Bump() PLOK_REQUIRES(_mutex) { ++_count; }

    Async::Mutex _mutex;
    int _count PLOK_GUARDED_BY(_mutex) = 0;
};

class Shared {
public:
    int Read() {
        Async::ReaderLock lock(_mutex);
        return _value;
    }
    void Write() {
        Async::WriterLock lock(_mutex);
        _value = 2;
    }

    void WritesWhileReading() {
        Async::ReaderLock lock(_mutex);
        // expected-warning@+1 {{variable '_value' requires holding mutex '_mutex' exclusively}}
        _value = 1;
    }

private:
    Async::SharedMutex _mutex;
    int _value PLOK_GUARDED_BY(_mutex) = 0;
};

// What one thread owns: its body assumes the role, what it calls requires it, and any other
// function that touches the member is reported.
class Loop {
public:
    void Run() {
        _loopThread.Assume();
        ++_steps;
        Step();
    }
    void Helps() PLOK_REQUIRES(_loopThread) { ++_steps; }

    int Peeks() {
        // expected-warning@+1 {{reading variable '_steps' requires holding role '_loopThread'}}
        return _steps;
    }
    void StepsFromElsewhere() {
        // expected-warning@+1 {{calling function 'Step' requires holding role '_loopThread'}}
        Step();
    }

private:
    void Step() PLOK_REQUIRES(_loopThread) { Helps(); }

    Async::ThreadRole _loopThread;
    int _steps PLOK_GUARDED_BY(_loopThread) = 0;
};

}  // namespace
