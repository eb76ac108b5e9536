#include "engine/random_generator.h"

namespace Engine {

int RandomGenerator::Range(int minInclusive, int maxExclusive) {
    // The distribution's bounds are inclusive, and an empty range would be undefined for it.
    if (maxExclusive <= minInclusive) return minInclusive;
    std::uniform_int_distribution<int> pick(minInclusive, maxExclusive - 1);
    return pick(_generator);
}

}  // namespace Engine
