// Replaces the global allocation functions to count allocations (see
// AllocationCounter.h). Compiled into each program that counts.

#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace testutil
{
// Both start from constants, so they are ready before any constructor of a global object
// allocates.
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
} // namespace testutil

namespace
{
using testutil::allocations;
using testutil::counting;

// Counts the request before trying it, so a failed allocation counts too. Relaxed order is enough
// because the counter guards no other data.
void* countedAlloc (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    // malloc may return null for zero bytes, but operator new must return a real pointer, so one
    // byte is requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    const auto a = std::max<std::size_t> ((std::size_t) align, sizeof (void*));
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at 64 become 163 / 64 * 64 = 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
// The exception must be caught here, since leaving a noexcept function with one would end the
// program.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return countedAlloc (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return countedAlloc (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
// Memory from malloc and aligned_alloc is released alike with free, so the forms below ignore size
// and alignment. Releasing leaves the count unchanged.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
