#include "HalfBandOversampler.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define MORV_OVERSAMPLER_SSE2 1
#else
 #define MORV_OVERSAMPLER_SSE2 0
#endif

// The 8- and 16-lane kernels are compiled for AVX and AVX-512F and chosen at run
// time; multiplies and adds are never fused in them (the build turns contraction
// off, and AVX-512F would otherwise allow FMA).
#if MORV_OVERSAMPLER_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define MORV_OVERSAMPLER_AVX 1
#else
 #define MORV_OVERSAMPLER_AVX 0
#endif

namespace morv
{

HalfBandOversampler::HalfBandOversampler (int channels, int numStages)
    : numChannels (juce::jmax (1, channels))
{
    jassert (numStages >= 1 && numStages <= 3);

    // The framework's filter settings for these stages (maximum quality off).
    stages.resize ((size_t) numStages);
    for (int n = 0; n < numStages; ++n)
    {
        const float twUp = 0.12f * (n == 0 ? 0.5f : 1.0f);
        const float twDown = 0.15f * (n == 0 ? 0.5f : 1.0f);
        auto& s = stages[(size_t) n];
        s.up = design (twUp, -70.0f + 8.0f * (float) n);
        s.down = design (twDown, -60.0f + 8.0f * (float) n);
        s.oddDelay = s.down.half / 2 + 1;
    }

    // Latency in the framework's float arithmetic, then the fractional delay that
    // makes it a whole number of samples.
    float uncompensated = 0.0f;
    int order = 1;
    for (const auto& s : stages)
    {
        order *= 2;
        const auto stageLatency = static_cast<float> (2 * s.up.half + 2 * s.down.half) * 0.5f;
        uncompensated += stageLatency / static_cast<float> (order);
    }

    fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    latency = uncompensated + fractionalDelay;
}

HalfBandOversampler::Filter HalfBandOversampler::design (float transitionWidth, float stopbandDb)
{
    const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
    const auto* fir = coefficients->getRawCoefficients();
    const int size = (int) coefficients->getFilterOrder() + 1;

    Filter f;
    f.half = size / 2;
    // The half-band structure the kernels rely on: an odd length whose centre tap
    // sits at an odd index, every second tap beside it zero.
    jassert (size % 2 == 1 && f.half % 2 == 1);
    for (int k = 0; k < f.half; k += 2)
        f.taps.push_back (fir[k]);
    f.centre = fir[f.half];
    return f;
}

void HalfBandOversampler::initProcessing (int maxSamples)
{
    int n = juce::jmax (1, maxSamples);
    for (auto& s : stages)
    {
        s.maxIn = n;
        // Up reads n inputs, down makes n outputs from n even and n odd samples.
        s.upHistory.assign ((size_t) numChannels, std::vector<float> ((size_t) (s.up.half + n), 0.0f));
        s.evenHistory.assign ((size_t) numChannels, std::vector<float> ((size_t) (s.down.half + n), 0.0f));
        s.oddHistory.assign ((size_t) numChannels, std::vector<float> ((size_t) (s.oddDelay + n), 0.0f));
        n *= 2;
    }
    upsampled.setSize (numChannels, n, false, false, true);

    delay.prepare ({ 0.0, (juce::uint32) juce::jmax (1, maxSamples), (juce::uint32) numChannels });
    delay.setDelay (fractionalDelay);
    ready = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    upsampled.clear();
    for (auto& s : stages)
        for (auto* histories : { &s.upHistory, &s.evenHistory, &s.oddHistory })
            for (auto& h : *histories)
                std::fill (h.begin(), h.end(), 0.0f);
    delay.reset();
}

bool HalfBandOversampler::avxAvailable() noexcept
{
#if MORV_OVERSAMPLER_AVX
    static const bool available = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
    return available;
#else
    return false;
#endif
}

bool HalfBandOversampler::avx512Available() noexcept
{
#if MORV_OVERSAMPLER_AVX
    static const bool available = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") != 0;
    }();
    return available;
#else
    return false;
#endif
}

bool HalfBandOversampler::useAvx512() const noexcept
{
    return isa == Isa::avx512 && avx512Available();
}

// The 16-lane kernels leave their tails to the 8-lane ones.
bool HalfBandOversampler::useAvx() const noexcept
{
    return (isa == Isa::avx || isa == Isa::avx512) && avxAvailable();
}

//==============================================================================
// Each filtered sample sums (x[i + t] + x[i + L - t]) * tap[t] over t in the
// order of the framework's loop, starting from zero; the vector kernels compute
// neighbouring outputs with exactly those operations, one per lane (separate
// multiply and add, never fused), so every output is bit-identical. Several
// groups of lanes run in one loop so that their additions overlap; each lane's
// own sum stays in order. Scaling by 2 for the next stage is the same
// multiplication the framework applies to that stage's input.
namespace
{
struct Kernel
{
    const float* taps;
    int numTaps;
    int L;
    float centre;
};

inline float symmetricSum (const float* x, const Kernel& k) noexcept
{
    float acc = 0.0f;
    for (int t = 0; t < k.numTaps; ++t)
        acc += (x[t] + x[k.L - t]) * k.taps[t];
    return acc;
}

// Up: even output i from the history window at h + i, odd output i from the
// centre tap; written interleaved from out[2i]. Each kernel starts at input i
// and returns where it stopped.
void upScalar (const Kernel& k, const float* h, int middle, float* out, bool doubled, int i, int n) noexcept
{
    for (; i < n; ++i)
    {
        float even = symmetricSum (h + i, k);
        float odd = h[i + middle] * k.centre;
        if (doubled)
        {
            even = 2.0f * even;
            odd = 2.0f * odd;
        }
        out[2 * i] = even;
        out[2 * i + 1] = odd;
    }
}

// Down: output i is the even samples' sum plus the delayed odd sample times the
// centre tap; written to out[i], or when split to out[i / 2] (even i) and
// outOdd[i / 2] (odd i).
void downScalar (const Kernel& k, const float* e, const float* o, float* out, float* outOdd, bool split, int i, int n) noexcept
{
    for (; i < n; ++i)
    {
        const float y = symmetricSum (e + i, k) + o[i] * k.centre;
        if (! split)
            out[i] = y;
        else if ((i & 1) == 0)
            out[i / 2] = y;
        else
            outOdd[i / 2] = y;
    }
}

void deinterleaveScalar (const float* in, float* even, float* odd, int i, int n) noexcept
{
    for (; i < n; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }
}

#if MORV_OVERSAMPLER_SSE2
// symmetricSum for x, x + 1, x + 2 and x + 3 in the four lanes.
inline __m128 symmetricSum4 (const float* x, const Kernel& k) noexcept
{
    __m128 acc = _mm_setzero_ps();
    for (int t = 0; t < k.numTaps; ++t)
        acc = _mm_add_ps (acc, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (x + t), _mm_loadu_ps (x + k.L - t)), _mm_set1_ps (k.taps[t])));
    return acc;
}

// symmetricSum4 for x, x + 4, x + 8 and x + 12 in one loop.
inline void symmetricSum16 (const float* x, const Kernel& k, __m128 (&acc)[4]) noexcept
{
    for (auto& a : acc)
        a = _mm_setzero_ps();
    for (int t = 0; t < k.numTaps; ++t)
    {
        const __m128 c = _mm_set1_ps (k.taps[t]);
        const float* a = x + t;
        const float* b = x + k.L - t;
        for (int g = 0; g < 4; ++g)
            acc[g] = _mm_add_ps (acc[g], _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (a + 4 * g), _mm_loadu_ps (b + 4 * g)), c));
    }
}

inline void storeUp4 (float* out, __m128 even, __m128 odd, bool doubled) noexcept
{
    if (doubled)
    {
        const __m128 two = _mm_set1_ps (2.0f);
        even = _mm_mul_ps (two, even);
        odd = _mm_mul_ps (two, odd);
    }
    _mm_storeu_ps (out, _mm_unpacklo_ps (even, odd));
    _mm_storeu_ps (out + 4, _mm_unpackhi_ps (even, odd));
}

int upSse2 (const Kernel& k, const float* h, int middle, float* out, bool doubled, int i, int n) noexcept
{
    const __m128 centre = _mm_set1_ps (k.centre);
    for (; i + 16 <= n; i += 16)
    {
        __m128 acc[4];
        symmetricSum16 (h + i, k, acc);
        for (int g = 0; g < 4; ++g)
            storeUp4 (out + 2 * (i + 4 * g), acc[g], _mm_mul_ps (_mm_loadu_ps (h + i + 4 * g + middle), centre), doubled);
    }
    for (; i + 4 <= n; i += 4)
        storeUp4 (out + 2 * i, symmetricSum4 (h + i, k), _mm_mul_ps (_mm_loadu_ps (h + i + middle), centre), doubled);
    return i;
}

// Outputs i..i+3 (i even): the whole four, or their even and odd halves.
inline void storeDown4 (float* out, float* outOdd, bool split, int i, __m128 y) noexcept
{
    if (! split)
    {
        _mm_storeu_ps (out + i, y);
        return;
    }
    _mm_storel_pi (reinterpret_cast<__m64*> (out + i / 2), _mm_shuffle_ps (y, y, _MM_SHUFFLE (2, 0, 2, 0)));
    _mm_storel_pi (reinterpret_cast<__m64*> (outOdd + i / 2), _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 1, 3, 1)));
}

// Outputs i..i+7 (i even) from two registers.
inline void storeDown8 (float* out, float* outOdd, bool split, int i, __m128 y0, __m128 y1) noexcept
{
    if (! split)
    {
        _mm_storeu_ps (out + i, y0);
        _mm_storeu_ps (out + i + 4, y1);
        return;
    }
    _mm_storeu_ps (out + i / 2, _mm_shuffle_ps (y0, y1, _MM_SHUFFLE (2, 0, 2, 0)));
    _mm_storeu_ps (outOdd + i / 2, _mm_shuffle_ps (y0, y1, _MM_SHUFFLE (3, 1, 3, 1)));
}

int downSse2 (const Kernel& k, const float* e, const float* o, float* out, float* outOdd, bool split, int i, int n) noexcept
{
    const __m128 centre = _mm_set1_ps (k.centre);
    for (; i + 16 <= n; i += 16)
    {
        __m128 acc[4];
        symmetricSum16 (e + i, k, acc);
        __m128 y[4];
        for (int g = 0; g < 4; ++g)
            y[g] = _mm_add_ps (acc[g], _mm_mul_ps (_mm_loadu_ps (o + i + 4 * g), centre));
        storeDown8 (out, outOdd, split, i, y[0], y[1]);
        storeDown8 (out, outOdd, split, i + 8, y[2], y[3]);
    }
    for (; i + 4 <= n; i += 4)
        storeDown4 (out, outOdd, split, i, _mm_add_ps (symmetricSum4 (e + i, k), _mm_mul_ps (_mm_loadu_ps (o + i), centre)));
    return i;
}

int deinterleaveSse2 (const float* in, float* even, float* odd, int i, int n) noexcept
{
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_loadu_ps (in + 2 * i);
        const __m128 b = _mm_loadu_ps (in + 2 * i + 4);
        _mm_storeu_ps (even + i, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (odd + i, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    return i;
}
#endif

#if MORV_OVERSAMPLER_AVX
// symmetricSum for x .. x + 7 in the eight lanes.
__attribute__ ((target ("avx"))) inline __m256 symmetricSum8 (const float* x, const Kernel& k) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    for (int t = 0; t < k.numTaps; ++t)
        acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (x + t), _mm256_loadu_ps (x + k.L - t)),
                                                 _mm256_broadcast_ss (k.taps + t)));
    return acc;
}

// symmetricSum8 for x, x + 8, x + 16 and x + 24 in one loop.
__attribute__ ((target ("avx"))) inline void symmetricSum32 (const float* x, const Kernel& k, __m256 (&acc)[4]) noexcept
{
    for (auto& a : acc)
        a = _mm256_setzero_ps();
    for (int t = 0; t < k.numTaps; ++t)
    {
        const __m256 c = _mm256_broadcast_ss (k.taps + t);
        const float* a = x + t;
        const float* b = x + k.L - t;
        for (int g = 0; g < 4; ++g)
            acc[g] = _mm256_add_ps (acc[g], _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (a + 8 * g), _mm256_loadu_ps (b + 8 * g)), c));
    }
}

__attribute__ ((target ("avx"))) inline void storeUp8 (float* out, __m256 even, __m256 odd, bool doubled) noexcept
{
    if (doubled)
    {
        const __m256 two = _mm256_set1_ps (2.0f);
        even = _mm256_mul_ps (two, even);
        odd = _mm256_mul_ps (two, odd);
    }
    const __m256 lo = _mm256_unpacklo_ps (even, odd); // pairs 0, 1 | 4, 5
    const __m256 hi = _mm256_unpackhi_ps (even, odd); // pairs 2, 3 | 6, 7
    _mm256_storeu_ps (out, _mm256_permute2f128_ps (lo, hi, 0x20));
    _mm256_storeu_ps (out + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
}

__attribute__ ((target ("avx"))) int upAvx (const Kernel& k, const float* h, int middle, float* out, bool doubled, int i, int n) noexcept
{
    const __m256 centre = _mm256_set1_ps (k.centre);
    for (; i + 32 <= n; i += 32)
    {
        __m256 acc[4];
        symmetricSum32 (h + i, k, acc);
        for (int g = 0; g < 4; ++g)
            storeUp8 (out + 2 * (i + 8 * g), acc[g], _mm256_mul_ps (_mm256_loadu_ps (h + i + 8 * g + middle), centre), doubled);
    }
    for (; i + 8 <= n; i += 8)
        storeUp8 (out + 2 * i, symmetricSum8 (h + i, k), _mm256_mul_ps (_mm256_loadu_ps (h + i + middle), centre), doubled);
    return i;
}

// Outputs i..i+7 (i even): all eight, or their even and odd halves.
__attribute__ ((target ("avx"))) inline void storeDown8 (float* out, float* outOdd, bool split, int i, __m256 y) noexcept
{
    if (! split)
    {
        _mm256_storeu_ps (out + i, y);
        return;
    }
    const __m128 lo = _mm256_castps256_ps128 (y);
    const __m128 hi = _mm256_extractf128_ps (y, 1);
    _mm_storeu_ps (out + i / 2, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0)));
    _mm_storeu_ps (outOdd + i / 2, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1)));
}

// The even and odd samples among 16 (two registers) in order.
__attribute__ ((target ("avx"))) inline void split16 (__m256 y0, __m256 y1, __m256& even, __m256& odd) noexcept
{
    const __m256 lo = _mm256_permute2f128_ps (y0, y1, 0x20); // 0..3 | 8..11
    const __m256 hi = _mm256_permute2f128_ps (y0, y1, 0x31); // 4..7 | 12..15
    even = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
    odd = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
}

// Outputs i..i+15 (i even) from two registers.
__attribute__ ((target ("avx"))) inline void storeDown16 (float* out, float* outOdd, bool split, int i, __m256 y0, __m256 y1) noexcept
{
    if (! split)
    {
        _mm256_storeu_ps (out + i, y0);
        _mm256_storeu_ps (out + i + 8, y1);
        return;
    }
    __m256 even, odd;
    split16 (y0, y1, even, odd);
    _mm256_storeu_ps (out + i / 2, even);
    _mm256_storeu_ps (outOdd + i / 2, odd);
}

__attribute__ ((target ("avx"))) int downAvx (const Kernel& k, const float* e, const float* o, float* out, float* outOdd, bool split, int i, int n) noexcept
{
    const __m256 centre = _mm256_set1_ps (k.centre);
    for (; i + 32 <= n; i += 32)
    {
        __m256 acc[4];
        symmetricSum32 (e + i, k, acc);
        __m256 y[4];
        for (int g = 0; g < 4; ++g)
            y[g] = _mm256_add_ps (acc[g], _mm256_mul_ps (_mm256_loadu_ps (o + i + 8 * g), centre));
        storeDown16 (out, outOdd, split, i, y[0], y[1]);
        storeDown16 (out, outOdd, split, i + 16, y[2], y[3]);
    }
    for (; i + 8 <= n; i += 8)
        storeDown8 (out, outOdd, split, i, _mm256_add_ps (symmetricSum8 (e + i, k), _mm256_mul_ps (_mm256_loadu_ps (o + i), centre)));
    return i;
}

__attribute__ ((target ("avx"))) int deinterleaveAvx (const float* in, float* even, float* odd, int i, int n) noexcept
{
    for (; i + 8 <= n; i += 8)
    {
        __m256 e, o;
        split16 (_mm256_loadu_ps (in + 2 * i), _mm256_loadu_ps (in + 2 * i + 8), e, o);
        _mm256_storeu_ps (even + i, e);
        _mm256_storeu_ps (odd + i, o);
    }
    return i;
}
#endif

#if MORV_OVERSAMPLER_AVX
// symmetricSum for x .. x + 15 in the sixteen lanes.
__attribute__ ((target ("avx512f"))) inline __m512 symmetricSum16Lanes (const float* x, const Kernel& k) noexcept
{
    __m512 acc = _mm512_setzero_ps();
    for (int t = 0; t < k.numTaps; ++t)
        acc = _mm512_add_ps (acc, _mm512_mul_ps (_mm512_add_ps (_mm512_loadu_ps (x + t), _mm512_loadu_ps (x + k.L - t)),
                                                 _mm512_set1_ps (k.taps[t])));
    return acc;
}

// symmetricSum16Lanes for x, x + 16, x + 32 and x + 48 in one loop.
__attribute__ ((target ("avx512f"))) inline void symmetricSum64 (const float* x, const Kernel& k, __m512 (&acc)[4]) noexcept
{
    for (auto& a : acc)
        a = _mm512_setzero_ps();
    for (int t = 0; t < k.numTaps; ++t)
    {
        const __m512 c = _mm512_set1_ps (k.taps[t]);
        const float* a = x + t;
        const float* b = x + k.L - t;
        for (int g = 0; g < 4; ++g)
            acc[g] = _mm512_add_ps (acc[g], _mm512_mul_ps (_mm512_add_ps (_mm512_loadu_ps (a + 16 * g), _mm512_loadu_ps (b + 16 * g)), c));
    }
}

__attribute__ ((target ("avx512f"))) inline void storeUp16 (float* out, __m512 even, __m512 odd, bool doubled) noexcept
{
    if (doubled)
    {
        const __m512 two = _mm512_set1_ps (2.0f);
        even = _mm512_mul_ps (two, even);
        odd = _mm512_mul_ps (two, odd);
    }
    // Index 16 and up picks from `odd`: pairs 0..7, then pairs 8..15.
    const __m512i lo = _mm512_setr_epi32 (0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i hi = _mm512_setr_epi32 (8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps (out, _mm512_permutex2var_ps (even, lo, odd));
    _mm512_storeu_ps (out + 16, _mm512_permutex2var_ps (even, hi, odd));
}

__attribute__ ((target ("avx512f"))) int upAvx512 (const Kernel& k, const float* h, int middle, float* out, bool doubled, int i, int n) noexcept
{
    const __m512 centre = _mm512_set1_ps (k.centre);
    for (; i + 64 <= n; i += 64)
    {
        __m512 acc[4];
        symmetricSum64 (h + i, k, acc);
        for (int g = 0; g < 4; ++g)
            storeUp16 (out + 2 * (i + 16 * g), acc[g], _mm512_mul_ps (_mm512_loadu_ps (h + i + 16 * g + middle), centre), doubled);
    }
    for (; i + 16 <= n; i += 16)
        storeUp16 (out + 2 * i, symmetricSum16Lanes (h + i, k), _mm512_mul_ps (_mm512_loadu_ps (h + i + middle), centre), doubled);
    return i;
}

// The even and odd samples among 32 (two registers) in order.
__attribute__ ((target ("avx512f"))) inline void split32 (__m512 y0, __m512 y1, __m512& even, __m512& odd) noexcept
{
    const __m512i evens = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32 (1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    even = _mm512_permutex2var_ps (y0, evens, y1);
    odd = _mm512_permutex2var_ps (y0, odds, y1);
}

// Outputs i..i+15 (i even): all sixteen, or their even and odd halves.
__attribute__ ((target ("avx512f"))) inline void storeDown16Lanes (float* out, float* outOdd, bool split, int i, __m512 y) noexcept
{
    if (! split)
    {
        _mm512_storeu_ps (out + i, y);
        return;
    }
    // The even samples to the low half, the odd ones to the high half.
    const __m512i order = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m512d halves = _mm512_castps_pd (_mm512_permutexvar_ps (order, y));
    _mm256_storeu_pd (reinterpret_cast<double*> (out + i / 2), _mm512_castpd512_pd256 (halves));
    _mm256_storeu_pd (reinterpret_cast<double*> (outOdd + i / 2), _mm512_extractf64x4_pd (halves, 1));
}

// Outputs i..i+31 (i even) from two registers.
__attribute__ ((target ("avx512f"))) inline void storeDown32 (float* out, float* outOdd, bool split, int i, __m512 y0, __m512 y1) noexcept
{
    if (! split)
    {
        _mm512_storeu_ps (out + i, y0);
        _mm512_storeu_ps (out + i + 16, y1);
        return;
    }
    __m512 even, odd;
    split32 (y0, y1, even, odd);
    _mm512_storeu_ps (out + i / 2, even);
    _mm512_storeu_ps (outOdd + i / 2, odd);
}

__attribute__ ((target ("avx512f"))) int downAvx512 (const Kernel& k, const float* e, const float* o, float* out, float* outOdd, bool split, int i, int n) noexcept
{
    const __m512 centre = _mm512_set1_ps (k.centre);
    for (; i + 64 <= n; i += 64)
    {
        __m512 acc[4];
        symmetricSum64 (e + i, k, acc);
        __m512 y[4];
        for (int g = 0; g < 4; ++g)
            y[g] = _mm512_add_ps (acc[g], _mm512_mul_ps (_mm512_loadu_ps (o + i + 16 * g), centre));
        storeDown32 (out, outOdd, split, i, y[0], y[1]);
        storeDown32 (out, outOdd, split, i + 32, y[2], y[3]);
    }
    for (; i + 16 <= n; i += 16)
        storeDown16Lanes (out, outOdd, split, i, _mm512_add_ps (symmetricSum16Lanes (e + i, k), _mm512_mul_ps (_mm512_loadu_ps (o + i), centre)));
    return i;
}

__attribute__ ((target ("avx512f"))) int deinterleaveAvx512 (const float* in, float* even, float* odd, int i, int n) noexcept
{
    for (; i + 16 <= n; i += 16)
    {
        __m512 e, o;
        split32 (_mm512_loadu_ps (in + 2 * i), _mm512_loadu_ps (in + 2 * i + 16), e, o);
        _mm512_storeu_ps (even + i, e);
        _mm512_storeu_ps (odd + i, o);
    }
    return i;
}
#endif

// Moves the samples kept for the next block (the last `kept` of n + kept) to the front.
inline void keepTail (std::vector<float>& history, int kept, int n) noexcept
{
    std::copy (history.begin() + n, history.begin() + n + kept, history.begin());
}
} // namespace

void HalfBandOversampler::upsample (Stage& s, int ch, float* out, bool doubled, int n) noexcept
{
    const Filter& f = s.up;
    const Kernel k { f.taps.data(), (int) f.taps.size(), f.half, f.centre };
    const int middle = (f.half + 1) / 2;
    auto& history = s.upHistory[(size_t) ch];
    const float* h = history.data();

    int i = 0;
#if MORV_OVERSAMPLER_AVX
    if (useAvx512())
        i = upAvx512 (k, h, middle, out, doubled, i, n);
    if (useAvx())
        i = upAvx (k, h, middle, out, doubled, i, n);
#endif
#if MORV_OVERSAMPLER_SSE2
    i = upSse2 (k, h, middle, out, doubled, i, n);
#endif
    upScalar (k, h, middle, out, doubled, i, n);

    keepTail (history, f.half, n);
}

void HalfBandOversampler::downsample (Stage& s, int ch, float* out, float* outOdd, bool split, int n) noexcept
{
    const Filter& f = s.down;
    const Kernel k { f.taps.data(), (int) f.taps.size(), f.half, f.centre };
    auto& evenHistory = s.evenHistory[(size_t) ch];
    auto& oddHistory = s.oddHistory[(size_t) ch];
    const float* e = evenHistory.data();
    const float* o = oddHistory.data();

    int i = 0;
#if MORV_OVERSAMPLER_AVX
    if (useAvx512())
        i = downAvx512 (k, e, o, out, outOdd, split, i, n);
    if (useAvx())
        i = downAvx (k, e, o, out, outOdd, split, i, n);
#endif
#if MORV_OVERSAMPLER_SSE2
    i = downSse2 (k, e, o, out, outOdd, split, i, n);
#endif
    downScalar (k, e, o, out, outOdd, split, i, n);

    keepTail (evenHistory, f.half, n);
    keepTail (oddHistory, s.oddDelay, n);
}

//==============================================================================
juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! ready)
        return {};

    const int channels = juce::jmin (numChannels, (int) input.getNumChannels());
    int n = (int) input.getNumSamples();
    jassert (n <= stages.front().maxIn);
    n = juce::jmin (n, stages.front().maxIn);

    // The first stage's input times 2, as the framework scales it.
    auto& first = stages.front();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = input.getChannelPointer ((size_t) ch);
        float* h = first.upHistory[(size_t) ch].data() + first.up.half;
        for (int i = 0; i < n; ++i)
            h[i] = 2.0f * in[i];
    }

    // Each stage writes into the next one's history, already scaled; the last into `upsampled`.
    for (size_t k = 0; k < stages.size(); ++k)
    {
        const bool last = k + 1 == stages.size();
        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = last ? upsampled.getWritePointer (ch)
                              : stages[k + 1].upHistory[(size_t) ch].data() + stages[k + 1].up.half;
            upsample (stages[k], ch, out, ! last, n);
        }
        n *= 2;
    }

    return juce::dsp::AudioBlock<float> (upsampled).getSubBlock (0, (size_t) n).getSubsetChannelBlock (0, (size_t) channels);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! ready)
        return;

    const int channels = juce::jmin (numChannels, (int) output.getNumChannels());
    const int n = juce::jmin ((int) output.getNumSamples(), stages.front().maxIn);
    const int top = (int) stages.size() - 1;

    // The processed signal split into the last stage's even and odd histories.
    {
        auto& s = stages.back();
        const int length = n << top;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = upsampled.getReadPointer (ch);
            float* even = s.evenHistory[(size_t) ch].data() + s.down.half;
            float* odd = s.oddHistory[(size_t) ch].data() + s.oddDelay;
            int i = 0;
#if MORV_OVERSAMPLER_AVX
            if (useAvx512())
                i = deinterleaveAvx512 (in, even, odd, i, length);
            if (useAvx())
                i = deinterleaveAvx (in, even, odd, i, length);
#endif
#if MORV_OVERSAMPLER_SSE2
            i = deinterleaveSse2 (in, even, odd, i, length);
#endif
            deinterleaveScalar (in, even, odd, i, length);
        }
    }

    // Each stage writes its output split into the previous stage's histories; the first into `output`.
    for (int k = top; k >= 0; --k)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            if (k == 0)
            {
                downsample (stages[0], ch, output.getChannelPointer ((size_t) ch), nullptr, false, n);
            }
            else
            {
                auto& below = stages[(size_t) k - 1];
                downsample (stages[(size_t) k], ch,
                            below.evenHistory[(size_t) ch].data() + below.down.half,
                            below.oddHistory[(size_t) ch].data() + below.oddDelay, true, n << k);
            }
        }
    }

    if (fractionalDelay > 0.0f)
    {
        auto block = output.getSubsetChannelBlock (0, (size_t) channels).getSubBlock (0, (size_t) n);
        juce::dsp::ProcessContextReplacing<float> context (block);
        delay.process (context);
    }
}

} // namespace morv
