/*
 * Applies the ClipMath curve in place to one or two channels and gathers peaks on the way.
 * clipSegment picks a path by instruction set; a vector path works through groups of lanes from
 * its widest size down to four samples and leaves the rest to the scalar loop. The vector structs
 * offer the same operations under the same names, so the included lane code can be compiled once
 * per path. clipSegment does not test the processor, so the instruction set must be checked with
 * clipIsaAvailable or chosen by bestClipIsa first.
 */
#include "ClipKernel.h"

#include "ClipMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <immintrin.h>
 // The path macros are defined as 0 or 1 in each branch, so the rest of the code tests them with a
 // plain #if.
 #define MORV_CLIP_SSE2 1
 #if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // 256-bit form, compiled for AVX2 only (never FMA: fused operations would round
  // differently from the scalar curve) and chosen at run time.
  #define MORV_CLIP_AVX2 1
  // Allows AVX2 instructions in the marked functions alone, so the surrounding code still runs on
  // processors without them.
  #define MORV_AVX2_TARGET __attribute__ ((target ("avx2")))
  // 512-bit form, AVX-512F only. That target includes FMA; the build never fuses
  // multiplies and adds (-ffp-contract=off), so its rounding is the scalar one.
  #define MORV_CLIP_AVX512 1
  #define MORV_AVX512_TARGET __attribute__ ((target ("avx512f")))
 #else
  // Without the per-function target attribute on an x86 build, only the baseline SSE2 path is
  // built.
  #define MORV_CLIP_AVX2 0
  #define MORV_CLIP_AVX512 0
 #endif
#else
 #define MORV_CLIP_SSE2 0
 #define MORV_CLIP_AVX2 0
 #define MORV_CLIP_AVX512 0
#endif

// The 256- and 512-bit lane helpers pass vectors by value; they are always inlined
// into the kernel of their width, so the calling convention of a caller built for
// less never applies.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace morv
{
namespace
{
// One sample of both channels: the reference every vector path reproduces.
inline void clipOne (float* ch0, float* ch1, int i, const ClipGlide& g, bool gliding, bool delta, ClipPeaks& p) noexcept
{
    // The end values of the glide, which also serve as the constant values when nothing glides.
    float ceil = g.c, knee = g.t;
    if (gliding)
    {
        // The ramp depends on the absolute index i, not on begin, so a range cut into pieces gets
        // the same values as one call. With a length of 4, i = 0 gives 0.25 and i = 3 gives 1,
        // which lands on the end values.
        const float f = (float) (i + 1) / g.length;
        ceil = g.c0 + (g.c - g.c0) * f;
        knee = g.t0 + (g.t - g.t0) * f;
    }

    const float x0 = ch0[i];
    const float y0 = ClipMath::shape (x0, knee, ceil);
    float mx = std::abs (x0), my = std::abs (y0);
    // In delta mode the buffer receives what the clipper took away. The output peak is still that
    // of the clipped signal, since my was taken from y0.
    ch0[i] = delta ? x0 - y0 : y0;

    // A null ch1 means a single channel.
    if (ch1 != nullptr)
    {
        const float x1 = ch1[i];
        const float y1 = ClipMath::shape (x1, knee, ceil);
        mx = std::max (mx, std::abs (x1));
        my = std::max (my, std::abs (y1));
        ch1[i] = delta ? x1 - y1 : y1;
    }

    // std::max returns its first argument when the comparison fails, so with the running peak
    // first, a value that is not a number leaves it unchanged.
    p.in = std::max (p.in, mx);
    p.out = std::max (p.out, my);
    // Largest reduction as a linear factor, from the louder channel before and after: 1.0 clipped
    // to 0.5 gives 2. The lower bound avoids dividing by nearly nothing, and samples that were not
    // reduced are skipped.
    if (my > 1.0e-6f && mx > my)
        p.ratio = std::max (p.ratio, mx / my);
}

// Handles a whole range, or the tail that is too short for a vector group. Peaks are only ever
// raised, so they carry over from the vector loops before it.
void clipScalar (float* ch0, float* ch1, int begin, int end, const ClipGlide& g, bool delta, ClipPeaks& p) noexcept
{
    const bool gliding = g.gliding();
    for (int i = begin; i < end; ++i)
        clipOne (ch0, ch1, i, g, gliding, delta, p);
}

#if MORV_CLIP_SSE2
// The lanes of ClipMath's curve, operation for operation. Each vector type
// provides the same small set of operations, so one template serves both widths.
struct V4
{
    using R = __m128;
    using I = __m128i;
    using M = __m128; // all ones or all zeros per lane
    // Samples per group.
    static constexpr int width = 4;
    static R set (float v) noexcept { return _mm_set1_ps (v); }
    static R load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, R v) noexcept { _mm_storeu_ps (p, v); }
    static R add (R a, R b) noexcept { return _mm_add_ps (a, b); }
    static R sub (R a, R b) noexcept { return _mm_sub_ps (a, b); }
    static R mul (R a, R b) noexcept { return _mm_mul_ps (a, b); }
    static R div (R a, R b) noexcept { return _mm_div_ps (a, b); }
    // This and the next two comparisons are false in a lane where either side is not a number, as
    // in scalar code.
    static M lt (R a, R b) noexcept { return _mm_cmplt_ps (a, b); }
    static M le (R a, R b) noexcept { return _mm_cmple_ps (a, b); }
    static M gt (R a, R b) noexcept { return _mm_cmpgt_ps (a, b); }
    // ! (a >= b): a < b, or either is not a number.
    static M notAtLeast (R a, R b) noexcept { return _mm_cmpnge_ps (a, b); }
    static M maskAnd (M m, M n) noexcept { return _mm_and_ps (m, n); }
    // ! m && n.
    static M maskAndNot (M m, M n) noexcept { return _mm_andnot_ps (m, n); }
    // m ? a : b.
    static R select (M m, R a, R b) noexcept { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }
    // m ? a - b : a, as a - (m ? b : 0), which is the same for the a it is used with (1).
    static R subWhere (M m, R a, R b) noexcept { return _mm_sub_ps (a, _mm_and_ps (m, b)); }
    // -0.0f has only the sign bit set, and the and-not clears that bit.
    static R abs (R a) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), a); }
    // |a| with the sign of b.
    static R withSignOf (R a, R b) noexcept
    {
        const R signBit = _mm_set1_ps (-0.0f);
        return _mm_or_ps (_mm_andnot_ps (signBit, a), _mm_and_ps (signBit, b));
    }
    // Largest of acc and v; a lane of v that is not a number leaves acc as it is.
    static R maxKeep (R acc, R v) noexcept { return _mm_max_ps (v, acc); }
    // a < b ? a : b; b when either is not a number.
    static R min (R a, R b) noexcept { return _mm_min_ps (a, b); }
    static int mask (M m) noexcept { return _mm_movemask_ps (m); }
    // The value of mask() when the condition holds in each lane.
    static constexpr int allLanes = 0xf;
    // Sample numbers as floats, from first upwards: 8 gives 8, 9, 10, 11.
    static R indices (int first) noexcept { return _mm_cvtepi32_ps (_mm_setr_epi32 (first, first + 1, first + 2, first + 3)); }
    static I truncate (R v) noexcept { return _mm_cvttps_epi32 (v); }
    static R toFloat (I v) noexcept { return _mm_cvtepi32_ps (v); }
    // Builds the float directly from its exponent field, which has a bias of 127: n = 3 gives 130
    // in that field, which is 8.0. It holds for n from -126 to 127; beyond that the field no
    // longer describes a normal number.
    static R powerOfTwo (I n) noexcept { return _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23)); }
    static float largest (R v) noexcept
    {
        // The aligned store below faults on an address that is not a multiple of 16.
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, v);
        return std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
    }
};
#endif

#if MORV_CLIP_AVX2
// The eight-lane twin of V4. A change to an operation in one struct has to be made in the others
// too, or the paths stop agreeing with each other.
struct V8
{
    using R = __m256;
    using I = __m256i;
    using M = __m256;
    static constexpr int width = 8;
    MORV_AVX2_TARGET static R set (float v) noexcept { return _mm256_set1_ps (v); }
    MORV_AVX2_TARGET static R load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    MORV_AVX2_TARGET static void store (float* p, R v) noexcept { _mm256_storeu_ps (p, v); }
    MORV_AVX2_TARGET static R add (R a, R b) noexcept { return _mm256_add_ps (a, b); }
    MORV_AVX2_TARGET static R sub (R a, R b) noexcept { return _mm256_sub_ps (a, b); }
    MORV_AVX2_TARGET static R mul (R a, R b) noexcept { return _mm256_mul_ps (a, b); }
    MORV_AVX2_TARGET static R div (R a, R b) noexcept { return _mm256_div_ps (a, b); }
    // The ordered predicates give false for a lane that is not a number, while the unordered one
    // in notAtLeast gives true, matching V4.
    MORV_AVX2_TARGET static M lt (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    MORV_AVX2_TARGET static M le (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LE_OQ); }
    MORV_AVX2_TARGET static M gt (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
    MORV_AVX2_TARGET static M notAtLeast (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_NGE_UQ); }
    MORV_AVX2_TARGET static M maskAnd (M m, M n) noexcept { return _mm256_and_ps (m, n); }
    MORV_AVX2_TARGET static M maskAndNot (M m, M n) noexcept { return _mm256_andnot_ps (m, n); }
    // The blend takes its second operand where the mask is set, hence b before a.
    MORV_AVX2_TARGET static R select (M m, R a, R b) noexcept { return _mm256_blendv_ps (b, a, m); }
    MORV_AVX2_TARGET static R subWhere (M m, R a, R b) noexcept { return _mm256_sub_ps (a, _mm256_and_ps (m, b)); }
    MORV_AVX2_TARGET static R abs (R a) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), a); }
    MORV_AVX2_TARGET static R withSignOf (R a, R b) noexcept
    {
        const R signBit = _mm256_set1_ps (-0.0f);
        return _mm256_or_ps (_mm256_andnot_ps (signBit, a), _mm256_and_ps (signBit, b));
    }
    // The instruction returns its second operand when either is not a number, so acc has to come
    // second to survive a bad sample.
    MORV_AVX2_TARGET static R maxKeep (R acc, R v) noexcept { return _mm256_max_ps (v, acc); }
    MORV_AVX2_TARGET static R min (R a, R b) noexcept { return _mm256_min_ps (a, b); }
    MORV_AVX2_TARGET static int mask (M m) noexcept { return _mm256_movemask_ps (m); }
    static constexpr int allLanes = 0xff;
    MORV_AVX2_TARGET static R indices (int first) noexcept
    {
        // Lane offsets are added as integers and converted once, so each lane is the float nearest
        // to its index.
        return _mm256_cvtepi32_ps (_mm256_add_epi32 (_mm256_set1_epi32 (first), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7)));
    }
    MORV_AVX2_TARGET static I truncate (R v) noexcept { return _mm256_cvttps_epi32 (v); }
    MORV_AVX2_TARGET static R toFloat (I v) noexcept { return _mm256_cvtepi32_ps (v); }
    MORV_AVX2_TARGET static R powerOfTwo (I n) noexcept
    {
        return _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (n, _mm256_set1_epi32 (127)), 23));
    }
    MORV_AVX2_TARGET static float largest (R v) noexcept
    {
        // The 32-byte alignment is required by the aligned store.
        alignas (32) float lanes[8];
        _mm256_store_ps (lanes, v);
        return *std::max_element (lanes, lanes + 8);
    }
};
#endif

#if MORV_CLIP_AVX512
// Comparisons give mask registers: selections are masked moves, and the masked
// subtraction leaves the other lanes untouched instead of subtracting zero.
// AVX-512F has no float and / or (that is AVX-512DQ), so the sign operations work
// on the integer view of the lanes.
struct V16
{
    using R = __m512;
    using I = __m512i;
    using M = __mmask16;
    // Sixteen lanes, so a comparison result fits the 16 bits of M, one per lane.
    static constexpr int width = 16;
    MORV_AVX512_TARGET static R set (float v) noexcept { return _mm512_set1_ps (v); }
    MORV_AVX512_TARGET static R load (const float* p) noexcept { return _mm512_loadu_ps (p); }
    MORV_AVX512_TARGET static void store (float* p, R v) noexcept { _mm512_storeu_ps (p, v); }
    MORV_AVX512_TARGET static R add (R a, R b) noexcept { return _mm512_add_ps (a, b); }
    MORV_AVX512_TARGET static R sub (R a, R b) noexcept { return _mm512_sub_ps (a, b); }
    MORV_AVX512_TARGET static R mul (R a, R b) noexcept { return _mm512_mul_ps (a, b); }
    MORV_AVX512_TARGET static R div (R a, R b) noexcept { return _mm512_div_ps (a, b); }
    MORV_AVX512_TARGET static M lt (R a, R b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_LT_OQ); }
    MORV_AVX512_TARGET static M le (R a, R b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_LE_OQ); }
    MORV_AVX512_TARGET static M gt (R a, R b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GT_OQ); }
    MORV_AVX512_TARGET static M notAtLeast (R a, R b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_NGE_UQ); }
    MORV_AVX512_TARGET static M maskAnd (M m, M n) noexcept { return _mm512_kand (m, n); }
    // As with the and-not of the narrower structs, the first operand is the one inverted.
    MORV_AVX512_TARGET static M maskAndNot (M m, M n) noexcept { return _mm512_kandn (m, n); }
    // The masked move keeps b where the bit is clear and takes a where it is set.
    MORV_AVX512_TARGET static R select (M m, R a, R b) noexcept { return _mm512_mask_mov_ps (b, m, a); }
    MORV_AVX512_TARGET static R subWhere (M m, R a, R b) noexcept { return _mm512_mask_sub_ps (a, m, a, b); }
    MORV_AVX512_TARGET static R abs (R a) noexcept { return _mm512_abs_ps (a); }
    MORV_AVX512_TARGET static R withSignOf (R a, R b) noexcept
    {
        // Bit by bit: the sign mask's bit picks b's, its other bits a's (0xca: s ? b : a).
        const I signBit = _mm512_set1_epi32 ((int) 0x80000000u);
        return _mm512_castsi512_ps (_mm512_ternarylogic_epi32 (signBit, _mm512_castps_si512 (b),
                                                               _mm512_castps_si512 (a), 0xca));
    }
    MORV_AVX512_TARGET static R maxKeep (R acc, R v) noexcept { return _mm512_max_ps (v, acc); }
    MORV_AVX512_TARGET static R min (R a, R b) noexcept { return _mm512_min_ps (a, b); }
    // The mask register already holds one bit per lane, so no gathering of sign bits is needed.
    MORV_AVX512_TARGET static int mask (M m) noexcept { return (int) m; }
    static constexpr int allLanes = 0xffff;
    MORV_AVX512_TARGET static R indices (int first) noexcept
    {
        return _mm512_cvtepi32_ps (_mm512_add_epi32 (_mm512_set1_epi32 (first),
                                                     _mm512_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
    }
    MORV_AVX512_TARGET static I truncate (R v) noexcept { return _mm512_cvttps_epi32 (v); }
    MORV_AVX512_TARGET static R toFloat (I v) noexcept { return _mm512_cvtepi32_ps (v); }
    MORV_AVX512_TARGET static R powerOfTwo (I n) noexcept
    {
        return _mm512_castsi512_ps (_mm512_slli_epi32 (_mm512_add_epi32 (n, _mm512_set1_epi32 (127)), 23));
    }
    MORV_AVX512_TARGET static float largest (R v) noexcept
    {
        alignas (64) float lanes[16];
        _mm512_store_ps (lanes, v);
        return *std::max_element (lanes, lanes + 16);
    }
};
#endif

#if MORV_CLIP_SSE2

// The lane code is included once per path, each time with other function attributes; the separate
// namespaces keep the copies from clashing.
#define MORV_LANES_FN inline __attribute__ ((always_inline))
namespace lanes4
{
#include "ClipKernelLanes.inc"
}
#undef MORV_LANES_FN

void clipSse2 (float* ch0, float* ch1, int begin, int end, const ClipGlide& g, bool delta, ClipPeaks& p) noexcept
{
    int i = begin;
    // clipGroups has to move i past the samples it has done, because the scalar loop resumes
    // there. A sample handled twice would be clipped again, or in delta mode have its difference
    // clipped.
    lanes4::clipGroups<V4> (ch0, ch1, i, end, g, delta, p);
    clipScalar (ch0, ch1, i, end, g, delta, p);
}
#endif

#if MORV_CLIP_AVX2
// The target has to be repeated on the lane functions, since a forced inline into an AVX2 caller
// needs matching instruction sets.
#define MORV_LANES_FN inline __attribute__ ((always_inline)) MORV_AVX2_TARGET
namespace lanes8
{
#include "ClipKernelLanes.inc"
}
#undef MORV_LANES_FN

MORV_AVX2_TARGET void clipAvx2 (float* ch0, float* ch1, int begin, int end, const ClipGlide& g, bool delta, ClipPeaks& p) noexcept
{
    int i = begin;
    lanes8::clipGroups<V8> (ch0, ch1, i, end, g, delta, p);
    // A second stage of four lanes shortens the scalar tail: 15 samples can split into 8 + 4 + 3.
    lanes8::clipGroups<V4> (ch0, ch1, i, end, g, delta, p);
    clipScalar (ch0, ch1, i, end, g, delta, p);
}
#endif

#if MORV_CLIP_AVX512
#define MORV_LANES_FN inline __attribute__ ((always_inline)) MORV_AVX512_TARGET
namespace lanes16
{
#include "ClipKernelLanes.inc"
}
#undef MORV_LANES_FN

// Steps down through the widths, so 31 samples can split into 16 + 8 + 4 + 3. The narrower structs
// may be used here because the AVX-512F target includes AVX2.
MORV_AVX512_TARGET void clipAvx512 (float* ch0, float* ch1, int begin, int end, const ClipGlide& g, bool delta,
                                    ClipPeaks& p) noexcept
{
    int i = begin;
    lanes16::clipGroups<V16> (ch0, ch1, i, end, g, delta, p);
    lanes16::clipGroups<V8> (ch0, ch1, i, end, g, delta, p);
    lanes16::clipGroups<V4> (ch0, ch1, i, end, g, delta, p);
    clipScalar (ch0, ch1, i, end, g, delta, p);
}
#endif
} // namespace

// Answers two questions at once: whether the path was compiled, and whether this processor can run
// it. A path left out by the macros ends in the default case.
bool clipIsaAvailable (ClipIsa isa) noexcept
{
    switch (isa)
    {
        case ClipIsa::scalar: return true;
#if MORV_CLIP_SSE2
        // No test at run time: this path exists only in builds that already assume SSE2.
        case ClipIsa::sse2: return true;
#endif
#if MORV_CLIP_AVX2
        case ClipIsa::avx2: return __builtin_cpu_supports ("avx2");
#endif
#if MORV_CLIP_AVX512
        case ClipIsa::avx512: return __builtin_cpu_supports ("avx512f");
#endif
        default: return false;
    }
}

ClipIsa bestClipIsa() noexcept
{
    // The order matters, since the first available entry wins; it runs from widest to narrowest.
    for (auto isa : { ClipIsa::avx512, ClipIsa::avx2, ClipIsa::sse2 })
        if (clipIsaAvailable (isa))
            return isa;
    return ClipIsa::scalar;
}

// Processes samples begin up to but not including end, in place. Peaks are merged into the given
// struct, not reset, so consecutive segments can share one.
void clipSegment (float* ch0, float* ch1, int begin, int end, const ClipGlide& glide, bool delta,
                  ClipPeaks& peaks, ClipIsa isa) noexcept
{
    switch (isa)
    {
#if MORV_CLIP_AVX512
        case ClipIsa::avx512: clipAvx512 (ch0, ch1, begin, end, glide, delta, peaks); return;
#endif
#if MORV_CLIP_AVX2
        case ClipIsa::avx2: clipAvx2 (ch0, ch1, begin, end, glide, delta, peaks); return;
#endif
#if MORV_CLIP_SSE2
        case ClipIsa::sse2: clipSse2 (ch0, ch1, begin, end, glide, delta, peaks); return;
#endif
        case ClipIsa::scalar:
        // Also catches a path that was not compiled into this build, which then runs as scalar
        // code.
        default: clipScalar (ch0, ch1, begin, end, glide, delta, peaks); return;
    }
}
} // namespace morv
