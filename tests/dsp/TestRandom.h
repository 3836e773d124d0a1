#pragma once

#include <cstdint>
#include <random>

namespace morv::test
{

// Deterministic random numbers on every platform: the engine's raw output is
// fixed by the standard, the library's distributions are not.
class Random
{
public:
    explicit Random (uint32_t initial) : engine (initial) {}

    double uniform() { return (double) engine() / 4294967296.0; }                  // [0, 1)
    double uniform (double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below (int n) { return (int) (uniform() * n); }                            // 0 .. n-1
    bool chance (double p) { return uniform() < p; }
    float bipolar() { return (float) uniform (-1.0, 1.0); }

private:
    std::mt19937 engine;
};

} // namespace morv::test
