#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/component.h"

namespace EngineTest {

// A component that only starts and owns timed tasks.
struct Runner : Engine::Component {};

// Counts live instances, to prove that coroutine frames are released.
struct Counted {
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    Counted(const Counted&) { ++alive; }
    ~Counted() { --alive; }
};

}  // namespace EngineTest
