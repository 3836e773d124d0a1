#pragma once

// Heap allocations counted by the global allocation functions that
// AllocationCounter.cpp replaces. A program that compiles that file in counts
// every allocation of any thread while `counting` is true.

#include <atomic>

namespace testutil
{
extern std::atomic<bool> counting;
extern std::atomic<long> allocations;

// Allocations made by f(), counted from zero.
template <typename Fn>
long allocationsDuring (Fn&& f)
{
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations.load();
}
} // namespace testutil
