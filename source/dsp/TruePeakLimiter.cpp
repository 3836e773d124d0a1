#include "TruePeakLimiter.h"
#include "TruePeakTaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define MORV_TPL_SSE2 1
#else
 #define MORV_TPL_SSE2 0
#endif

// The detector has 256- and 512-bit forms, compiled for AVX and AVX-512F (whose
// multiplies and adds the build keeps unfused) and chosen at run time.
#if MORV_TPL_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define MORV_TPL_AVX 1
 #define MORV_TPL_AVX_TARGET __attribute__ ((target ("avx")))
 #define MORV_TPL_AVX512_TARGET __attribute__ ((target ("avx512f")))
#else
 #define MORV_TPL_AVX 0
#endif

// The 256-bit lane helpers pass vectors by value; they are always inlined into
// the AVX kernel, so the calling convention of a non-AVX caller never applies.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace morv
{

namespace
{
using DetectorTaps = TruePeakLimiter::DetectorTaps;
using DetectorRuns = TruePeakLimiter::DetectorRuns;

// Samples on each side of an interval whose gain must not exceed the gain that
// interval needs: the detector's reach (32 samples before and after).
constexpr int holdSamples = TruePeakLimiter::reach / 2;
// The detector sees an interval once the 32 samples after it have arrived.
constexpr int detectorDelay = TruePeakLimiter::reach / 2;
// The stage aims 0.1 dB under the ceiling: what lies beyond the detector's reach
// (content close to half the rate, and the gain's own movement) stays under it.
constexpr float targetShare = 0.98855309f; // -0.1 dB

// One lane: the reference the vector forms reproduce, and the path for runs that
// hold infinities or NaN.
struct V1
{
    using R = float;
    static constexpr int width = 1;
    static R zero() noexcept { return 0.0f; }
    static R set (float v) noexcept { return v; }
    static R load (const float* p) noexcept { return *p; }
    static void store (float* p, R v) noexcept { *p = v; }
    static R add (R a, R b) noexcept { return a + b; }
    static R mul (R a, R b) noexcept { return a * b; }
    static R abs (R a) noexcept { return std::abs (a); }
    static R max (R a, R b) noexcept { return b > a ? b : a; }
    static float largest (R a) noexcept { return a; }
};

#if MORV_TPL_SSE2
struct V4
{
    using R = __m128;
    static constexpr int width = 4;
    static R zero() noexcept { return _mm_setzero_ps(); }
    static R set (float v) noexcept { return _mm_set1_ps (v); }
    static R load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, R v) noexcept { _mm_storeu_ps (p, v); }
    static R add (R a, R b) noexcept { return _mm_add_ps (a, b); }
    static R mul (R a, R b) noexcept { return _mm_mul_ps (a, b); }
    static R abs (R a) noexcept { return _mm_and_ps (a, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }
    static R max (R a, R b) noexcept { return _mm_max_ps (a, b); }
    static float largest (R v) noexcept
    {
        v = _mm_max_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)));
        v = _mm_max_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)));
        return _mm_cvtss_f32 (v);
    }
};
#endif

#if MORV_TPL_AVX
const bool cpuHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

const bool cpuHasAvx512 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0;
}();

struct V8
{
    using R = __m256;
    static constexpr int width = 8;
    MORV_TPL_AVX_TARGET static R zero() noexcept { return _mm256_setzero_ps(); }
    MORV_TPL_AVX_TARGET static R set (float v) noexcept { return _mm256_set1_ps (v); }
    MORV_TPL_AVX_TARGET static R load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    MORV_TPL_AVX_TARGET static void store (float* p, R v) noexcept { _mm256_storeu_ps (p, v); }
    MORV_TPL_AVX_TARGET static R add (R a, R b) noexcept { return _mm256_add_ps (a, b); }
    MORV_TPL_AVX_TARGET static R mul (R a, R b) noexcept { return _mm256_mul_ps (a, b); }
    MORV_TPL_AVX_TARGET static R abs (R a) noexcept { return _mm256_and_ps (a, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff))); }
    MORV_TPL_AVX_TARGET static R max (R a, R b) noexcept { return _mm256_max_ps (a, b); }
    MORV_TPL_AVX_TARGET static float largest (R v) noexcept
    {
        __m128 m = _mm_max_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        m = _mm_max_ps (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (1, 0, 3, 2)));
        m = _mm_max_ps (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (2, 3, 0, 1)));
        return _mm_cvtss_f32 (m);
    }
};

struct V16
{
    using R = __m512;
    static constexpr int width = 16;
    MORV_TPL_AVX512_TARGET static R zero() noexcept { return _mm512_setzero_ps(); }
    MORV_TPL_AVX512_TARGET static R set (float v) noexcept { return _mm512_set1_ps (v); }
    MORV_TPL_AVX512_TARGET static R load (const float* p) noexcept { return _mm512_loadu_ps (p); }
    MORV_TPL_AVX512_TARGET static void store (float* p, R v) noexcept { _mm512_storeu_ps (p, v); }
    MORV_TPL_AVX512_TARGET static R add (R a, R b) noexcept { return _mm512_add_ps (a, b); }
    MORV_TPL_AVX512_TARGET static R mul (R a, R b) noexcept { return _mm512_mul_ps (a, b); }
    MORV_TPL_AVX512_TARGET static R abs (R a) noexcept { return _mm512_abs_ps (a); }
    MORV_TPL_AVX512_TARGET static R max (R a, R b) noexcept { return _mm512_max_ps (a, b); }
    MORV_TPL_AVX512_TARGET static float largest (R v) noexcept
    {
        const __m256 m8 = _mm256_max_ps (_mm512_castps512_ps256 (v), _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1)));
        return V8::largest (m8);
    }
};
#endif

#define MORV_LANES_FN inline __attribute__ ((always_inline))
namespace lanes
{
#include "TruePeakLanes.inc"
}
#undef MORV_LANES_FN

#if MORV_TPL_AVX
#define MORV_LANES_FN inline __attribute__ ((always_inline)) MORV_TPL_AVX_TARGET
namespace lanes8
{
#include "TruePeakLanes.inc"
}
#undef MORV_LANES_FN

MORV_TPL_AVX_TARGET void chunkPeaksAvx (const DetectorTaps& d, DetectorRuns& runs, int numCh, int len,
                                        const float* ceilings, float* peaks) noexcept
{
    lanes8::chunkPeaks<V8> (d, runs, numCh, len, true, ceilings, peaks);
}

#define MORV_LANES_FN inline __attribute__ ((always_inline)) MORV_TPL_AVX512_TARGET
namespace lanes16
{
#include "TruePeakLanes.inc"
}
#undef MORV_LANES_FN

MORV_TPL_AVX512_TARGET void chunkPeaksAvx512 (const DetectorTaps& d, DetectorRuns& runs, int numCh, int len,
                                              const float* ceilings, float* peaks) noexcept
{
    lanes16::chunkPeaks<V16> (d, runs, numCh, len, true, ceilings, peaks);
}
#endif

// Taps of a half-band interpolator's midpoint: a Kaiser-windowed sinc at the
// offsets j + 1/2 from it, unity gain at DC.
template <size_t pairs>
std::array<float, pairs> halfBandTaps (double beta)
{
    constexpr double pi = 3.14159265358979323846;
    double values[pairs] {};
    double sum = 0.0;
    for (size_t j = 0; j < pairs; ++j)
    {
        const double t = (double) j + 0.5;
        const double r = t / (double) pairs;
        values[j] = std::sin (pi * t) / (pi * t) * kaiserBessel0 (beta * std::sqrt (1.0 - r * r)) / kaiserBessel0 (beta);
        sum += 2.0 * values[j];
    }
    std::array<float, pairs> taps {};
    for (size_t j = 0; j < pairs; ++j)
        taps[j] = (float) (values[j] / sum);
    return taps;
}

// Every point of the interval starting at sample 0 of xAt (xAt[t] for t in
// [-31, 32]), in double: the weights the float kernels approximate.
void referencePoints (const DetectorTaps& d, const double* xAt, double* points) noexcept
{
    const auto X = [xAt] (int t) { return xAt[t]; };
    double y[5]; // midpoints after samples -2 .. 2
    for (int t = -2; t <= 2; ++t)
    {
        double acc = 0.0;
        for (int j = 0; j < DetectorTaps::halfPairs; ++j)
            acc += (double) d.half[(size_t) j] * (X (t - j) + X (t + 1 + j));
        y[t + 2] = acc;
    }
    const auto Y = [&y] (int t) { return y[t + 2]; };
    const auto& b = d.quarter;
    const auto early = [&] (int t) // a quarter after sample t
    { return b[0] * (X (t) + Y (t)) + b[1] * (Y (t - 1) + X (t + 1)) + b[2] * (X (t - 1) + Y (t + 1)) + b[3] * (Y (t - 2) + X (t + 2)); };
    const auto late = [&] (int t) // three quarters after sample t
    { return b[0] * (Y (t) + X (t + 1)) + b[1] * (X (t) + Y (t + 1)) + b[2] * (Y (t - 1) + X (t + 2)) + b[3] * (X (t - 1) + Y (t + 2)); };
    const double x0 = X (0), x1 = X (1), e0 = early (0), eNext = early (1), o0 = late (0), oPrev = late (-1);
    const double y0 = Y (0), yPrev = Y (-1), yNext = Y (1);
    const auto& c = d.eighth;
    points[0] = x0;
    points[1] = c[0] * (x0 + e0) + c[1] * (oPrev + y0) + c[2] * (yPrev + o0);
    points[2] = e0;
    points[3] = c[0] * (e0 + y0) + c[1] * (x0 + o0) + c[2] * (oPrev + x1);
    points[4] = y0;
    points[5] = c[0] * (y0 + o0) + c[1] * (e0 + x1) + c[2] * (x0 + eNext);
    points[6] = o0;
    points[7] = c[0] * (o0 + x1) + c[1] * (y0 + eNext) + c[2] * (e0 + yNext);
    for (int k = 0; k < d.meterPoints; ++k)
    {
        double acc = 0.0;
        for (int i = 0; i < d.meterCount; ++i)
            acc += (double) d.meter[(size_t) (4 * i + k)] * X (TruePeakLimiter::reach / 2 - (d.meterFirst + i));
        points[TruePeakLimiter::phases + k] = acc;
    }
}
} // namespace

int TruePeakLimiter::latencyFor (double) noexcept
{
    return detectorDelay + 2 * rampSamples - 2 + holdSamples;
}

void TruePeakLimiter::prepare (double sampleRate, int numChannels)
{
    channels = std::clamp (numChannels, 1, maxChannels);

    detector.half = halfBandTaps<DetectorTaps::halfPairs> (5.0);
    detector.quarter = halfBandTaps<DetectorTaps::quarterPairs> (7.0);
    detector.eighth = halfBandTaps<DetectorTaps::eighthPairs> (7.0);

    // The meter's points: its 49-tap Hann-windowed sinc at 4x below 96 kHz and at
    // 2x below 192 kHz (none above), tap j = 24 + k - f * offset for the point k / f
    // after the interval's first sample and the sample at `offset` from it;
    // unnormalised, as that meter uses them.
    const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    const int meterFactor = rate < 96000.0 ? 4 : (rate < 192000.0 ? 2 : 1);
    constexpr double pi = 3.14159265358979323846;
    auto& d = detector;
    d.meter.fill (0.0f);
    d.meterFirst = reach;
    int meterLast = -1;
    for (int k = 1; k < meterFactor; ++k)
        for (int offset = -reach / 2 + 1; offset <= reach / 2; ++offset)
            if (const int j = 24 + k - meterFactor * offset; j >= 0 && j <= 48)
            {
                const int i = reach / 2 - offset; // newest-first history index of that sample
                d.meterFirst = std::min (d.meterFirst, i);
                meterLast = std::max (meterLast, i);
            }
    d.meterCount = std::max (0, meterLast - d.meterFirst + 1);
    d.meterPoints = meterFactor - 1;
    for (int k = 1; k < meterFactor; ++k)
        for (int offset = -reach / 2 + 1; offset <= reach / 2; ++offset)
        {
            const int j = 24 + k - meterFactor * offset;
            if (j < 0 || j > 48)
                continue;
            const double t = (double) k / (double) meterFactor - (double) offset;
            const double s = std::sin (pi * t) / (pi * t);
            const double w = 0.5 * (1.0 - std::cos (2.0 * pi * (double) j / 48.0));
            const int i = reach / 2 - offset;
            d.meter[(size_t) ((i - d.meterFirst) * 4 + k - 1)] = (float) (s * w);
        }

    // The largest sum of |weights| over every point, a little over it for the
    // rounding of the float sums (well under 1e-4 relative).
    double widest = 0.0;
    for (int k = 0; k < pointCount(); ++k)
    {
        double sum = 0.0;
        for (double w : pointWeights (k))
            sum += std::abs (w);
        widest = std::max (widest, sum);
    }
    d.boundScale = (float) (widest * 1.001);

    const double fs = rate;
    holdWindow = 2 * rampSamples - 1 + 2 * holdSamples;
    static_assert (2 * rampSamples - 1 + 2 * holdSamples <= maxHoldWindow, "the blocks hold the whole window");
    latency = latencyFor (sampleRate);
    releaseKeep = std::exp (-1.0 / (0.02 * fs));

    delayStride = latency + DetectorRuns::chunkSamples;
    delayLine.assign ((size_t) (delayStride * maxChannels), 0.0f);

    reset();
}

std::array<double, TruePeakLimiter::reach> TruePeakLimiter::pointWeights (int point) const noexcept
{
    std::array<double, reach> weights {};
    double points[phases + 4] {};
    for (int i = 0; i < reach; ++i)
    {
        // The impulse at newest-first index i: the sample reach / 2 - i after the interval's first.
        double x[reach] {};
        x[reach - 1 - i] = 1.0;
        referencePoints (detector, x + reach / 2 - 1, points);
        weights[(size_t) i] = point >= 0 && point < phases + 4 ? points[point] : 0.0;
    }
    return weights;
}

void TruePeakLimiter::reset() noexcept
{
    for (auto& r : runs.run)
        r.fill (0.0f);
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    blockValues.fill (1.0f);
    suffixMin.fill (1.0f);
    prefixMin = 1.0f;
    blockPos = 0;
    released = 0.0;
    rampA.fill (0.0);
    rampB.fill (0.0);
    rampPos = 0;
    sumA = sumB = 0.0;
    nonZeroA = nonZeroB = 0;
    lastGain = 1.0f;
}

float TruePeakLimiter::intervalPeak (const float* w) const noexcept
{
    // A one-sample chunk whose newest sample is w[0].
    DetectorRuns one;
    for (int m = 0; m < reach; ++m)
        one.x (0)[-m] = w[m];
    const float ceiling = 0.0f;
    float peak[8] {};
    lanes::chunkPeaks<V1> (detector, one, 1, 1, false, &ceiling, peak);
    return peak[0];
}

void TruePeakLimiter::gainEnvelope (float* g, int len) noexcept
{
    // The state in locals for the loop, so that it stays in registers.
    const int window = holdWindow;
    int at = blockPos, pos = rampPos;
    float prefix = prefixMin;
    double d = released, a = sumA, b = sumB;
    int nonZeroInA = nonZeroA, nonZeroInB = nonZeroB;
    constexpr double perArea = 1.0 / ((double) rampSamples * (double) rampSamples);

    for (int j = 0; j < len; ++j)
    {
        // Moving minimum over the window: the samples since the block began and
        // those of the block before from the same position on.
        const float required = g[j];
        blockValues[(size_t) at] = required;
        prefix = at == 0 ? required : std::min (prefix, required);
        float held = prefix;
        if (at + 1 < window)
        {
            held = std::min (suffixMin[(size_t) at + 1], prefix);
            ++at;
        }
        else
        {
            float m = blockValues[(size_t) window - 1];
            suffixMin[(size_t) window - 1] = m;
            for (int k = window - 2; k >= 0; --k)
                suffixMin[(size_t) k] = m = std::min (blockValues[(size_t) k], m);
            at = 0;
        }

        // Exponential release of the reduction towards 0 (within 1e-6 of unity
        // gain counts as released), never under what the window needs.
        d *= releaseKeep;
        if (d < 1.0e-6)
            d = 0.0;
        d = std::max (d, 1.0 - (double) held);

        // Two moving averages of the reduction: a smooth S-shaped ramp. Each
        // counts its non-zero entries so that it returns exactly to 0.
        const double oldA = rampA[(size_t) pos];
        rampA[(size_t) pos] = d;
        a += d - oldA;
        nonZeroInA += (d != 0.0 ? 1 : 0) - (oldA != 0.0 ? 1 : 0);
        if (nonZeroInA == 0)
            a = 0.0;

        const double oldB = rampB[(size_t) pos];
        rampB[(size_t) pos] = a;
        b += a - oldB;
        nonZeroInB += (a != 0.0 ? 1 : 0) - (oldB != 0.0 ? 1 : 0);
        if (nonZeroInB == 0)
            b = 0.0;

        pos = pos + 1 == rampSamples ? 0 : pos + 1;
        g[j] = (float) std::clamp (1.0 - b * perArea, 0.0, 1.0);
    }

    blockPos = at;
    prefixMin = prefix;
    rampPos = pos;
    released = d;
    sumA = a;
    sumB = b;
    nonZeroA = nonZeroInA;
    nonZeroB = nonZeroInB;
}

void TruePeakLimiter::process (float* const* data, int numCh, int n,
                               float ceilingFrom, float ceilingTo, bool limiting) noexcept
{
    numCh = std::min (numCh, channels);
    if (n <= 0 || numCh <= 0)
        return;

    const float glide = ceilingTo - ceilingFrom;
    const float length = (float) n;
    float gain = lastGain;
    constexpr int before = DetectorRuns::before;

    for (int start = 0; start < n; start += DetectorRuns::chunkSamples)
    {
        const int len = std::min (DetectorRuns::chunkSamples, n - start);
        // The detector's runs keep the input, whether it limits or not, so that
        // it has the samples before the chunk when it starts.
        for (int ch = 0; ch < numCh; ++ch)
        {
            float* x = runs.x (ch);
            std::copy_n (data[ch] + start, len, x);
            std::fill (x + len, x + len + DetectorRuns::after, 0.0f);
        }

        if (limiting)
        {
            for (int j = 0; j < len; ++j)
            {
                const int i = start + j;
                chunkCeiling[(size_t) j] = targetShare * (glide != 0.0f ? ceilingFrom + glide * ((float) (i + 1) / length) : ceilingTo);
            }
            detectChunk (numCh, len);
        }

        for (int j = 0; j < len; ++j)
        {
            float required = 1.0f;
            if (limiting)
            {
                const float ceiling = chunkCeiling[(size_t) j];
                const float peak = chunkPeak[(size_t) j];
                if (peak > ceiling)
                    required = ceiling > 0.0f ? ceiling / peak : 0.0f;
            }
            chunkGain[(size_t) j] = required;
        }
        gainEnvelope (chunkGain.data(), len);
        gain = chunkGain[(size_t) len - 1];

        // Out goes the input from `latency` samples before, times the gain.
        for (int ch = 0; ch < numCh; ++ch)
        {
            float* line = delayLine.data() + ch * delayStride;
            float* out = data[ch] + start;
            std::copy_n (out, len, line + latency);
            for (int j = 0; j < len; ++j)
                out[j] = line[j] * chunkGain[(size_t) j];
            std::memmove (line, line + len, sizeof (float) * (size_t) latency);
        }

        // The last 63 samples become the ones before the next chunk.
        for (int ch = 0; ch < numCh; ++ch)
        {
            auto& r = runs.run[(size_t) ch];
            std::memmove (r.data(), r.data() + len, sizeof (float) * (size_t) before);
        }
    }
    lastGain = gain;
}

void TruePeakLimiter::detectChunk (int numCh, int len) noexcept
{
    // Infinities and NaN take the one-lane path, whose comparisons they decide.
    bool finite = true;
    for (int ch = 0; ch < numCh && finite; ++ch)
    {
        unsigned exponents = 0;
        const float* r = runs.run[(size_t) ch].data();
        for (int j = 0; j < DetectorRuns::before + len; ++j)
        {
            unsigned bits;
            std::memcpy (&bits, r + j, sizeof bits);
            exponents |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
        }
        finite = exponents == 0;
    }

    if (finite && detectorLanes > 1)
    {
       #if MORV_TPL_AVX
        if (cpuHasAvx512 && detectorLanes >= 16)
        {
            chunkPeaksAvx512 (detector, runs, numCh, len, chunkCeiling.data(), chunkPeak.data());
            return;
        }
        if (cpuHasAvx && detectorLanes >= 8)
        {
            chunkPeaksAvx (detector, runs, numCh, len, chunkCeiling.data(), chunkPeak.data());
            return;
        }
       #endif
       #if MORV_TPL_SSE2
        lanes::chunkPeaks<V4> (detector, runs, numCh, len, true, chunkCeiling.data(), chunkPeak.data());
        return;
       #endif
    }
    lanes::chunkPeaks<V1> (detector, runs, numCh, len, false, chunkCeiling.data(), chunkPeak.data());
}

} // namespace morv
