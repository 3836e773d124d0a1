#include "ClipKernel.h"

#include "ClipMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <immintrin.h>
 #define MORV_CLIP_SSE2 1
 #if defined(__GNUC__) && ! defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
  // 256-bit form, compiled for AVX2 only (never FMA: fused operations would round
  // differently from the scalar curve) and chosen at run time. GCC only: clang
  // rejects the shared lane templates, which are not themselves AVX2 functions,
  // passing 256-bit vectors; its builds (the sanitizers) use the SSE2 form, which
  // gives the same bits.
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
    static R bitAnd (R a, R b) noexcept { return _mm_and_ps (a, b); }
    static R bitOr (R a, R b) noexcept { return _mm_or_ps (a, b); }
    static R andNot (R a, R b) noexcept { return _mm_andnot_ps (a, b); }
    // m ? a : b, m being all ones or all zeros per lane.
    static R select (R m, R a, R b) noexcept { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }
    // Largest of acc and v; a lane of v that is not a number leaves acc as it is.
    static R maxKeep (R acc, R v) noexcept { return _mm_max_ps (v, acc); }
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
    MORV_AVX2_TARGET static R bitAnd (R a, R b) noexcept { return _mm256_and_ps (a, b); }
    MORV_AVX2_TARGET static R bitOr (R a, R b) noexcept { return _mm256_or_ps (a, b); }
    MORV_AVX2_TARGET static R andNot (R a, R b) noexcept { return _mm256_andnot_ps (a, b); }
    MORV_AVX2_TARGET static R select (R m, R a, R b) noexcept { return _mm256_blendv_ps (b, a, m); }
    MORV_AVX2_TARGET static R maxKeep (R acc, R v) noexcept { return _mm256_max_ps (v, acc); }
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
#define MORV_LANES_INLINE inline __attribute__ ((always_inline))

// ClipMath::curveTanh, lane by lane. A range that no lane needs is skipped.
template <typename V>
MORV_LANES_INLINE typename V::R curveTanh (typename V::R u) noexcept
{
    using R = typename V::R;
    const R isSmall = V::lt (u, V::set (0.625f));
    const int smallLanes = V::mask (isSmall);

    R small = u;
    if (smallLanes != 0)
    {
        const R z = V::mul (u, u);
        R p = V::add (V::mul (V::set (-5.70498872745e-3f), z), V::set (2.06390887954e-2f));
        p = V::sub (V::mul (p, z), V::set (5.37397155531e-2f));
        p = V::add (V::mul (p, z), V::set (1.33314422036e-1f));
        p = V::sub (V::mul (p, z), V::set (3.33332819422e-1f));
        small = V::add (V::mul (V::mul (p, z), u), u);
        if (smallLanes == V::allLanes)
            return small;
    }

    // exp(2u) for the middle range; lanes outside it compute values that are not used.
    const R x = V::add (u, u);
    const auto n = V::truncate (V::add (V::mul (x, V::set (1.44269504088896341f)), V::set (0.5f)));
    const R fn = V::toFloat (n);
    R r = V::sub (x, V::mul (fn, V::set (0.693359375f)));
    r = V::sub (r, V::mul (fn, V::set (-2.12194440e-4f)));
    const R rr = V::mul (r, r);
    R y = V::add (V::mul (V::set (1.9875691500e-4f), r), V::set (1.3981999507e-3f));
    y = V::add (V::mul (y, r), V::set (8.3334519073e-3f));
    y = V::add (V::mul (y, r), V::set (4.1665795894e-2f));
    y = V::add (V::mul (y, r), V::set (1.6666665459e-1f));
    y = V::add (V::mul (y, r), V::set (5.0000001201e-1f));
    y = V::add (V::add (V::mul (y, rr), r), V::set (1.0f));
    const R e = V::mul (y, V::powerOfTwo (n));
    const R middle = V::sub (V::set (1.0f), V::div (V::set (2.0f), V::add (e, V::set (1.0f))));

    const R large = V::select (V::eq (u, u), V::set (1.0f), u); // 1, or the lane that is not a number
    return V::select (isSmall, small, V::select (V::lt (u, V::set (9.0f)), middle, large));
}

// ClipMath::shape, lane by lane.
// w is ceil - knee and invW is 1 / w, both worked out by the caller.
template <typename V>
MORV_LANES_INLINE typename V::R shape (typename V::R x, typename V::R knee, typename V::R ceil,
                                       typename V::R w, typename V::R invW) noexcept
{
    using R = typename V::R;
    const R signBit = V::set (-0.0f);
    const R ax = V::andNot (signBit, x);
    const R sign = V::bitAnd (signBit, x);
    const R above = V::gt (ax, knee);

    // Closed knee: a hard clip at |ceiling|.
    const R hard = V::select (above, V::bitOr (V::andNot (signBit, ceil), sign), x);

    R m = V::add (knee, V::mul (w, curveTanh<V> (V::mul (V::sub (ax, knee), invW))));
    m = V::select (V::gt (m, ceil), ceil, m);
    const R soft = V::select (V::le (ax, knee), x, V::bitOr (V::andNot (signBit, m), sign));

    return V::select (V::le (w, V::set (ClipMath::closedKneeWidth)), hard, soft);
}

// Groups of V::width samples: a group at or below the knee start on both channels
// passes unchanged (the curve is the identity there), any other group goes through
// the vector curve. The tail goes through the scalar curve.
template <typename V>
MORV_LANES_INLINE void clipGroups (float* ch0, float* ch1, int& i, int end, const ClipGlide& g, bool delta, ClipPeaks& p) noexcept
{
    using R = typename V::R;
    const bool gliding = g.gliding();
    const R signBit = V::set (-0.0f);
    const R kneeFixed = V::set (g.t), ceilFixed = V::set (g.c);
    const R widthFixed = V::set (g.c - g.t), invWidthFixed = V::set (1.0f / (g.c - g.t));
    const R oneV = V::set (1.0f);
    const R kneeFrom = V::set (g.t0), kneeStep = V::set (g.t - g.t0);
    const R ceilFrom = V::set (g.c0), ceilStep = V::set (g.c - g.c0);
    const R lengthV = V::set (g.length);
    const R zero = V::set (0.0f), tiny = V::set (1.0e-6f);
    R inPeak = zero, outPeak = zero, ratio = zero;

    for (; i + V::width <= end; i += V::width)
    {
        R knee = kneeFixed, ceil = ceilFixed, w = widthFixed, invW = invWidthFixed;
        if (gliding)
        {
            const R f = V::div (V::indices (i + 1), lengthV);
            knee = V::add (kneeFrom, V::mul (kneeStep, f));
            ceil = V::add (ceilFrom, V::mul (ceilStep, f));
        }

        const R x0 = V::load (ch0 + i);
        const R a0 = V::andNot (signBit, x0);
        R below = V::le (a0, knee);
        R mx = a0;
        R x1 = zero, a1 = zero;
        if (ch1 != nullptr)
        {
            x1 = V::load (ch1 + i);
            a1 = V::andNot (signBit, x1);
            below = V::bitAnd (below, V::le (a1, knee));
            mx = V::maxKeep (mx, a1);
        }

        if (V::mask (below) == V::allLanes)
        {
            // Identity: the largest magnitude counts as both the in and the out peak.
            inPeak = V::maxKeep (inPeak, mx);
            outPeak = V::maxKeep (outPeak, mx);
            if (delta)
            {
                V::store (ch0 + i, zero);
                if (ch1 != nullptr)
                    V::store (ch1 + i, zero);
            }
            continue;
        }

        if (gliding)
        {
            w = V::sub (ceil, knee);
            invW = V::div (oneV, w);
        }
        const R y0 = shape<V> (x0, knee, ceil, w, invW);
        R my = V::andNot (signBit, y0);
        V::store (ch0 + i, delta ? V::sub (x0, y0) : y0);
        if (ch1 != nullptr)
        {
            const R y1 = shape<V> (x1, knee, ceil, w, invW);
            my = V::maxKeep (my, V::andNot (signBit, y1));
            V::store (ch1 + i, delta ? V::sub (x1, y1) : y1);
        }

        inPeak = V::maxKeep (inPeak, mx);
        outPeak = V::maxKeep (outPeak, my);
        const R clipped = V::bitAnd (V::gt (my, tiny), V::gt (mx, my));
        ratio = V::maxKeep (ratio, V::bitAnd (clipped, V::div (mx, my)));
    }

    p.in = std::max (p.in, V::largest (inPeak));
    p.out = std::max (p.out, V::largest (outPeak));
    p.ratio = std::max (p.ratio, V::largest (ratio));
}

void clipSse2 (float* ch0, float* ch1, int begin, int end, const ClipGlide& g, bool delta, ClipPeaks& p) noexcept
{
    int i = begin;
    clipGroups<V4> (ch0, ch1, i, end, g, delta, p);
    clipScalar (ch0, ch1, i, end, g, delta, p);
}
#endif

#if MORV_CLIP_AVX2
MORV_AVX2_TARGET void clipAvx2 (float* ch0, float* ch1, int begin, int end, const ClipGlide& g, bool delta, ClipPeaks& p) noexcept
{
    int i = begin;
    clipGroups<V8> (ch0, ch1, i, end, g, delta, p);
    clipGroups<V4> (ch0, ch1, i, end, g, delta, p);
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
