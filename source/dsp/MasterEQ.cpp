#include "MasterEQ.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define MORV_MASTER_EQ_SSE2 1
#else
 #define MORV_MASTER_EQ_SSE2 0
#endif

// 256-bit kernels, compiled for AVX only (never FMA: fused operations would round
// differently) and chosen at run time when the processor has AVX.
#if MORV_MASTER_EQ_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define MORV_MASTER_EQ_AVX 1
 #define MORV_AVX_TARGET __attribute__ ((target ("avx")))
#else
 #define MORV_MASTER_EQ_AVX 0
#endif

// 512-bit kernels, compiled for AVX-512F and chosen at run time likewise.
// AVX-512F has fused multiply-adds; the build keeps every multiply and add
// separate (-ffp-contract=off), as the bit-identical paths need.
#if MORV_MASTER_EQ_AVX
 #define MORV_MASTER_EQ_AVX512 1
 #define MORV_AVX512_TARGET __attribute__ ((target ("avx512f")))
#else
 #define MORV_MASTER_EQ_AVX512 0
#endif

namespace morv
{

const std::array<float, MasterEQ::numGeqBands>& MasterEQ::geqFrequencies() noexcept
{
    static constexpr std::array<float, numGeqBands> freqs {
        25.0f, 35.0f, 50.0f, 71.0f, 100.0f, 141.0f, 200.0f, 283.0f, 400.0f, 566.0f,
        800.0f, 1131.0f, 1600.0f, 2263.0f, 3200.0f, 4525.0f, 6400.0f, 9051.0f, 12800.0f, 18102.0f
    };
    return freqs;
}

bool MasterEQ::peqBandIsActive (const PeqBand& b) noexcept
{
    if (! b.enabled)
        return false;
    const bool gainType = b.type == (int) FilterType::Bell
                       || b.type == (int) FilterType::LowShelf
                       || b.type == (int) FilterType::HighShelf;
    return ! (gainType && std::abs (b.gain) < minActiveGainDb);
}

void MasterEQ::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    // Markers that no real setting can equal, so the next update redesigns every band.
    for (auto& b : peq)
        b = PeqBand { true, 99, 0.0f, 0.0f, 0.0f };
    for (auto& g : geqGain)
        g = 999.0f;

    peqCoeffs = {};
    geqCoeffs = {};
    peqState = {};
    geqState = {};
    numActivePeq = 0;
    numActiveGeq = 0;
}

void MasterEQ::setPeqBand (int index, const PeqBand& band) noexcept
{
    if (index < 0 || index >= numPeqBands || peq[(size_t) index] == band)
        return;

    peq[(size_t) index] = band;
    peqCoeffs[(size_t) index] = BiquadCoeffs::make (band.type, sampleRate, band.freq, band.q, band.gain);
    rebuildActiveLists();
}

void MasterEQ::setGeqGain (int index, float gainDb) noexcept
{
    if (index < 0 || index >= numGeqBands || geqGain[(size_t) index] == gainDb)
        return;

    geqGain[(size_t) index] = gainDb;
    geqCoeffs[(size_t) index] = BiquadCoeffs::make (FilterType::Bell, sampleRate,
                                                    geqFrequencies()[(size_t) index], geqQ, gainDb);
    rebuildActiveLists();
}

void MasterEQ::rebuildActiveLists() noexcept
{
    numActivePeq = 0;
    for (int i = 0; i < numPeqBands; ++i)
        if (peqBandIsActive (peq[(size_t) i]))
            activePeq[(size_t) numActivePeq++] = i;

    numActiveGeq = 0;
    for (int i = 0; i < numGeqBands; ++i)
        if (geqBandIsActive (geqGain[(size_t) i]))
            activeGeq[(size_t) numActiveGeq++] = i;
}

bool MasterEQ::isTransparent (bool peqOn, bool geqOn) const noexcept
{
    return (! peqOn || numActivePeq == 0) && (! geqOn || numActiveGeq == 0);
}

// Transposed direct form II over one band, both channels in the same loop
// (they are independent, so this only adds instruction-level parallelism).
void MasterEQ::runBand (const BiquadCoeffs& c, State& st, float* l, float* r, int n) noexcept
{
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;

    double l1 = st.s1[0], l2 = st.s2[0];
    if (r == nullptr)
    {
        for (int i = 0; i < n; ++i)
        {
            const double x = l[i];
            const double y = b0 * x + l1;
            l1 = b1 * x - a1 * y + l2;
            l2 = b2 * x - a2 * y;
            l[i] = (float) y;
        }
        st.s1[0] = l1;
        st.s2[0] = l2;
        return;
    }

    double r1 = st.s1[1], r2 = st.s2[1];
    for (int i = 0; i < n; ++i)
    {
        const double xl = l[i];
        const double xr = r[i];
        const double yl = b0 * xl + l1;
        const double yr = b0 * xr + r1;
        l1 = b1 * xl - a1 * yl + l2;
        r1 = b1 * xr - a1 * yr + r2;
        l2 = b2 * xl - a2 * yl;
        r2 = b2 * xr - a2 * yr;
        l[i] = (float) yl;
        r[i] = (float) yr;
    }
    st.s1[0] = l1; st.s2[0] = l2;
    st.s1[1] = r1; st.s2[1] = r2;
}

#if MORV_MASTER_EQ_SSE2
namespace
{
// The active sections run in groups, skewed by one sample: in step i, section j
// of a group filters sample i - j, taking the output section j - 1 produced in
// the step before. The recursions of a group are then independent within a
// step, so they overlap instead of each waiting out its own feedback latency.
// Every section still sees its samples in order and does exactly the
// arithmetic of runBand, in the same order, with its output rounded to float;
// only the schedule differs, so the result is bit-identical. Both channels
// share one register: lane 0 is channel 0, lane 1 channel 1. The chunk is
// worked through in blocks of blockFrames, held as channel pairs in doubles;
// each pass fills and drains its skew once per block (sections - 1 partial
// steps each way), so a longer block wastes less of it. 512 frames take 8 KB.
constexpr int groupSize = 4;
constexpr int blockFrames = 512;

struct SectionRef
{
    const BiquadCoeffs* c;
    double* s1; // s1[0], s1[1]: channels 0 and 1
    double* s2;
};

template <int G>
struct Group
{
    __m128d b0[(size_t) G], b1[(size_t) G], b2[(size_t) G], a1[(size_t) G], a2[(size_t) G], s1[(size_t) G], s2[(size_t) G], in[(size_t) G];

    explicit Group (const SectionRef* sections) noexcept
    {
        for (int j = 0; j < G; ++j)
        {
            const auto& c = *sections[j].c;
            b0[j] = _mm_set1_pd (c.b0);
            b1[j] = _mm_set1_pd (c.b1);
            b2[j] = _mm_set1_pd (c.b2);
            a1[j] = _mm_set1_pd (c.a1);
            a2[j] = _mm_set1_pd (c.a2);
            s1[j] = _mm_loadu_pd (sections[j].s1);
            s2[j] = _mm_loadu_pd (sections[j].s2);
            in[j] = _mm_setzero_pd();
        }
    }

    void store (const SectionRef* sections, bool stereo) const noexcept
    {
        for (int j = 0; j < G; ++j)
        {
            if (stereo)
            {
                _mm_storeu_pd (sections[j].s1, s1[j]);
                _mm_storeu_pd (sections[j].s2, s2[j]);
            }
            else
            {
                _mm_store_sd (sections[j].s1, s1[j]);
                _mm_store_sd (sections[j].s2, s2[j]);
            }
        }
    }

    // y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y; returns y rounded to float.
    inline __m128d section (int j, __m128d x) noexcept
    {
        const __m128d y = _mm_add_pd (_mm_mul_pd (b0[j], x), s1[j]);
        s1[j] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1[j], x), _mm_mul_pd (a1[j], y)), s2[j]);
        s2[j] = _mm_sub_pd (_mm_mul_pd (b2[j], x), _mm_mul_pd (a2[j], y));
        return _mm_cvtps_pd (_mm_cvtpd_ps (y));
    }

    // One step with every section busy (G - 1 <= i < n).
    inline void fullStep (__m128d* x, int i) noexcept
    {
        if constexpr (G == 1)
        {
            x[i] = section (0, x[i]);
        }
        else
        {
            x[i - (G - 1)] = section (G - 1, in[G - 1]);
            for (int j = G - 2; j >= 1; --j)
                in[j + 1] = section (j, in[j]);
            in[1] = section (0, x[i]);
        }
    }

    // A step at the start or end of the block, where some sections are idle.
    inline void partialStep (__m128d* x, int i, int n) noexcept
    {
        for (int j = G - 1; j >= 0; --j)
        {
            const int k = i - j;
            if (k < 0 || k >= n)
                continue;
            const __m128d y = section (j, j == 0 ? x[k] : in[j]);
            if (j == G - 1)
                x[k] = y;
            else
                in[j + 1] = y;
        }
    }

    void run (__m128d* x, int n) noexcept
    {
        const int steps = n + G - 1;
        const int fullFrom = G - 1, fullTo = std::max (G - 1, n);
        int i = 0;
        for (; i < std::min (fullFrom, steps); ++i)
            partialStep (x, i, n);
        for (; i < fullTo; ++i)
            fullStep (x, i);
        for (; i < steps; ++i)
            partialStep (x, i, n);
    }
};

template <int G>
void runGroup (const SectionRef* sections, __m128d* x, int n, bool stereo) noexcept
{
    Group<G> g (sections);
    g.run (x, n);
    g.store (sections, stereo);
}

#if MORV_MASTER_EQ_AVX
const bool cpuHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// 2P sections in P 256-bit registers with the same one-sample skew as Group:
// section j filters sample i - j in step i. Register p holds section p in
// lanes 0-1 (channels 0, 1) and section p + P in lanes 2-3, so the input of
// register p is simply register p - 1's output of the step before; register 0
// takes the new sample and section P - 1's output. No register feeds itself, so
// the only feedback inside a step is each section's own recursion.
template <int P>
struct AvxGroup
{
    static constexpr int sections = 2 * P;

    __m256d b0[(size_t) P], b1[(size_t) P], b2[(size_t) P], a1[(size_t) P], a2[(size_t) P];
    __m256d s1[(size_t) P], s2[(size_t) P], y[(size_t) P];

    MORV_AVX_TARGET static __m256d pairOf (__m128d lo, __m128d hi) noexcept
    {
        return _mm256_insertf128_pd (_mm256_castpd128_pd256 (lo), hi, 1);
    }

    MORV_AVX_TARGET static __m256d coefficient (double lo, double hi) noexcept
    {
        return _mm256_set_pd (hi, hi, lo, lo);
    }

    MORV_AVX_TARGET explicit AvxGroup (const SectionRef* sec) noexcept
    {
        for (int p = 0; p < P; ++p)
        {
            const auto& lo = sec[p];
            const auto& hi = sec[p + P];
            b0[p] = coefficient (lo.c->b0, hi.c->b0);
            b1[p] = coefficient (lo.c->b1, hi.c->b1);
            b2[p] = coefficient (lo.c->b2, hi.c->b2);
            a1[p] = coefficient (lo.c->a1, hi.c->a1);
            a2[p] = coefficient (lo.c->a2, hi.c->a2);
            s1[p] = pairOf (_mm_loadu_pd (lo.s1), _mm_loadu_pd (hi.s1));
            s2[p] = pairOf (_mm_loadu_pd (lo.s2), _mm_loadu_pd (hi.s2));
            y[p] = _mm256_setzero_pd();
        }
    }

    MORV_AVX_TARGET void store (const SectionRef* sec, bool stereo) const noexcept
    {
        for (int p = 0; p < P; ++p)
        {
            const __m128d s1lo = _mm256_castpd256_pd128 (s1[p]), s1hi = _mm256_extractf128_pd (s1[p], 1);
            const __m128d s2lo = _mm256_castpd256_pd128 (s2[p]), s2hi = _mm256_extractf128_pd (s2[p], 1);
            if (stereo)
            {
                _mm_storeu_pd (sec[p].s1, s1lo);
                _mm_storeu_pd (sec[p + P].s1, s1hi);
                _mm_storeu_pd (sec[p].s2, s2lo);
                _mm_storeu_pd (sec[p + P].s2, s2hi);
            }
            else
            {
                _mm_store_sd (sec[p].s1, s1lo);
                _mm_store_sd (sec[p + P].s1, s1hi);
                _mm_store_sd (sec[p].s2, s2lo);
                _mm_store_sd (sec[p + P].s2, s2hi);
            }
        }
    }

    // The two sections of register p on input x; y[p] becomes their outputs rounded to float.
    MORV_AVX_TARGET inline void section (int p, __m256d x) noexcept
    {
        const __m256d out = _mm256_add_pd (_mm256_mul_pd (b0[p], x), s1[p]);
        s1[p] = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b1[p], x), _mm256_mul_pd (a1[p], out)), s2[p]);
        s2[p] = _mm256_sub_pd (_mm256_mul_pd (b2[p], x), _mm256_mul_pd (a2[p], out));
        y[p] = _mm256_cvtps_pd (_mm256_cvtpd_ps (out));
    }

    // Register 0's input: the new sample and section P - 1's last output.
    MORV_AVX_TARGET inline __m256d firstInput (const __m128d* x, int i) const noexcept
    {
        return _mm256_permute2f128_pd (_mm256_castpd128_pd256 (x[i]), y[P - 1], 0x20);
    }

    MORV_AVX_TARGET inline void fullStep (__m128d* x, int i) noexcept
    {
        const __m256d in0 = firstInput (x, i);
        for (int p = P - 1; p >= 1; --p)
            section (p, y[p - 1]);
        section (0, in0);
        x[i - (sections - 1)] = _mm256_extractf128_pd (y[P - 1], 1);
    }

    // Sections whose sample i - j lies outside 0..n-1 keep their state.
    MORV_AVX_TARGET inline void partialStep (__m128d* x, int i, int n) noexcept
    {
        const auto valid = [i, n] (int j) { return i - j >= 0 && i - j < n; };
        const __m256d in0 = valid (0) ? firstInput (x, i) : _mm256_permute2f128_pd (y[P - 1], y[P - 1], 0x00);
        for (int p = P - 1; p >= 0; --p)
        {
            const bool lo = valid (p), hi = valid (p + P);
            if (! lo && ! hi)
                continue;
            const __m256d keep1 = s1[p], keep2 = s2[p], keepY = y[p];
            section (p, p == 0 ? in0 : y[p - 1]);
            if (! (lo && hi))
            {
                const __m256d takeNew = lo ? _mm256_castsi256_pd (_mm256_set_epi64x (0, 0, -1, -1))
                                           : _mm256_castsi256_pd (_mm256_set_epi64x (-1, -1, 0, 0));
                s1[p] = _mm256_blendv_pd (keep1, s1[p], takeNew);
                s2[p] = _mm256_blendv_pd (keep2, s2[p], takeNew);
                y[p] = _mm256_blendv_pd (keepY, y[p], takeNew);
            }
        }
        if (valid (sections - 1))
            x[i - (sections - 1)] = _mm256_extractf128_pd (y[P - 1], 1);
    }

    MORV_AVX_TARGET void run (__m128d* x, int n) noexcept
    {
        const int steps = n + sections - 1;
        const int fullFrom = sections - 1, fullTo = std::max (sections - 1, n);
        int i = 0;
        for (; i < std::min (fullFrom, steps); ++i)
            partialStep (x, i, n);
        for (; i < fullTo; ++i)
            fullStep (x, i);
        for (; i < steps; ++i)
            partialStep (x, i, n);
    }
};

template <int P>
MORV_AVX_TARGET void runGroupAvx (const SectionRef* sections, __m128d* x, int n, bool stereo) noexcept
{
    AvxGroup<P> g (sections);
    g.run (x, n);
    g.store (sections, stereo);
}
#endif

#if MORV_MASTER_EQ_AVX512
const bool cpuHasAvx512 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0;
}();

// 4P sections in P 512-bit registers, skewed as in AvxGroup: register p holds
// sections p, p + P, p + 2P and p + 3P in lane pairs 0 to 3 (each pair channels
// 0, 1). Register p's input is register p - 1's output of the step before;
// register 0 takes the new sample in lane pair 0 and register P - 1's outputs
// moved up one lane pair, so section qP follows section qP - 1.
template <int P>
struct Avx512Group
{
    static constexpr int sections = 4 * P;

    __m512d b0[(size_t) P], b1[(size_t) P], b2[(size_t) P], a1[(size_t) P], a2[(size_t) P];
    __m512d s1[(size_t) P], s2[(size_t) P], y[(size_t) P];

    // Lane pair q of register p: section p + qP.
    MORV_AVX512_TARGET static __m512d coefficient (const SectionRef* sec, int p, double BiquadCoeffs::*field) noexcept
    {
        const double c0 = sec[p].c->*field, c1 = sec[p + P].c->*field, c2 = sec[p + 2 * P].c->*field, c3 = sec[p + 3 * P].c->*field;
        return _mm512_set_pd (c3, c3, c2, c2, c1, c1, c0, c0);
    }

    MORV_AVX512_TARGET static __m512d stateOf (const SectionRef* sec, int p, double* SectionRef::*field) noexcept
    {
        alignas (64) double v[8];
        for (int q = 0; q < 4; ++q)
        {
            const double* s = sec[p + q * P].*field;
            v[2 * q] = s[0];
            v[2 * q + 1] = s[1];
        }
        return _mm512_load_pd (v);
    }

    MORV_AVX512_TARGET static void storeState (const SectionRef* sec, int p, double* SectionRef::*field, __m512d r, bool stereo) noexcept
    {
        alignas (64) double v[8];
        _mm512_store_pd (v, r);
        for (int q = 0; q < 4; ++q)
        {
            double* s = sec[p + q * P].*field;
            s[0] = v[2 * q];
            if (stereo)
                s[1] = v[2 * q + 1];
        }
    }

    MORV_AVX512_TARGET explicit Avx512Group (const SectionRef* sec) noexcept
    {
        for (int p = 0; p < P; ++p)
        {
            b0[p] = coefficient (sec, p, &BiquadCoeffs::b0);
            b1[p] = coefficient (sec, p, &BiquadCoeffs::b1);
            b2[p] = coefficient (sec, p, &BiquadCoeffs::b2);
            a1[p] = coefficient (sec, p, &BiquadCoeffs::a1);
            a2[p] = coefficient (sec, p, &BiquadCoeffs::a2);
            s1[p] = stateOf (sec, p, &SectionRef::s1);
            s2[p] = stateOf (sec, p, &SectionRef::s2);
            y[p] = _mm512_setzero_pd();
        }
    }

    MORV_AVX512_TARGET void store (const SectionRef* sec, bool stereo) const noexcept
    {
        for (int p = 0; p < P; ++p)
        {
            storeState (sec, p, &SectionRef::s1, s1[p], stereo);
            storeState (sec, p, &SectionRef::s2, s2[p], stereo);
        }
    }

    // The four sections of register p on input x; y[p] becomes their outputs rounded to float.
    MORV_AVX512_TARGET inline void section (int p, __m512d x) noexcept
    {
        const __m512d out = _mm512_add_pd (_mm512_mul_pd (b0[p], x), s1[p]);
        s1[p] = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (b1[p], x), _mm512_mul_pd (a1[p], out)), s2[p]);
        s2[p] = _mm512_sub_pd (_mm512_mul_pd (b2[p], x), _mm512_mul_pd (a2[p], out));
        y[p] = _mm512_cvtps_pd (_mm512_cvtpd_ps (out));
    }

    // The same for the lanes in mask m only; the others keep their state and output.
    MORV_AVX512_TARGET inline void maskedSection (int p, __m512d x, __mmask8 m) noexcept
    {
        const __m512d out = _mm512_add_pd (_mm512_mul_pd (b0[p], x), s1[p]);
        s1[p] = _mm512_mask_add_pd (s1[p], m, _mm512_sub_pd (_mm512_mul_pd (b1[p], x), _mm512_mul_pd (a1[p], out)), s2[p]);
        s2[p] = _mm512_mask_sub_pd (s2[p], m, _mm512_mul_pd (b2[p], x), _mm512_mul_pd (a2[p], out));
        y[p] = _mm512_mask_mov_pd (y[p], m, _mm512_cvtps_pd (_mm512_cvtpd_ps (out)));
    }

    // Register 0's input: the sample pair in lane pair 0, register P - 1's
    // lane pairs 0 to 2 in lane pairs 1 to 3.
    MORV_AVX512_TARGET inline __m512d firstInput (__m128d sample) const noexcept
    {
        const __m512d pairs = _mm512_castps_pd (_mm512_broadcast_f32x4 (_mm_castpd_ps (sample)));
        return _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (y[P - 1]), _mm512_castpd_si512 (pairs), 6));
    }

    // Section P - 1 + 3P, the last, sits in lane pair 3 of register P - 1.
    MORV_AVX512_TARGET inline __m128d lastOutput() const noexcept
    {
        return _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (y[P - 1]), 3));
    }

    MORV_AVX512_TARGET inline void fullStep (__m128d* x, int i) noexcept
    {
        const __m512d in0 = firstInput (x[i]);
        for (int p = P - 1; p >= 1; --p)
            section (p, y[p - 1]);
        section (0, in0);
        x[i - (sections - 1)] = lastOutput();
    }

    // Sections whose sample i - j lies outside 0..n-1 keep their state.
    MORV_AVX512_TARGET inline void partialStep (__m128d* x, int i, int n) noexcept
    {
        const auto valid = [i, n] (int j) { return i - j >= 0 && i - j < n; };
        const __m512d in0 = firstInput (valid (0) ? x[i] : _mm_setzero_pd());
        for (int p = P - 1; p >= 0; --p)
        {
            unsigned m = 0;
            for (int q = 0; q < 4; ++q)
                if (valid (p + q * P))
                    m |= 3u << (2 * q);
            if (m != 0)
                maskedSection (p, p == 0 ? in0 : y[p - 1], (__mmask8) m);
        }
        if (valid (sections - 1))
            x[i - (sections - 1)] = lastOutput();
    }

    MORV_AVX512_TARGET void run (__m128d* x, int n) noexcept
    {
        const int steps = n + sections - 1;
        const int fullFrom = sections - 1, fullTo = std::max (sections - 1, n);
        int i = 0;
        for (; i < std::min (fullFrom, steps); ++i)
            partialStep (x, i, n);
        for (; i < fullTo; ++i)
            fullStep (x, i);
        for (; i < steps; ++i)
            partialStep (x, i, n);
    }
};

template <int P>
MORV_AVX512_TARGET void runGroupAvx512 (const SectionRef* sections, __m128d* x, int n, bool stereo) noexcept
{
    Avx512Group<P> g (sections);
    g.run (x, n);
    g.store (sections, stereo);
}

// All 4P sections of up to 28 in one pass; what is left over (up to 3) goes to the narrower groups.
int runSectionsAvx512 (const SectionRef* sections, int count, __m128d* x, int n, bool stereo) noexcept
{
    switch (std::min (count / 4, 7))
    {
        case 7: runGroupAvx512<7> (sections, x, n, stereo); return 28;
        case 6: runGroupAvx512<6> (sections, x, n, stereo); return 24;
        case 5: runGroupAvx512<5> (sections, x, n, stereo); return 20;
        case 4: runGroupAvx512<4> (sections, x, n, stereo); return 16;
        case 3: runGroupAvx512<3> (sections, x, n, stereo); return 12;
        case 2: runGroupAvx512<2> (sections, x, n, stereo); return 8;
        case 1: runGroupAvx512<1> (sections, x, n, stereo); return 4;
        default: return 0;
    }
}
#endif

// The widest vectors, in bits, that both the processor and the caller allow.
int widestVectorBits (int allowed) noexcept
{
#if MORV_MASTER_EQ_AVX512
    if (allowed >= 512 && cpuHasAvx512)
        return 512;
#endif
#if MORV_MASTER_EQ_AVX
    if (allowed >= 256 && cpuHasAvx)
        return 256;
#endif
    return 128;
}

void runSections (const SectionRef* sections, int count, __m128d* x, int n, bool stereo, int bits) noexcept
{
    int k = 0;
#if MORV_MASTER_EQ_AVX512
    if (bits >= 512)
        while (count - k >= 4)
            k += runSectionsAvx512 (sections + k, count - k, x, n, stereo);
#endif
#if MORV_MASTER_EQ_AVX
    if (bits >= 256)
    {
        for (; k + AvxGroup<4>::sections <= count; k += AvxGroup<4>::sections)
            runGroupAvx<4> (sections + k, x, n, stereo);
        for (; k + AvxGroup<2>::sections <= count; k += AvxGroup<2>::sections)
            runGroupAvx<2> (sections + k, x, n, stereo);
    }
#endif
    for (; k + groupSize <= count; k += groupSize)
        runGroup<groupSize> (sections + k, x, n, stereo);
    switch (count - k)
    {
        case 3: runGroup<3> (sections + k, x, n, stereo); break;
        case 2: runGroup<2> (sections + k, x, n, stereo); break;
        case 1: runGroup<1> (sections + k, x, n, stereo); break;
        default: break;
    }
}
} // namespace
#endif

void MasterEQ::process (juce::AudioBuffer<float>& buffer, int start, int n, bool peqOn, bool geqOn) noexcept
{
    const int channels = buffer.getNumChannels();
    if (channels <= 0 || n <= 0 || isTransparent (peqOn, geqOn))
        return;

    float* l = buffer.getWritePointer (0, start);
    float* r = channels >= 2 ? buffer.getWritePointer (1, start) : nullptr;

#if MORV_MASTER_EQ_SSE2
    // The active sections in chain order: parametric, then graphic.
    SectionRef sections[numPeqBands + numGeqBands];
    int count = 0;
    if (peqOn)
        for (int k = 0; k < numActivePeq; ++k)
        {
            const auto i = (size_t) activePeq[(size_t) k];
            sections[count++] = { &peqCoeffs[i], peqState[i].s1, peqState[i].s2 };
        }
    if (geqOn)
        for (int k = 0; k < numActiveGeq; ++k)
        {
            const auto i = (size_t) activeGeq[(size_t) k];
            sections[count++] = { &geqCoeffs[i], geqState[i].s1, geqState[i].s2 };
        }

    // Channel pairs as doubles, block by block; a mono buffer fills both lanes
    // with channel 0 and keeps only lane 0 (channel 1's state stays untouched).
    const bool stereo = r != nullptr;
    const int bits = widestVectorBits (vectorBits);
    alignas (16) __m128d x[blockFrames];
    for (int done = 0; done < n; done += blockFrames)
    {
        const int m = std::min (blockFrames, n - done);
        float* bl = l + done;
        float* br = stereo ? r + done : bl;
        for (int i = 0; i < m; ++i)
            x[i] = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (bl + i), _mm_load_ss (br + i)));

        runSections (sections, count, x, m, stereo, bits);

        for (int i = 0; i < m; ++i)
        {
            const __m128 y = _mm_cvtpd_ps (x[i]);
            _mm_store_ss (bl + i, y);
            if (stereo)
                _mm_store_ss (br + i, _mm_shuffle_ps (y, y, 1));
        }
    }
#else
    if (peqOn)
        for (int k = 0; k < numActivePeq; ++k)
        {
            const auto i = (size_t) activePeq[(size_t) k];
            runBand (peqCoeffs[i], peqState[i], l, r, n);
        }

    if (geqOn)
        for (int k = 0; k < numActiveGeq; ++k)
        {
            const auto i = (size_t) activeGeq[(size_t) k];
            runBand (geqCoeffs[i], geqState[i], l, r, n);
        }
#endif
}

} // namespace morv
