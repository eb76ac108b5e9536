#pragma once

#include <cstdint>
#include <random>

namespace Engine {

// The engine's shared random number generator; seeded by the platform.
class RandomGenerator {
public:
    explicit RandomGenerator(std::uint64_t seed) : _generator(seed) {}

    // A uniform integer from the half-open range [minInclusive, maxExclusive). An empty or
    // reversed range gives `minInclusive`.
    int Range(int minInclusive, int maxExclusive);

    void Seed(std::uint64_t seed) { _generator.seed(seed); }

private:
    std::mt19937_64 _generator;
};

}  // namespace Engine
