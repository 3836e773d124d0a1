// Heap use of the processor: bytes allocated by constructing one processor and
// preparing it at 48 kHz with 4096-sample blocks, for the first instance of the
// process (which also builds the framework's shared objects) and for each
// further one. This program replaces the C allocation functions to count every
// request (C++ allocations and the framework's heap blocks both end up here)
// and reads the allocator's own totals for the bytes still held.

#include "BenchSupport.h"

#include "processor/PluginProcessor.h"

#include <atomic>
#include <malloc.h>
#include <memory>
#include <vector>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
std::atomic<bool> counting { false };
std::atomic<unsigned long long> requestedBytes { 0 };
std::atomic<unsigned long long> requests { 0 };

inline void count (size_t bytes) noexcept
{
    if (counting.load (std::memory_order_relaxed))
    {
        requestedBytes.fetch_add (bytes, std::memory_order_relaxed);
        requests.fetch_add (1, std::memory_order_relaxed);
    }
}
} // namespace

extern "C"
{
void* malloc (size_t size) { count (size); return __libc_malloc (size); }
void* calloc (size_t n, size_t size) { count (n * size); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size) { count (size); return __libc_realloc (p, size); }
void free (void* p) { __libc_free (p); }
void* memalign (size_t align, size_t size) { count (size); return __libc_memalign (align, size); }
void* aligned_alloc (size_t align, size_t size) { count (size); return __libc_memalign (align, size); }
int posix_memalign (void** out, size_t align, size_t size)
{
    count (size);
    void* p = __libc_memalign (align, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}

using namespace fennikbench;

namespace
{
constexpr double limitBytes = 4.0 * 1024.0 * 1024.0;

size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Measured
{
    double requested = 0.0, requests = 0.0, held = 0.0;
};

// Constructs and prepares one processor, counting what that allocates.
std::unique_ptr<MorvClipAudioProcessor> makeCounted (Measured& m)
{
    const size_t before = heapInUse();
    requestedBytes = 0;
    requests = 0;
    counting = true;
    auto p = std::make_unique<MorvClipAudioProcessor>();
    p->setRateAndBufferSizeDetails (sampleRate, 4096);
    p->prepareToPlay (sampleRate, 4096);
    counting = false;
    m.requested = (double) requestedBytes.load();
    m.requests = (double) requests.load();
    m.held = (double) heapInUse() - (double) before;
    return p;
}

// The first instance of the process, measured once and kept alive, so that
// every later one is a further instance.
const Measured& firstInstance()
{
    static Measured m;
    static auto keep = makeCounted (m);
    return m;
}

void reportCounters (benchmark::State& state, const Measured& m)
{
    state.counters["requested_bytes"] = m.requested;
    state.counters["requests"] = m.requests;
    state.counters["held_bytes"] = m.held;
}

void first (benchmark::State& state)
{
    const auto& m = firstInstance();
    for (auto _ : state)
        benchmark::DoNotOptimize (&m);
    reportCounters (state, m);
}

void further (benchmark::State& state)
{
    firstInstance();
    Measured sum, one;
    std::vector<std::unique_ptr<MorvClipAudioProcessor>> alive;
    for (auto _ : state)
    {
        alive.push_back (makeCounted (one));
        sum.requested += one.requested;
        sum.requests += one.requests;
        sum.held += one.held;

        // At most a few dozen alive at once; the rest are destroyed untimed.
        if (alive.size() >= 32)
        {
            state.PauseTiming();
            alive.clear();
            state.ResumeTiming();
        }
    }
    const double n = (double) state.iterations();
    reportCounters (state, { sum.requested / n, sum.requests / n, sum.held / n });
}
} // namespace

int main (int argc, char** argv)
{
    const char* firstName = "memory/first instance: construct + prepare 48 kHz, 4096";
    const char* furtherName = "memory/further instance: construct + prepare 48 kHz, 4096";
    benchmark::RegisterBenchmark (firstName, first)->Iterations (1);
    benchmark::RegisterBenchmark (furtherName, further)->Unit (benchmark::kMillisecond);

    for (const auto& [label, name, counter] : {
             std::tuple { "first instance: bytes held / 4 MB", firstName, "held_bytes" },
             std::tuple { "further instance: bytes held / 4 MB", furtherName, "held_bytes" },
             std::tuple { "further instance: bytes requested / 4 MB", furtherName, "requested_bytes" },
         })
    {
        Ratio r;
        r.label = label;
        r.numerator = name;
        r.kind = RatioKind::value;
        r.counter = counter;
        r.reference = limitBytes;
        r.goal = 1.0;
        r.unit = "bytes";
        addRatio (r);
    }

    return runMain (argc, argv, "memory");
}
