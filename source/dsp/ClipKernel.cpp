#include "ClipKernel.h"

#include "ClipMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <immintrin.h>
 #define MORV_CLIP_SSE2 1
 #if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // 256-bit form, compiled for AVX2 only (never FMA: fused operations would round
  // differently from the scalar curve) and chosen at run time.
  #define MORV_CLIP_AVX2 1
  #define MORV_AVX2_TARGET __attribute__ ((target ("avx2")))
 #else
  #define MORV_CLIP_AVX2 0
 #endif
#else
 #define MORV_CLIP_SSE2 0
 #define MORV_CLIP_AVX2 0
#endif

// The 256-bit lane helpers pass vectors by value; they are always inlined into
// the AVX2 kernel, so the calling convention of a non-AVX2 caller never applies.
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
    float ceil = g.c, knee = g.t;
    if (gliding)
    {
        const float f = (float) (i + 1) / g.length;
        ceil = g.c0 + (g.c - g.c0) * f;
        knee = g.t0 + (g.t - g.t0) * f;
    }

    const float x0 = ch0[i];
    const float y0 = ClipMath::shape (x0, knee, ceil);
    float mx = std::abs (x0), my = std::abs (y0);
    ch0[i] = delta ? x0 - y0 : y0;

    if (ch1 != nullptr)
    {
        const float x1 = ch1[i];
        const float y1 = ClipMath::shape (x1, knee, ceil);
        mx = std::max (mx, std::abs (x1));
        my = std::max (my, std::abs (y1));
        ch1[i] = delta ? x1 - y1 : y1;
    }

    p.in = std::max (p.in, mx);
    p.out = std::max (p.out, my);
    if (my > 1.0e-6f && mx > my)
        p.ratio = std::max (p.ratio, mx / my);
}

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
    static constexpr int width = 4;
    static R set (float v) noexcept { return _mm_set1_ps (v); }
    static R load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, R v) noexcept { _mm_storeu_ps (p, v); }
    static R add (R a, R b) noexcept { return _mm_add_ps (a, b); }
    static R sub (R a, R b) noexcept { return _mm_sub_ps (a, b); }
    static R mul (R a, R b) noexcept { return _mm_mul_ps (a, b); }
    static R div (R a, R b) noexcept { return _mm_div_ps (a, b); }
    static R lt (R a, R b) noexcept { return _mm_cmplt_ps (a, b); }
    static R le (R a, R b) noexcept { return _mm_cmple_ps (a, b); }
    static R gt (R a, R b) noexcept { return _mm_cmpgt_ps (a, b); }
    static R eq (R a, R b) noexcept { return _mm_cmpeq_ps (a, b); }
    // ! (a >= b): a < b, or either is not a number.
    static R notAtLeast (R a, R b) noexcept { return _mm_cmpnge_ps (a, b); }
    static R bitAnd (R a, R b) noexcept { return _mm_and_ps (a, b); }
    static R bitOr (R a, R b) noexcept { return _mm_or_ps (a, b); }
    static R andNot (R a, R b) noexcept { return _mm_andnot_ps (a, b); }
    // m ? a : b, m being all ones or all zeros per lane.
    static R select (R m, R a, R b) noexcept { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }
    // Largest of acc and v; a lane of v that is not a number leaves acc as it is.
    static R maxKeep (R acc, R v) noexcept { return _mm_max_ps (v, acc); }
    // a < b ? a : b; b when either is not a number.
    static R min (R a, R b) noexcept { return _mm_min_ps (a, b); }
    static int mask (R m) noexcept { return _mm_movemask_ps (m); }
    static constexpr int allLanes = 0xf;
    static R indices (int first) noexcept { return _mm_cvtepi32_ps (_mm_setr_epi32 (first, first + 1, first + 2, first + 3)); }
    static I truncate (R v) noexcept { return _mm_cvttps_epi32 (v); }
    static R toFloat (I v) noexcept { return _mm_cvtepi32_ps (v); }
    static R powerOfTwo (I n) noexcept { return _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23)); }
    static float largest (R v) noexcept
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, v);
        return std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
    }
};
#endif

#if MORV_CLIP_AVX2
struct V8
{
    using R = __m256;
    using I = __m256i;
    static constexpr int width = 8;
    MORV_AVX2_TARGET static R set (float v) noexcept { return _mm256_set1_ps (v); }
    MORV_AVX2_TARGET static R load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    MORV_AVX2_TARGET static void store (float* p, R v) noexcept { _mm256_storeu_ps (p, v); }
    MORV_AVX2_TARGET static R add (R a, R b) noexcept { return _mm256_add_ps (a, b); }
    MORV_AVX2_TARGET static R sub (R a, R b) noexcept { return _mm256_sub_ps (a, b); }
    MORV_AVX2_TARGET static R mul (R a, R b) noexcept { return _mm256_mul_ps (a, b); }
    MORV_AVX2_TARGET static R div (R a, R b) noexcept { return _mm256_div_ps (a, b); }
    MORV_AVX2_TARGET static R lt (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    MORV_AVX2_TARGET static R le (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LE_OQ); }
    MORV_AVX2_TARGET static R gt (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
    MORV_AVX2_TARGET static R eq (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_EQ_OQ); }
    MORV_AVX2_TARGET static R notAtLeast (R a, R b) noexcept { return _mm256_cmp_ps (a, b, _CMP_NGE_UQ); }
    MORV_AVX2_TARGET static R bitAnd (R a, R b) noexcept { return _mm256_and_ps (a, b); }
    MORV_AVX2_TARGET static R bitOr (R a, R b) noexcept { return _mm256_or_ps (a, b); }
    MORV_AVX2_TARGET static R andNot (R a, R b) noexcept { return _mm256_andnot_ps (a, b); }
    MORV_AVX2_TARGET static R select (R m, R a, R b) noexcept { return _mm256_blendv_ps (b, a, m); }
    MORV_AVX2_TARGET static R maxKeep (R acc, R v) noexcept { return _mm256_max_ps (v, acc); }
    MORV_AVX2_TARGET static R min (R a, R b) noexcept { return _mm256_min_ps (a, b); }
    MORV_AVX2_TARGET static int mask (R m) noexcept { return _mm256_movemask_ps (m); }
    static constexpr int allLanes = 0xff;
    MORV_AVX2_TARGET static R indices (int first) noexcept
    {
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
        alignas (32) float lanes[8];
        _mm256_store_ps (lanes, v);
        return *std::max_element (lanes, lanes + 8);
    }
};
#endif

#if MORV_CLIP_SSE2

#define MORV_LANES_FN inline __attribute__ ((always_inline))
namespace lanes4
{
#include "ClipKernelLanes.inc"
}
#undef MORV_LANES_FN

void clipSse2 (float* ch0, float* ch1, int begin, int end, const ClipGlide& g, bool delta, ClipPeaks& p) noexcept
{
    int i = begin;
    lanes4::clipGroups<V4> (ch0, ch1, i, end, g, delta, p);
    clipScalar (ch0, ch1, i, end, g, delta, p);
}
#endif

#if MORV_CLIP_AVX2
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
    lanes8::clipGroups<V4> (ch0, ch1, i, end, g, delta, p);
    clipScalar (ch0, ch1, i, end, g, delta, p);
}
#endif
} // namespace

ClipIsa bestClipIsa() noexcept
{
#if MORV_CLIP_AVX2
    if (__builtin_cpu_supports ("avx2"))
        return ClipIsa::avx2;
#endif
#if MORV_CLIP_SSE2
    return ClipIsa::sse2;
#else
    return ClipIsa::scalar;
#endif
}

void clipSegment (float* ch0, float* ch1, int begin, int end, const ClipGlide& glide, bool delta,
                  ClipPeaks& peaks, ClipIsa isa) noexcept
{
    switch (isa)
    {
#if MORV_CLIP_AVX2
        case ClipIsa::avx2: clipAvx2 (ch0, ch1, begin, end, glide, delta, peaks); return;
#endif
#if MORV_CLIP_SSE2
        case ClipIsa::sse2: clipSse2 (ch0, ch1, begin, end, glide, delta, peaks); return;
#endif
        case ClipIsa::scalar:
        default: clipScalar (ch0, ch1, begin, end, glide, delta, peaks); return;
    }
}
} // namespace morv
