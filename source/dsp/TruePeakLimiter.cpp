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

// The 8 phases have a 256-bit form, compiled for AVX only (never FMA) and chosen at run time.
#if MORV_TPL_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define MORV_TPL_AVX 1
#else
 #define MORV_TPL_AVX 0
#endif

namespace morv
{

namespace
{
// Samples on each side of an interval whose gain must not exceed the gain that
// interval needs: the interpolator's reach (8 samples before and after).
constexpr int holdSamples = TruePeakLimiter::tapsPerPhase / 2;
// The detector sees an interval once the 8 samples after it have arrived.
constexpr int detectorDelay = TruePeakLimiter::tapsPerPhase / 2;
// The stage aims 0.1 dB under the ceiling: what lies beyond the detector's reach
// (content close to half the rate, and the gain's own movement) stays under it.
constexpr float targetShare = 0.98855309f; // -0.1 dB

#if MORV_TPL_AVX
const bool cpuHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

__attribute__ ((target ("avx"))) float phasePeakAvx (const float* taps, const float* w) noexcept
{
    // Four partial sums, so that the additions do not wait on each other.
    __m256 acc[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
    for (int i = 0; i < TruePeakLimiter::tapsPerPhase; i += 4)
        for (int j = 0; j < 4; ++j)
            acc[j] = _mm256_add_ps (acc[j], _mm256_mul_ps (_mm256_broadcast_ss (w + i + j), _mm256_load_ps (taps + 8 * (i + j))));
    __m256 sum = _mm256_add_ps (_mm256_add_ps (acc[0], acc[1]), _mm256_add_ps (acc[2], acc[3]));
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    sum = _mm256_and_ps (sum, magnitude);
    __m128 m = _mm_max_ps (_mm256_castps256_ps128 (sum), _mm256_extractf128_ps (sum, 1));
    m = _mm_max_ps (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (1, 0, 3, 2)));
    m = _mm_max_ps (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (2, 3, 0, 1)));
    return _mm_cvtss_f32 (m);
}

// The peaks of 8 consecutive samples side by side, lane l for the sample at
// x[l] of each channel's oldest-first run x (the 63 samples before x[0] must be
// there too): every lane does the same multiplies and adds in the same order as
// phasePeakAvx and the meter points of intervalPeak do for that sample, so the
// values are identical, without a horizontal maximum per sample. A group whose
// samples all lie under `bound / boundScale` is left at 0: none of its points
// can reach the bound (the largest sum of |taps| times the largest magnitude).
__attribute__ ((target ("avx"))) void groupPeaksAvx (const float* taps, const float* meterTaps, int meterFirst,
                                                     int meterCount, int meterPoints, bool phaseZeroIsTheSample,
                                                     const float* const* x, int numCh, float boundScale, float bound,
                                                     float* peaks) noexcept
{
    constexpr int T = TruePeakLimiter::tapsPerPhase;
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));

    __m256 largest = _mm256_setzero_ps();
    for (int ch = 0; ch < numCh; ++ch)
        for (int i = -(T - 1); i < 8; i += 8)
            largest = _mm256_max_ps (largest, _mm256_and_ps (_mm256_loadu_ps (x[ch] + i), magnitude));
    __m128 l4 = _mm_max_ps (_mm256_castps256_ps128 (largest), _mm256_extractf128_ps (largest, 1));
    l4 = _mm_max_ps (l4, _mm_shuffle_ps (l4, l4, _MM_SHUFFLE (1, 0, 3, 2)));
    l4 = _mm_max_ps (l4, _mm_shuffle_ps (l4, l4, _MM_SHUFFLE (2, 3, 0, 1)));
    if (_mm_cvtss_f32 (l4) * boundScale <= bound)
    {
        _mm256_storeu_ps (peaks, _mm256_setzero_ps());
        return;
    }

    __m256 best = _mm256_setzero_ps();
    for (int ch = 0; ch < numCh; ++ch)
    {
        const float* w = x[ch];
        int k = 0;
        if (phaseZeroIsTheSample)
        {
            // Phase 0 is 1 times the sample 32 back plus products with 0 taps: the
            // product alone (it flushes a tiny value as the whole sum would).
            best = _mm256_max_ps (best, _mm256_and_ps (_mm256_mul_ps (_mm256_loadu_ps (w - T / 2), _mm256_set1_ps (1.0f)), magnitude));
            k = 1;
        }
        for (; k + 1 < TruePeakLimiter::phases; k += 2)
        {
            __m256 a[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
            __m256 b[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
            for (int i = 0; i < T; i += 4)
                for (int j = 0; j < 4; ++j)
                {
                    const int m = i + j;
                    const __m256 v = _mm256_loadu_ps (w - m);
                    a[j] = _mm256_add_ps (a[j], _mm256_mul_ps (v, _mm256_broadcast_ss (taps + 8 * m + k)));
                    b[j] = _mm256_add_ps (b[j], _mm256_mul_ps (v, _mm256_broadcast_ss (taps + 8 * m + k + 1)));
                }
            best = _mm256_max_ps (best, _mm256_and_ps (_mm256_add_ps (_mm256_add_ps (a[0], a[1]), _mm256_add_ps (a[2], a[3])), magnitude));
            best = _mm256_max_ps (best, _mm256_and_ps (_mm256_add_ps (_mm256_add_ps (b[0], b[1]), _mm256_add_ps (b[2], b[3])), magnitude));
        }
        if (k < TruePeakLimiter::phases)
        {
            __m256 a[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
            for (int i = 0; i < T; i += 4)
                for (int j = 0; j < 4; ++j)
                    a[j] = _mm256_add_ps (a[j], _mm256_mul_ps (_mm256_loadu_ps (w - (i + j)), _mm256_broadcast_ss (taps + 8 * (i + j) + k)));
            best = _mm256_max_ps (best, _mm256_and_ps (_mm256_add_ps (_mm256_add_ps (a[0], a[1]), _mm256_add_ps (a[2], a[3])), magnitude));
        }
        for (int k = 0; k < meterPoints; ++k)
        {
            __m256 c = _mm256_setzero_ps();
            for (int i = 0; i < meterCount; ++i)
                c = _mm256_add_ps (c, _mm256_mul_ps (_mm256_loadu_ps (w - (meterFirst + i)), _mm256_broadcast_ss (meterTaps + 4 * i + k)));
            best = _mm256_max_ps (best, _mm256_and_ps (c, magnitude));
        }
    }
    _mm256_storeu_ps (peaks, best);
}
#endif
} // namespace

int TruePeakLimiter::latencyFor (double) noexcept
{
    return detectorDelay + 2 * rampSamples - 2 + holdSamples;
}

void TruePeakLimiter::prepare (double sampleRate, int numChannels)
{
    channels = std::clamp (numChannels, 1, maxChannels);

    float design[phases * tapsPerPhase];
    designTruePeakTaps (design, phases, tapsPerPhase, 5.0);
    // Newest-first history index i holds the sample at offset 8 - i from the
    // interval's first sample, which the design calls m = 15 - i.
    for (int i = 0; i < tapsPerPhase; ++i)
        for (int k = 0; k < phases; ++k)
            taps[(size_t) (i * phases + k)] = design[k * tapsPerPhase + (tapsPerPhase - 1 - i)];

    // The meter's points: its 49-tap Hann-windowed sinc at 4x below 96 kHz and at
    // 2x below 192 kHz (none above), tap j = 24 + k - f * offset for the point k / f
    // after the interval's first sample and the sample at `offset` from it;
    // unnormalised, as that meter uses them.
    const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    const int meterFactor = rate < 96000.0 ? 4 : (rate < 192000.0 ? 2 : 1);
    constexpr double pi = 3.14159265358979323846;
    meterTaps.fill (0.0f);
    meterFirst = tapsPerPhase;
    int meterLast = -1;
    for (int k = 1; k < meterFactor; ++k)
        for (int offset = -tapsPerPhase / 2 + 1; offset <= tapsPerPhase / 2; ++offset)
            if (const int j = 24 + k - meterFactor * offset; j >= 0 && j <= 48)
            {
                const int i = tapsPerPhase / 2 - offset; // newest-first history index of that sample
                meterFirst = std::min (meterFirst, i);
                meterLast = std::max (meterLast, i);
            }
    meterCount = std::max (0, meterLast - meterFirst + 1);
    meterPoints = meterFactor - 1;
    for (int k = 1; k < meterFactor; ++k)
        for (int offset = -tapsPerPhase / 2 + 1; offset <= tapsPerPhase / 2; ++offset)
        {
            const int j = 24 + k - meterFactor * offset;
            if (j < 0 || j > 48)
                continue;
            const double t = (double) k / (double) meterFactor - (double) offset;
            const double s = std::sin (pi * t) / (pi * t);
            const double w = 0.5 * (1.0 - std::cos (2.0 * pi * (double) j / 48.0));
            const int i = tapsPerPhase / 2 - offset;
            meterTaps[(size_t) ((i - meterFirst) * 4 + k - 1)] = (float) (s * w);
        }

    // The largest sum of |taps| over every point the detector computes, a little
    // over it for the rounding of a 64-term float sum (under 64 * 2^-24 relative).
    double widest = 0.0;
    for (int k = 0; k < phases; ++k)
    {
        double sum = 0.0;
        for (int i = 0; i < tapsPerPhase; ++i)
            sum += std::abs ((double) taps[(size_t) (i * phases + k)]);
        widest = std::max (widest, sum);
    }
    for (int k = 0; k < 4; ++k)
    {
        double sum = 0.0;
        for (int i = 0; i < meterCount; ++i)
            sum += std::abs ((double) meterTaps[(size_t) (i * 4 + k)]);
        widest = std::max (widest, sum);
    }
    boundScale = (float) (widest * 1.001);
    phaseZeroIsTheSample = true;
    for (int i = 0; i < tapsPerPhase; ++i)
        phaseZeroIsTheSample = phaseZeroIsTheSample && taps[(size_t) (i * phases)] == (i == tapsPerPhase / 2 ? 1.0f : 0.0f);

    const double fs = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    rampLength = rampSamples;
    holdWindow = 2 * rampLength - 1 + 2 * holdSamples;
    latency = latencyFor (sampleRate);
    releaseCoeff = 1.0 - std::exp (-1.0 / (0.02 * fs));

    int size = 1;
    while (size < latency + 1)
        size <<= 1;
    delayMask = size - 1;
    delayLength = size;
    delayLine.assign ((size_t) (size * maxChannels), 0.0f);

    minCapacity = holdWindow + 1;
    minValue.assign ((size_t) minCapacity, 1.0f);
    minIndex.assign ((size_t) minCapacity, 0);
    rampA.assign ((size_t) rampLength, 0.0);
    rampB.assign ((size_t) rampLength, 0.0);

    reset();
}

void TruePeakLimiter::reset() noexcept
{
    for (auto& h : history)
        h.fill (0.0f);
    historyPos = 0;
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    delayWrite = 0;
    minHead = 0;
    minCount = 0;
    sampleIndex = 0;
    released = 1.0f;
    std::fill (rampA.begin(), rampA.end(), 0.0);
    std::fill (rampB.begin(), rampB.end(), 0.0);
    rampPos = 0;
    sumA = sumB = 0.0;
    nonZeroA = nonZeroB = 0;
    lastGain = 1.0f;
}

float TruePeakLimiter::intervalPeak (const float* w) const noexcept
{
#if MORV_TPL_SSE2
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 m = _mm_setzero_ps();
    bool phasesDone = false;
   #if MORV_TPL_AVX
    if (cpuHasAvx)
    {
        m = _mm_set1_ps (phasePeakAvx (taps.data(), w));
        phasesDone = true;
    }
   #endif
    if (! phasesDone)
    {
        // Two partial sums per half, so that the additions do not wait on each other.
        __m128 a0 = _mm_setzero_ps(), b0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), b1 = _mm_setzero_ps();
        for (int i = 0; i < tapsPerPhase; i += 2)
        {
            const __m128 x0 = _mm_set1_ps (w[i]), x1 = _mm_set1_ps (w[i + 1]);
            const float* t = taps.data() + i * phases;
            a0 = _mm_add_ps (a0, _mm_mul_ps (x0, _mm_load_ps (t)));
            b0 = _mm_add_ps (b0, _mm_mul_ps (x0, _mm_load_ps (t + 4)));
            a1 = _mm_add_ps (a1, _mm_mul_ps (x1, _mm_load_ps (t + 8)));
            b1 = _mm_add_ps (b1, _mm_mul_ps (x1, _mm_load_ps (t + 12)));
        }
        m = _mm_max_ps (_mm_and_ps (_mm_add_ps (a0, a1), magnitude), _mm_and_ps (_mm_add_ps (b0, b1), magnitude));
    }
    __m128 c = _mm_setzero_ps();
    for (int i = 0; i < meterCount; ++i)
        c = _mm_add_ps (c, _mm_mul_ps (_mm_set1_ps (w[meterFirst + i]), _mm_load_ps (meterTaps.data() + 4 * i)));
    m = _mm_max_ps (m, _mm_and_ps (c, magnitude));
    m = _mm_max_ps (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (1, 0, 3, 2)));
    m = _mm_max_ps (m, _mm_shuffle_ps (m, m, _MM_SHUFFLE (2, 3, 0, 1)));
    return _mm_cvtss_f32 (m);
#else
    float p = 0.0f;
    for (int k = 0; k < phases; ++k)
    {
        float acc = 0.0f;
        for (int i = 0; i < tapsPerPhase; ++i)
            acc += taps[(size_t) (i * phases + k)] * w[i];
        p = std::max (p, std::abs (acc));
    }
    for (int k = 0; k < 4; ++k)
    {
        float acc = 0.0f;
        for (int i = 0; i < meterCount; ++i)
            acc += meterTaps[(size_t) (i * 4 + k)] * w[meterFirst + i];
        p = std::max (p, std::abs (acc));
    }
    return p;
#endif
}

float TruePeakLimiter::nextGain (float required) noexcept
{
    // Moving minimum over the hold window (ascending ring of candidates).
    const long long index = sampleIndex++;
    // The ring indices wrap by one subtraction: head, count and slot stay under twice the capacity.
    while (minCount > 0)
    {
        int back = minHead + minCount - 1;
        if (back >= minCapacity)
            back -= minCapacity;
        if (minValue[(size_t) back] < required)
            break;
        --minCount;
    }
    {
        int slot = minHead + minCount;
        if (slot >= minCapacity)
            slot -= minCapacity;
        minValue[(size_t) slot] = required;
        minIndex[(size_t) slot] = index;
        ++minCount;
    }
    while (minIndex[(size_t) minHead] <= index - holdWindow)
    {
        minHead = minHead + 1 == minCapacity ? 0 : minHead + 1;
        --minCount;
    }
    const float held = minValue[(size_t) minHead];

    // Exponential release towards 1, never above what the window needs.
    float r = released + (float) ((1.0 - (double) released) * releaseCoeff);
    if (r > 1.0f - 1.0e-6f)
        r = 1.0f;
    r = std::min (r, held);
    released = r;

    // Two moving averages of the reduction: a smooth S-shaped ramp.
    const double reduction = 1.0 - (double) r;
    const double oldA = rampA[(size_t) rampPos];
    rampA[(size_t) rampPos] = reduction;
    sumA += reduction - oldA;
    nonZeroA += (reduction != 0.0 ? 1 : 0) - (oldA != 0.0 ? 1 : 0);
    if (nonZeroA == 0)
        sumA = 0.0;

    const double oldB = rampB[(size_t) rampPos];
    rampB[(size_t) rampPos] = sumA;
    sumB += sumA - oldB;
    nonZeroB += (sumA != 0.0 ? 1 : 0) - (oldB != 0.0 ? 1 : 0);
    if (nonZeroB == 0)
        sumB = 0.0;

    rampPos = rampPos + 1 == rampLength ? 0 : rampPos + 1;

    const double g = 1.0 - sumB / ((double) rampLength * (double) rampLength);
    return (float) std::clamp (g, 0.0, 1.0);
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

    for (int start = 0; start < n; start += chunkSamples)
    {
        const int len = std::min (chunkSamples, n - start);
        bool grouped = false;
        if (limiting)
        {
            for (int j = 0; j < len; ++j)
            {
                const int i = start + j;
                chunkCeiling[(size_t) j] = targetShare * (glide != 0.0f ? ceilingFrom + glide * ((float) (i + 1) / length) : ceilingTo);
            }
           #if MORV_TPL_AVX
            if (cpuHasAvx && groupedDetector)
                grouped = detectChunk (data, numCh, start, len);
           #endif
        }

        for (int j = 0; j < len; ++j)
        {
            const int i = start + j;
            historyPos = historyPos == 0 ? tapsPerPhase - 1 : historyPos - 1;
            for (int ch = 0; ch < numCh; ++ch)
            {
                const float x = data[ch][i];
                auto& h = history[(size_t) ch];
                h[(size_t) historyPos] = h[(size_t) (historyPos + tapsPerPhase)] = x;
                delayLine[(size_t) (ch * delayLength + delayWrite)] = x;
            }

            float required = 1.0f;
            if (limiting)
            {
                const float ceiling = chunkCeiling[(size_t) j];
                float peak = 0.0f;
                if (grouped)
                    peak = chunkPeak[(size_t) j];
                else
                    for (int ch = 0; ch < numCh; ++ch)
                        peak = std::max (peak, intervalPeak (history[(size_t) ch].data() + historyPos));
                if (peak > ceiling)
                    required = ceiling > 0.0f ? ceiling / peak : 0.0f;
            }

            gain = nextGain (required);
            const int read = (delayWrite - latency) & delayMask;
            for (int ch = 0; ch < numCh; ++ch)
                data[ch][i] = delayLine[(size_t) (ch * delayLength + read)] * gain;
            delayWrite = (delayWrite + 1) & delayMask;
        }
    }
    lastGain = gain;
}

bool TruePeakLimiter::detectChunk (const float* const* data, int numCh, int start, int len) noexcept
{
   #if MORV_TPL_AVX
    // Each channel's run, oldest first: the 63 samples before the chunk, then the chunk.
    const float* runs[maxChannels] {};
    unsigned exponents = 0;
    for (int ch = 0; ch < numCh; ++ch)
    {
        auto& run = chunkRun[(size_t) ch];
        const auto& h = history[(size_t) ch];
        for (int m = 0; m < tapsPerPhase - 1; ++m)
            run[(size_t) (tapsPerPhase - 2 - m)] = h[(size_t) (historyPos + m)];
        std::copy_n (data[ch] + start, len, run.data() + tapsPerPhase - 1);
        std::fill (run.begin() + tapsPerPhase - 1 + len, run.end(), 0.0f);
        for (int j = 0; j < tapsPerPhase - 1 + len; ++j)
        {
            unsigned bits;
            std::memcpy (&bits, run.data() + j, sizeof bits);
            exponents |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
        }
        runs[ch] = run.data() + tapsPerPhase - 1;
    }
    // Infinities and NaN take the per-sample path, whose comparisons they decide.
    if (exponents != 0)
        return false;

    for (int j0 = 0; j0 < len; j0 += 8)
    {
        float bound = chunkCeiling[(size_t) j0];
        for (int j = j0 + 1; j < std::min (len, j0 + 8); ++j)
            bound = std::min (bound, chunkCeiling[(size_t) j]);
        const float* x[maxChannels] {};
        for (int ch = 0; ch < numCh; ++ch)
            x[ch] = runs[ch] + j0;
        groupPeaksAvx (taps.data(), meterTaps.data(), meterFirst, meterCount, meterPoints, phaseZeroIsTheSample, x, numCh,
                       boundScale, bound, chunkPeak.data() + j0);
    }
    return true;
   #else
    (void) data; (void) numCh; (void) start; (void) len;
    return false;
   #endif
}

} // namespace morv
