#include "LoudnessMeter.h"
#include "TruePeakTaps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define MORV_METER_SSE2 1
#else
 #define MORV_METER_SSE2 0
#endif

// The stereo true peak has a 256-bit form, compiled for AVX only (never FMA) and
// chosen at run time.
#if MORV_METER_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define MORV_METER_AVX 1
 #define MORV_METER_AVX_TARGET __attribute__ ((target ("avx")))
 #define MORV_METER_AVX512_TARGET __attribute__ ((target ("avx512f")))
#else
 #define MORV_METER_AVX 0
#endif

namespace morv
{

namespace
{
constexpr double pi = 3.14159265358979323846;

inline float toLufs (double meanSquare) noexcept
{
    return meanSquare <= 1.0e-12 ? -100.0f : (float) (10.0 * std::log10 (meanSquare) - 0.691);
}
} // namespace

LoudnessMeter::LoudnessMeter() noexcept = default;

void LoudnessMeter::prepare (double newSampleRate, int channels) noexcept
{
    sampleRate = newSampleRate;
    numChannels = channels < 2 ? 1 : 2;
    hopSize = std::max (1, (int) std::round (0.1 * sampleRate));

    const double fs = sampleRate;
    {
        // Stage 1: high shelf of about +4 dB above 1.68 kHz.
        const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
        const double K = std::tan (5284.078578647628 / fs);
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        // Stage 2: high-pass at about 38 Hz.
        const double Q = 0.5003270373238773;
        const double K = std::tan (119.8061151453059 / fs);
        const double a0 = 1.0 + K / Q + K * K;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }

    // True-peak interpolator: Kaiser-windowed sinc, the signal at 0, 1/8 .. 7/8 of
    // a sample after the 12th newest sample; phase 0 is that sample itself.
    // tpTaps[8 * m + k] multiplies history m (newest first) in phase k. It reaches
    // as far as the BS.1770-4 meters do at this rate (their 49-tap filter spans
    // 12 samples at 4x below 96 kHz, 24 at 2x above), so that on content close
    // to half the rate, where the reach decides the reading, it reads as they do:
    // 12 taps below 96 kHz (the outer 12 stay 0), 24 from 96 kHz on.
    {
        const int reach = sampleRate < 96000.0 ? tpTapsPerPhase / 2 : tpTapsPerPhase;
        const int pad = (tpTapsPerPhase - reach) / 2;
        float design[tpPhases * tpTapsPerPhase];
        designTruePeakTaps (design, tpPhases, reach, 5.0);
        std::fill (std::begin (tpTaps), std::end (tpTaps), 0.0f);
        for (int m = 0; m < reach; ++m)
            for (int k = 0; k < tpPhases; ++k)
                tpTaps[tpPhases * (pad + m) + k] = design[k * reach + (reach - 1 - m)];
    }
    for (int m = 0; m < tpTapsPerPhase; ++m)
        for (int k = 0; k < tpPhases; ++k)
            tapsByHistory[m * tpPhases + k] = tpTaps[tpPhases * m + k];
    {
        // The largest sum of |taps| of a phase (at least 1, the sample itself),
        // a little over it for the rounding of a 24-term float sum.
        double widest = 1.0;
        for (int k = 0; k < tpPhases; ++k)
        {
            double sum = 0.0;
            for (int m = 0; m < tpTapsPerPhase; ++m)
                sum += std::abs ((double) tapsByHistory[m * tpPhases + k]);
            widest = std::max (widest, sum);
        }
        tpBoundScale = (float) (widest * 1.001);
    }
    {
        // The taps that are not 0 in some phase, and the one tap of phase 0 when it
        // is the sample itself (1 there, 0 elsewhere).
        tpFirstTap = tpTapsPerPhase - 1;
        tpLastTap = 0;
        tpSampleTap = -1;
        int ones = 0, others = 0;
        for (int m = 0; m < tpTapsPerPhase; ++m)
        {
            for (int k = 0; k < tpPhases; ++k)
                if (tapsByHistory[m * tpPhases + k] != 0.0f)
                {
                    tpFirstTap = std::min (tpFirstTap, m);
                    tpLastTap = std::max (tpLastTap, m);
                }
            const float t0 = tapsByHistory[m * tpPhases];
            if (t0 == 1.0f)
                ++ones, tpSampleTap = m;
            else if (t0 != 0.0f)
                ++others;
        }
        if (ones != 1 || others != 0)
            tpSampleTap = -1;
        tpFirstTap = std::min (tpFirstTap, tpLastTap);
    }

    resetRequested.store (false);
    clearState();
}

void LoudnessMeter::clearState() noexcept
{
    hopCount = 0;
    ringPos = 0;
    ringFill = 0;
    hopEnergy = 0.0;
    std::fill (std::begin (ring), std::end (ring), 0.0);
    std::fill (&filterState[0][0][0], &filterState[0][0][0] + 8, 0.0);
    std::fill (std::begin (histCount), std::end (histCount), 0u);
    std::fill (std::begin (histEnergy), std::end (histEnergy), 0.0);
    std::fill (&tpHistory[0][0], &tpHistory[0][0] + 2 * 2 * tpTapsPerPhase, 0.0f);
    tpPos = 0;
    hopPeak = 0.0f;

    momentary.store (-100.0f);
    shortTerm.store (-100.0f);
    integrated.store (-100.0f);
    truePeakMax.store (-100.0f);
    truePeak.store (-100.0f);
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const int c = std::min (buffer.getNumChannels(), numChannels);
    processChannels (c >= 1 ? buffer.getReadPointer (0, startSample) : nullptr,
                     c >= 2 ? buffer.getReadPointer (1, startSample) : nullptr, numSamples);
}

void LoudnessMeter::processChannels (const float* ch0, const float* ch1, int numSamples) noexcept
{
    numHopReadings = 0;
    if (resetRequested.exchange (false))
        clearState();
    if (numChannels < 2)
        ch1 = nullptr;

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, hopSize - hopCount);
        measure (ch0 != nullptr ? ch0 + done : nullptr, ch1 != nullptr ? ch1 + done : nullptr, n);
        done += n;
        advance (n, done);
    }
}

void LoudnessMeter::advance (int n, int done) noexcept
{
    hopCount += n;
    if (hopCount >= hopSize)
    {
        finishHop();
        if (numHopReadings == maxHopReadings)
            std::copy (hopReadings.begin() + 1, hopReadings.end(), hopReadings.begin());
        else
            ++numHopReadings;
        hopReadings[(size_t) numHopReadings - 1] = { done, shortTerm.load (std::memory_order_relaxed) };
    }
}

void LoudnessMeter::processPair (LoudnessMeter& a, const float* a0, const float* a1,
                                 LoudnessMeter& b, const float* b0, const float* b1, int n) noexcept
{
    const bool paired = a0 != nullptr && a1 != nullptr && b0 != nullptr && b1 != nullptr
                     && a.numChannels >= 2 && b.numChannels >= 2 && a.hopSize == b.hopSize;
    if (! paired)
    {
        a.processChannels (a0, a1, n);
        b.processChannels (b0, b1, n);
        return;
    }

    for (auto* m : { &a, &b })
    {
        m->numHopReadings = 0;
        if (m->resetRequested.exchange (false))
            m->clearState();
    }

    for (int done = 0; done < n;)
    {
        // Segments that end where either meter's hop ends.
        const int len = std::min ({ n - done, a.hopSize - a.hopCount, b.hopSize - b.hopCount });
        for (auto* m : { &a, &b })
            if (m->truePeakEnabled)
                m->truePeakStereo ((m == &a ? a0 : b0) + done, (m == &a ? a1 : b1) + done, len);
        if (! kWeightPair (a, a0 + done, a1 + done, b, b0 + done, b1 + done, len))
        {
            a.kWeightStereo (a0 + done, a1 + done, len);
            b.kWeightStereo (b0 + done, b1 + done, len);
        }
        done += len;
        a.advance (len, done);
        b.advance (len, done);
    }
}

// Adds n samples (all within the current hop) to the hop's energy and peak.
// The per-sample sums keep the plain order (channel 0 then 1, then into the
// hop), so the readings are the same as a straightforward sample-by-sample
// meter. The true peak and the K-weighting are independent of each other and
// run as two passes over the samples.
void LoudnessMeter::measure (const float* ch0, const float* ch1, int n) noexcept
{
    if (ch0 == nullptr)
        return; // no channel to measure: the hop advances on time alone

    if (truePeakEnabled)
    {
        if (ch1 != nullptr)
            truePeakStereo (ch0, ch1, n);
        else
            truePeakMono (ch0, n);
    }

    if (ch1 != nullptr)
        kWeightStereo (ch0, ch1, n);
    else
        kWeightMono (ch0, n);
}

namespace
{
// Stage 1 (double state update, output rounded to float), then stage 2 on the
// rounded value, its output rounded to float.
struct KWeighting
{
    LoudnessMeter::Coeffs a, b;

    inline double run (double x, double* st) const noexcept
    {
        const double y1 = a.b0 * x + st[0];
        st[0] = a.b1 * x - a.a1 * y1 + st[1];
        st[1] = a.b2 * x - a.a2 * y1;
        const double y1f = (double) (float) y1;
        const double y2 = b.b0 * y1f + st[2];
        st[2] = b.b1 * y1f - b.a1 * y2 + st[3];
        st[3] = b.b2 * y1f - b.a2 * y2;
        return (double) (float) y2;
    }
};

#if MORV_METER_AVX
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
#endif
} // namespace

void LoudnessMeter::kWeightMono (const float* ch0, int n) noexcept
{
    const KWeighting k { shelf, highPass };
    double st[4] = { filterState[0][0][0], filterState[0][0][1], filterState[1][0][0], filterState[1][0][1] };
    double energy = hopEnergy;
    for (int i = 0; i < n; ++i)
    {
        const double y = k.run (ch0[i], st);
        double e = y * y;
        e += e; // a mono signal counts as the same signal on both channels
        energy += e;
    }
    filterState[0][0][0] = st[0]; filterState[0][0][1] = st[1];
    filterState[1][0][0] = st[2]; filterState[1][0][1] = st[3];
    hopEnergy = energy;
}

void LoudnessMeter::kWeightStereo (const float* ch0, const float* ch1, int n) noexcept
{
    double energy = hopEnergy;
#if MORV_METER_SSE2
    // Both channels in one register (lane 0 = channel 0): the same operations
    // in the same order as the scalar form, two at a time.
    const auto both = [] (double v) noexcept { return _mm_set1_pd (v); };
    const __m128d ab0 = both (shelf.b0), ab1 = both (shelf.b1), ab2 = both (shelf.b2), aa1 = both (shelf.a1), aa2 = both (shelf.a2);
    const __m128d bb0 = both (highPass.b0), bb1 = both (highPass.b1), bb2 = both (highPass.b2), ba1 = both (highPass.a1), ba2 = both (highPass.a2);
    __m128d s11 = _mm_set_pd (filterState[0][1][0], filterState[0][0][0]);
    __m128d s12 = _mm_set_pd (filterState[0][1][1], filterState[0][0][1]);
    __m128d s21 = _mm_set_pd (filterState[1][1][0], filterState[1][0][0]);
    __m128d s22 = _mm_set_pd (filterState[1][1][1], filterState[1][0][1]);

    // Stage 2 as prepared has b0 = b2 = 1 and b1 = -2; a product with 1 is the
    // value itself, so those two multiplications can be left out exactly.
    const bool unitHighPass = highPass.b0 == 1.0 && highPass.b2 == 1.0;
    const auto run = [&] (auto unit) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const __m128d x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (ch0 + i), _mm_load_ss (ch1 + i)));
            const __m128d y1 = _mm_add_pd (_mm_mul_pd (ab0, x), s11);
            s11 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (ab1, x), _mm_mul_pd (aa1, y1)), s12);
            s12 = _mm_sub_pd (_mm_mul_pd (ab2, x), _mm_mul_pd (aa2, y1));
            const __m128d y1f = _mm_cvtps_pd (_mm_cvtpd_ps (y1));
            const __m128d b0x = unit ? y1f : _mm_mul_pd (bb0, y1f);
            const __m128d b2x = unit ? y1f : _mm_mul_pd (bb2, y1f);
            const __m128d y2 = _mm_add_pd (b0x, s21);
            s21 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (bb1, y1f), _mm_mul_pd (ba1, y2)), s22);
            s22 = _mm_sub_pd (b2x, _mm_mul_pd (ba2, y2));
            const __m128d y2f = _mm_cvtps_pd (_mm_cvtpd_ps (y2));
            const __m128d sq = _mm_mul_pd (y2f, y2f);
            energy += _mm_cvtsd_f64 (_mm_add_sd (sq, _mm_unpackhi_pd (sq, sq))); // y0^2 + y1^2
        }
    };
    if (unitHighPass)
        run (std::true_type {});
    else
        run (std::false_type {});

    const auto lane0 = [] (__m128d v) noexcept { return _mm_cvtsd_f64 (v); };
    const auto lane1 = [] (__m128d v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); };
    filterState[0][0][0] = lane0 (s11); filterState[0][1][0] = lane1 (s11);
    filterState[0][0][1] = lane0 (s12); filterState[0][1][1] = lane1 (s12);
    filterState[1][0][0] = lane0 (s21); filterState[1][1][0] = lane1 (s21);
    filterState[1][0][1] = lane0 (s22); filterState[1][1][1] = lane1 (s22);
#else
    const KWeighting k { shelf, highPass };
    double st0[4] = { filterState[0][0][0], filterState[0][0][1], filterState[1][0][0], filterState[1][0][1] };
    double st1[4] = { filterState[0][1][0], filterState[0][1][1], filterState[1][1][0], filterState[1][1][1] };
    for (int i = 0; i < n; ++i)
    {
        const double y0 = k.run (ch0[i], st0);
        const double y1 = k.run (ch1[i], st1);
        energy += y0 * y0 + y1 * y1;
    }
    filterState[0][0][0] = st0[0]; filterState[0][0][1] = st0[1];
    filterState[1][0][0] = st0[2]; filterState[1][0][1] = st0[3];
    filterState[0][1][0] = st1[0]; filterState[0][1][1] = st1[1];
    filterState[1][1][0] = st1[2]; filterState[1][1][1] = st1[3];
#endif
    hopEnergy = energy;
}

// Both meters' K-weighting in one 256-bit register (lanes a0, a1, b0, b1): every
// lane performs kWeightStereo's operations in its order, each meter's energy
// summed as there. False when the processor has no AVX.
#if MORV_METER_AVX
MORV_METER_AVX_TARGET static inline __m256d twoPairs (double a, double b) noexcept
{
    return _mm256_set_pd (b, b, a, a);
}

// state[m][stage][channel][k] of meter m, in lanes a0, a1, b0, b1.
MORV_METER_AVX_TARGET static inline __m256d loadState (double (*const state[2])[2][2], int stage, int k) noexcept
{
    return _mm256_set_pd (state[1][stage][1][k], state[1][stage][0][k], state[0][stage][1][k], state[0][stage][0][k]);
}

MORV_METER_AVX_TARGET static inline void storeState (double (*const state[2])[2][2], int stage, int k, __m256d r) noexcept
{
    alignas (32) double v[4];
    _mm256_store_pd (v, r);
    state[0][stage][0][k] = v[0];
    state[0][stage][1][k] = v[1];
    state[1][stage][0][k] = v[2];
    state[1][stage][1][k] = v[3];
}

template <bool unit>
MORV_METER_AVX_TARGET static void kWeightPairAvx (const LoudnessMeter::Coeffs* shelf, const LoudnessMeter::Coeffs* highPass,
                                                  double (*const state[2])[2][2], double* energy, const float* const* in,
                                                  int n) noexcept
{
    const __m256d ab0 = twoPairs (shelf[0].b0, shelf[1].b0), ab1 = twoPairs (shelf[0].b1, shelf[1].b1), ab2 = twoPairs (shelf[0].b2, shelf[1].b2);
    const __m256d aa1 = twoPairs (shelf[0].a1, shelf[1].a1), aa2 = twoPairs (shelf[0].a2, shelf[1].a2);
    const __m256d bb0 = twoPairs (highPass[0].b0, highPass[1].b0), bb1 = twoPairs (highPass[0].b1, highPass[1].b1);
    const __m256d bb2 = twoPairs (highPass[0].b2, highPass[1].b2);
    const __m256d ba1 = twoPairs (highPass[0].a1, highPass[1].a1), ba2 = twoPairs (highPass[0].a2, highPass[1].a2);
    __m256d s11 = loadState (state, 0, 0), s12 = loadState (state, 0, 1), s21 = loadState (state, 1, 0), s22 = loadState (state, 1, 1);
    double ea = energy[0], eb = energy[1];

    for (int i = 0; i < n; ++i)
    {
        const __m256d x = _mm256_cvtps_pd (_mm_setr_ps (in[0][i], in[1][i], in[2][i], in[3][i]));
        const __m256d y1 = _mm256_add_pd (_mm256_mul_pd (ab0, x), s11);
        s11 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (ab1, x), _mm256_mul_pd (aa1, y1)), s12);
        s12 = _mm256_sub_pd (_mm256_mul_pd (ab2, x), _mm256_mul_pd (aa2, y1));
        const __m256d y1f = _mm256_cvtps_pd (_mm256_cvtpd_ps (y1));
        const __m256d b0x = unit ? y1f : _mm256_mul_pd (bb0, y1f);
        const __m256d b2x = unit ? y1f : _mm256_mul_pd (bb2, y1f);
        const __m256d y2 = _mm256_add_pd (b0x, s21);
        s21 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (bb1, y1f), _mm256_mul_pd (ba1, y2)), s22);
        s22 = _mm256_sub_pd (b2x, _mm256_mul_pd (ba2, y2));
        const __m256d y2f = _mm256_cvtps_pd (_mm256_cvtpd_ps (y2));
        const __m256d sq = _mm256_mul_pd (y2f, y2f);
        const __m128d lo = _mm256_castpd256_pd128 (sq), hi = _mm256_extractf128_pd (sq, 1);
        ea += _mm_cvtsd_f64 (_mm_add_sd (lo, _mm_unpackhi_pd (lo, lo))); // a0^2 + a1^2
        eb += _mm_cvtsd_f64 (_mm_add_sd (hi, _mm_unpackhi_pd (hi, hi))); // b0^2 + b1^2
    }

    storeState (state, 0, 0, s11);
    storeState (state, 0, 1, s12);
    storeState (state, 1, 0, s21);
    storeState (state, 1, 1, s22);
    energy[0] = ea;
    energy[1] = eb;
}
#endif

bool LoudnessMeter::kWeightPair (LoudnessMeter& a, const float* a0, const float* a1,
                                 LoudnessMeter& b, const float* b0, const float* b1, int n) noexcept
{
#if MORV_METER_AVX
    if (! cpuHasAvx)
        return false;
    // Stage 2 leaves out its products with 1 only when both meters' filters allow it
    // (a product with 1 is the value itself, so either way gives the same bits).
    const bool unit = a.highPass.b0 == 1.0 && a.highPass.b2 == 1.0 && b.highPass.b0 == 1.0 && b.highPass.b2 == 1.0;
    const Coeffs shelves[2] = { a.shelf, b.shelf }, highPasses[2] = { a.highPass, b.highPass };
    double (*const state[2])[2][2] = { a.filterState, b.filterState };
    double energy[2] = { a.hopEnergy, b.hopEnergy };
    const float* in[4] = { a0, a1, b0, b1 };
    if (unit)
        kWeightPairAvx<true> (shelves, highPasses, state, energy, in, n);
    else
        kWeightPairAvx<false> (shelves, highPasses, state, energy, in, n);
    a.hopEnergy = energy[0];
    b.hopEnergy = energy[1];
    return true;
#else
    (void) a; (void) a0; (void) a1; (void) b; (void) b0; (void) b1; (void) n;
    return false;
#endif
}

// The four phases of one channel's newest 12 samples w (newest first), each
// summed in tap order, and the largest magnitude among them.
float LoudnessMeter::interpolatedPeak (const float* w) const noexcept
{
    float acc[tpPhases] = {};
    for (int m = 0; m < tpTapsPerPhase; ++m)
        for (int k = 0; k < tpPhases; ++k)
            acc[k] += tapsByHistory[m * tpPhases + k] * w[m];
    float p = 0.0f;
    for (int k = 0; k < tpPhases; ++k)
        p = std::max (p, std::abs (acc[k]));
    return p;
}

void LoudnessMeter::truePeakMono (const float* ch0, int n) noexcept
{
    float peak = hopPeak;
    int pos = tpPos;
    for (int i = 0; i < n; ++i)
    {
        pos = pos == 0 ? tpTapsPerPhase - 1 : pos - 1;
        tpHistory[0][pos] = tpHistory[0][pos + tpTapsPerPhase] = ch0[i];
        peak = std::max (peak, std::max (std::abs (ch0[i]), interpolatedPeak (tpHistory[0] + pos)));
    }

    // Channel 1 was not measured, but the shared position moved on: put its 12
    // kept samples back in order at the new position, so that it resumes from
    // the history it had when two channels arrive again.
    if (numChannels == 2 && pos != tpPos)
    {
        float kept[tpTapsPerPhase];
        std::copy_n (tpHistory[1] + tpPos, tpTapsPerPhase, kept);
        for (int m = 0; m < tpTapsPerPhase; ++m)
        {
            const int slot = (pos + m) % tpTapsPerPhase;
            tpHistory[1][slot] = tpHistory[1][slot + tpTapsPerPhase] = kept[m];
        }
    }
    tpPos = pos;
    hopPeak = peak;
}

#if MORV_METER_AVX
// Eight consecutive samples side by side, lane l for the sample x[l] of a
// channel's oldest-first run, one register per phase: every lane does the same
// multiplies and adds in the same order as the plain per-phase sum (the first
// product stands in for 0 + product, which differs at most in the sign of a zero
// that the magnitude removes). Magnitudes are merged as the plain form merges
// them (a NaN is passed over), and the maximum does not depend on the order in
// which values are compared.
//
// The samples come in groups of 16: a group whose neighbourhood (its samples and
// the 23 before, both channels) times the largest sum of |taps| stays at or under
// the largest magnitude found so far cannot raise it, and is skipped.
//
// Taps that are 0 in every phase but 0 (the outer 12 below 96 kHz) add a zero
// product, and phase 0, which is the sample 12 back itself, adds zero products
// to 1 times that sample: on finite samples leaving those products out changes
// at most the sign of a zero, so chunks of finite samples sum only taps
// [first, last] and take phase 0 as the sample; a chunk with an infinity or NaN
// sums every tap, as the plain form does.
// One group of 16 samples of both channels, lane l for x[c][l], in 512-bit
// registers: the same operations per lane as the 8-lane form below; lanes from
// count on hold no sample. Returns the group's largest magnitude. The phases'
// sums stay in registers: their loops have fixed bounds.
// GCC 12's own _mm512_max_ps passes an undefined vector it then warns about.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wuninitialized"
#endif
template <bool phaseZeroIsTheSample>
MORV_METER_AVX512_TARGET static float truePeakGroup16 (const float* const* x, int count, const float* taps, int from,
                                                       int to, int sampleTap) noexcept
{
    constexpr int P = LoudnessMeter::tpPhases;
    constexpr int k0 = phaseZeroIsTheSample ? 1 : 0;
    const __mmask16 lanes = (__mmask16) (count >= 16 ? 0xffff : (1u << count) - 1u);
    __m512 largest = _mm512_setzero_ps();
    for (int c = 0; c < 2; ++c)
    {
        const float* w = x[c];
        __m512 acc[P];
        {
            const __m512 v = _mm512_loadu_ps (w - from);
            for (int k = 0; k < P; ++k)
                acc[k] = _mm512_mul_ps (_mm512_set1_ps (taps[P * from + k]), v);
        }
        for (int m = from + 1; m <= to; ++m)
        {
            const __m512 v = _mm512_loadu_ps (w - m);
            const float* t = taps + P * m;
            for (int k = k0; k < P; ++k)
                acc[k] = _mm512_add_ps (acc[k], _mm512_mul_ps (_mm512_set1_ps (t[k]), v));
        }
        if (phaseZeroIsTheSample)
            acc[0] = _mm512_loadu_ps (w - sampleTap);
        __m512 r = _mm512_setzero_ps();
        for (int k = 0; k < P; ++k)
            r = _mm512_max_ps (_mm512_abs_ps (acc[k]), r);
        r = _mm512_max_ps (_mm512_abs_ps (_mm512_loadu_ps (w)), r); // the sample itself
        largest = _mm512_max_ps (_mm512_maskz_mov_ps (lanes, r), largest);
    }
    alignas (64) float values[16];
    _mm512_store_ps (values, largest);
    return *std::max_element (values, values + 16);
}
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic pop
#endif

MORV_METER_AVX_TARGET static float truePeakStereoAvx (const float* taps, float (*history)[2 * LoudnessMeter::tpTapsPerPhase],
                                                      int& tpPos, const float* ch0, const float* ch1, int n, float peak,
                                                      float boundScale, int first, int last, int sampleTap,
                                                      bool wide) noexcept
{
    constexpr int T = LoudnessMeter::tpTapsPerPhase;
    constexpr int P = LoudnessMeter::tpPhases;
    constexpr int C = 64; // samples per chunk
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const float* in[2] = { ch0, ch1 };

    // Each channel's run: the T - 1 samples before the chunk, oldest first, the
    // chunk, and zeros for a last partial group of 16.
    alignas (32) float run[2][T - 1 + C + 16];
    float before = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int m = 0; m < T - 1; ++m)
        {
            run[c][T - 2 - m] = history[c][tpPos + m];
            before = std::max (before, std::abs (history[c][tpPos + m]));
        }

    __m256 largest = _mm256_setzero_ps();
    float largest16 = 0.0f; // groups worked in 512-bit registers
    for (int start = 0; start < n; start += C)
    {
        const int len = std::min (C, n - start);
        bool finite = true;
        for (int c = 0; c < 2; ++c)
        {
            std::copy_n (in[c] + start, len, run[c] + T - 1);
            std::fill (run[c] + T - 1 + len, run[c] + T - 1 + len + 16, 0.0f);
            // Not less than infinity in magnitude, or unordered: an infinity or NaN.
            const __m256 infinity = _mm256_set1_ps (std::numeric_limits<float>::infinity());
            int i = 0;
            for (; i + 8 <= T - 1 + len; i += 8)
                finite = finite && _mm256_movemask_ps (_mm256_cmp_ps (_mm256_and_ps (_mm256_loadu_ps (run[c] + i), magnitude), infinity, _CMP_NLT_UQ)) == 0;
            for (; i < T - 1 + len; ++i)
                finite = finite && std::isfinite (run[c][i]);
        }
        const int from = finite ? first : 0, to = finite ? last : T - 1;
        const bool phaseZeroIsTheSample = finite && sampleTap >= 0;

        for (int g = 0; g < len; g += 16)
        {
            const int end = std::min (len, g + 16);
            float near = start + g < T - 1 ? before : 0.0f;
            {
                __m256 m8 = _mm256_setzero_ps();
                int i = g;
                for (; i + 8 <= T - 1 + end; i += 8)
                    for (int c = 0; c < 2; ++c)
                        m8 = _mm256_max_ps (_mm256_and_ps (_mm256_loadu_ps (run[c] + i), magnitude), m8);
                __m128 m4 = _mm_max_ps (_mm256_castps256_ps128 (m8), _mm256_extractf128_ps (m8, 1));
                m4 = _mm_max_ps (m4, _mm_shuffle_ps (m4, m4, _MM_SHUFFLE (1, 0, 3, 2)));
                m4 = _mm_max_ps (m4, _mm_shuffle_ps (m4, m4, _MM_SHUFFLE (2, 3, 0, 1)));
                near = std::max (near, _mm_cvtss_f32 (m4));
                for (; i < T - 1 + end; ++i)
                    near = std::max (near, std::max (std::abs (run[0][i]), std::abs (run[1][i])));
            }
            __m128 l4 = _mm_max_ps (_mm256_castps256_ps128 (largest), _mm256_extractf128_ps (largest, 1));
            l4 = _mm_max_ps (l4, _mm_shuffle_ps (l4, l4, _MM_SHUFFLE (1, 0, 3, 2)));
            l4 = _mm_max_ps (l4, _mm_shuffle_ps (l4, l4, _MM_SHUFFLE (2, 3, 0, 1)));
            if (near * boundScale <= std::max ({ peak, _mm_cvtss_f32 (l4), largest16 }))
                continue;

            if (wide)
            {
                const float* x[2] = { run[0] + T - 1 + g, run[1] + T - 1 + g };
                const float r = phaseZeroIsTheSample ? truePeakGroup16<true> (x, end - g, taps, from, to, sampleTap)
                                                     : truePeakGroup16<false> (x, end - g, taps, from, to, sampleTap);
                largest16 = std::max (largest16, r);
                continue;
            }
            for (int j0 = g; j0 < end; j0 += 8)
            {
                // Lanes past the chunk's end hold no sample.
                alignas (32) int keep[8];
                for (int l = 0; l < 8; ++l)
                    keep[l] = j0 + l < len ? -1 : 0;
                const __m256 lanes = _mm256_castsi256_ps (_mm256_load_si256 ((const __m256i*) keep));
                for (int c = 0; c < 2; ++c)
                {
                    const float* x = run[c] + T - 1 + j0;
                    const __m256 x0 = _mm256_loadu_ps (x);
                    __m256 acc[P];
                    {
                        const __m256 v = _mm256_loadu_ps (x - from);
                        for (int k = 0; k < P; ++k)
                            acc[k] = _mm256_mul_ps (_mm256_broadcast_ss (taps + P * from + k), v);
                    }
                    if (phaseZeroIsTheSample)
                    {
                        for (int m = from + 1; m <= to; ++m)
                        {
                            const __m256 v = _mm256_loadu_ps (x - m);
                            for (int k = 1; k < P; ++k)
                                acc[k] = _mm256_add_ps (acc[k], _mm256_mul_ps (_mm256_broadcast_ss (taps + P * m + k), v));
                        }
                        acc[0] = _mm256_loadu_ps (x - sampleTap);
                    }
                    else
                    {
                        for (int m = from + 1; m <= to; ++m)
                        {
                            const __m256 v = _mm256_loadu_ps (x - m);
                            for (int k = 0; k < P; ++k)
                                acc[k] = _mm256_add_ps (acc[k], _mm256_mul_ps (_mm256_broadcast_ss (taps + P * m + k), v));
                        }
                    }
                    __m256 r = _mm256_setzero_ps();
                    for (int k = 0; k < P; ++k)
                        r = _mm256_max_ps (_mm256_and_ps (acc[k], magnitude), r);
                    r = _mm256_max_ps (_mm256_and_ps (x0, magnitude), r); // the sample itself
                    largest = _mm256_max_ps (_mm256_and_ps (r, lanes), largest);
                }
            }
        }

        for (int c = 0; c < 2; ++c)
            std::copy_n (run[c] + len, T - 1, run[c]);
    }

    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, largest);
    for (float v : lanes)
        peak = std::max (peak, v);
    peak = std::max (peak, largest16);

    // The history at the new position: sample m back from the newest.
    const int pos = ((tpPos - n) % T + T) % T;
    for (int c = 0; c < 2; ++c)
    {
        float kept[T];
        for (int m = 0; m < T; ++m)
            kept[m] = m < n ? in[c][n - 1 - m] : history[c][tpPos + (m - n)];
        for (int m = 0; m < T; ++m)
        {
            const int slot = (pos + m) % T;
            history[c][slot] = history[c][slot + T] = kept[m];
        }
    }
    tpPos = pos;
    return peak;
}
#endif

void LoudnessMeter::truePeakStereo (const float* ch0, const float* ch1, int n) noexcept
{
#if MORV_METER_AVX
    if (cpuHasAvx)
    {
        hopPeak = truePeakStereoAvx (tapsByHistory, tpHistory, tpPos, ch0, ch1, n, hopPeak, tpBoundScale,
                                     tpFirstTap, tpLastTap, tpSampleTap, cpuHasAvx512 && truePeakLanes >= 16);
        return;
    }
#endif
#if MORV_METER_SSE2
    // One channel's eight phases in two registers, as in the 256-bit form.
    constexpr int T = tpTapsPerPhase;
    __m128 tapLo[T], tapHi[T];
    for (int m = 0; m < T; ++m)
    {
        tapLo[m] = _mm_loadu_ps (tapsByHistory + 8 * m);
        tapHi[m] = _mm_loadu_ps (tapsByHistory + 8 * m + 4);
    }

    alignas (16) __m128 wide[2][2 * T];
    for (int c = 0; c < 2; ++c)
        for (int m = 0; m < 2 * T; ++m)
            wide[c][m] = _mm_set1_ps (tpHistory[c][m]);

    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 largest = _mm_setzero_ps();
    int pos = tpPos;
    for (int i = 0; i < n; ++i)
    {
        pos = pos == 0 ? T - 1 : pos - 1;
        const float x[2] = { ch0[i], ch1[i] };
        for (int c = 0; c < 2; ++c)
        {
            wide[c][pos] = wide[c][pos + T] = _mm_set1_ps (x[c]);
            const __m128* w = wide[c] + pos;
            __m128 lo = _mm_mul_ps (tapLo[0], w[0]), hi = _mm_mul_ps (tapHi[0], w[0]);
            for (int m = 1; m < T; ++m)
            {
                lo = _mm_add_ps (lo, _mm_mul_ps (tapLo[m], w[m]));
                hi = _mm_add_ps (hi, _mm_mul_ps (tapHi[m], w[m]));
            }
            largest = _mm_max_ps (_mm_and_ps (lo, magnitude), largest);
            largest = _mm_max_ps (_mm_and_ps (hi, magnitude), largest);
            largest = _mm_max_ps (_mm_and_ps (w[0], magnitude), largest); // the sample itself
        }
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, largest);
    float peak = hopPeak;
    for (float v : lanes)
        peak = std::max (peak, v);
    hopPeak = peak;

    for (int c = 0; c < 2; ++c)
        for (int m = 0; m < T; ++m)
        {
            const int slot = (pos + m) % T;
            tpHistory[c][slot] = tpHistory[c][slot + T] = _mm_cvtss_f32 (wide[c][pos + m]);
        }
    tpPos = pos;
#else
    float peak = hopPeak;
    int pos = tpPos;
    for (int i = 0; i < n; ++i)
    {
        pos = pos == 0 ? tpTapsPerPhase - 1 : pos - 1;
        tpHistory[0][pos] = tpHistory[0][pos + tpTapsPerPhase] = ch0[i];
        tpHistory[1][pos] = tpHistory[1][pos + tpTapsPerPhase] = ch1[i];
        peak = std::max (peak, std::max (std::abs (ch0[i]), interpolatedPeak (tpHistory[0] + pos)));
        peak = std::max (peak, std::max (std::abs (ch1[i]), interpolatedPeak (tpHistory[1] + pos)));
    }
    tpPos = pos;
    hopPeak = peak;
#endif
}

void LoudnessMeter::finishHop() noexcept
{
    ring[ringPos] = hopEnergy / hopSize;
    ringPos = (ringPos + 1) % 30;
    ringFill = std::min (ringFill + 1, 30);
    hopCount = 0;
    hopEnergy = 0.0;

    {
        // In double like the other readings, stored as float.
        float t = -100.0f;
        if (hopPeak > 1.0e-7f)
            t = (float) std::max (-100.0, 20.0 * std::log10 ((double) hopPeak));
        truePeak.store (t);
        if (t > truePeakMax.load())
            truePeakMax.store (t);
        hopPeak = 0.0f;
    }

    if (ringFill < 4)
    {
        shortTerm.store (-100.0f);
        return;
    }

    // Gating block: the last 400 ms (4 hops).
    double block = 0.0;
    for (int k = 1; k <= 4; ++k)
        block += ring[(ringPos - k + 30) % 30];
    block *= 0.25;

    const double m = block <= 1.0e-12 ? -100.0 : 10.0 * std::log10 (block) - 0.691;
    momentary.store ((float) m);

    if (m > -70.0)
    {
        const int bin = juce::jlimit (0, numBins - 1, (int) ((m + 70.0) * 10.0));
        histCount[bin] += 1;
        histEnergy[bin] += block;
    }

    // Integrated loudness: absolute gate via the histogram, relative gate -10 LU
    // applied per 0.1 LU bin by its centre.
    {
        uint64_t count = 0;
        double energySum = 0.0;
        for (int i = 0; i < numBins; ++i)
        {
            count += histCount[i];
            energySum += histEnergy[i];
        }

        if (count == 0)
        {
            integrated.store (-100.0f);
        }
        else
        {
            const double mean = energySum / (double) count;
            const double gate = mean <= 1.0e-12 ? -110.0 : (10.0 * std::log10 (mean) - 0.691) - 10.0;
            const float gateF = (float) gate;

            uint64_t gatedCount = 0;
            double gatedEnergy = 0.0;
            for (int i = 0; i < numBins; ++i)
            {
                const float centre = -70.0f + 0.1f * ((float) i + 0.5f);
                if (centre >= gateF)
                {
                    gatedCount += histCount[i];
                    gatedEnergy += histEnergy[i];
                }
            }

            if (gatedCount == 0)
                integrated.store (-100.0f);
            else
                integrated.store (toLufs (gatedEnergy / (double) gatedCount));
        }
    }

    // Short-term: the last 3 s, or everything since the reset until 3 s have passed.
    {
        double sum = 0.0;
        for (int k = 0; k < ringFill; ++k)
            sum += ring[k];
        shortTerm.store (toLufs (sum / ringFill));
    }
}

} // namespace morv
