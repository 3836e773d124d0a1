#include <gtest/gtest.h>

#include "dsp/ClipKernel.h"
#include "dsp/ClipMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using morv::ClipMath;

namespace
{
// Distance of two finite floats of the same sign in units in the last place.
long long ulps (float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy (&ia, &a, 4);
    std::memcpy (&ib, &b, 4);
    return std::llabs ((long long) ia - (long long) ib);
}

// The curve with the library tanh in double: what the kernels must agree with.
float exactShape (float x, float k, float c)
{
    const double ax = std::abs ((double) x), w = (double) c - (double) k;
    if (w <= ClipMath::closedKneeWidth)
        return ax > k ? std::copysign (std::abs (c), x) : x;
    if (ax <= k)
        return x;
    return (float) std::copysign (std::min ((double) c, k + w * std::tanh ((ax - k) / w)), (double) x);
}

struct CurveCase { float ceilingDb, knee; int grade; };
const CurveCase curveCases[] = {
    { 0.0f, 1.0f, 1 }, { -12.0f, 1.0f, 1 }, { -0.5f, 0.35f, 3 }, { -3.0f, 0.5f, 5 },
    { -0.1f, 0.01f, 2 }, { -6.0f, 0.8f, 4 }, { -1.0f, 0.0f, 3 }, { -40.0f, 1.0f, 1 },
};

// Input levels that matter for one curve: around the knee start and the ceiling,
// far into the curve, tiny and zero, both signs.
std::vector<float> probeInputs (float k, float c)
{
    std::vector<float> xs { 0.0f, 1.0e-30f, k, std::nextafter (k, 0.0f), std::nextafter (k, 10.0f), c,
                            std::nextafter (c, 0.0f), std::nextafter (c, 10.0f), 4.0f * c, 1000.0f };
    for (int i = 0; i <= 4000; ++i)
        xs.push_back (k + (float) i / 4000.0f * 12.0f * c);
    const size_t n = xs.size();
    for (size_t i = 0; i < n; ++i)
        xs.push_back (-xs[i]);
    return xs;
}
} // namespace

TEST (ClipKernel, CurveTanhAgreesWithTheLibraryToFloatRounding)
{
    long long worst = 0;
    float worstAt = 0.0f;
    const auto check = [&] (float u)
    {
        const float exact = (float) std::tanh ((double) u);
        const long long d = ulps (ClipMath::curveTanh (u), exact);
        if (d > worst)
        {
            worst = d;
            worstAt = u;
        }
    };
    for (int i = 0; i <= 2000000; ++i)
        check (12.0f * (float) i / 2000000.0f);
    for (float edge : { 0.0f, 1.0e-38f, 1.0e-20f, 1.0e-4f, 0.625f, std::nextafter (0.625f, 0.0f), 9.0f,
                        std::nextafter (9.0f, 0.0f), 50.0f, 1.0e30f })
        check (edge);
    EXPECT_LE (worst, 2) << "at u = " << worstAt;

    EXPECT_TRUE (std::isnan (ClipMath::curveTanh (std::nanf (""))));
    EXPECT_EQ (ClipMath::curveTanh (INFINITY), 1.0f);
}

TEST (ClipKernel, CurveAgreesWithTheExactCurveOverTheWholeRange)
{
    for (const auto& cc : curveCases)
    {
        const float c = ClipMath::dbToGain (cc.ceilingDb);
        const float k = ClipMath::kneeStart (c, ClipMath::kneeAmount (cc.knee, cc.grade));
        long long worst = 0;
        for (float x : probeInputs (k, c))
        {
            const float y = ClipMath::shape (x, k, c);
            ASSERT_LE (std::abs (y), c) << x;
            worst = std::max (worst, ulps (y, exactShape (x, k, c)));
        }
        EXPECT_LE (worst, 2) << "ceiling " << cc.ceilingDb << " knee " << cc.knee << " grade " << cc.grade;
    }
}

// Every instruction path gives the scalar curve's bits, samples and peaks, with and
// without gliding, mono and stereo, delta on and off, at any start and length.
TEST (ClipKernel, EveryPathGivesTheScalarBits)
{
    std::vector<morv::ClipIsa> paths { morv::ClipIsa::sse2 };
    if (morv::bestClipIsa() == morv::ClipIsa::avx2)
        paths.push_back (morv::ClipIsa::avx2);
    ASSERT_NE (morv::bestClipIsa(), morv::ClipIsa::scalar) << "this machine has SSE2";

    std::mt19937 rng (7);
    std::normal_distribution<float> level (0.0f, 0.6f);
    struct Glide { const char* what; morv::ClipGlide g; };
    const Glide glides[] = {
        { "fixed", { 0.7f, 0.4f, 0.7f, 0.4f, 517.0f } },
        { "gliding", { 0.9f, 0.2f, 0.5f, 0.45f, 517.0f } },
        { "closed knee", { 0.5f, 0.5f, 0.5f, 0.5f, 517.0f } },
        { "opening knee", { 0.5f, 0.5f, 0.8f, 0.1f, 517.0f } },
    };

    for (const auto& [what, g] : glides)
        for (int channels : { 1, 2 })
            for (bool delta : { false, true })
                for (auto [begin, end] : { std::pair { 0, 517 }, std::pair { 3, 260 }, std::pair { 5, 7 } })
                {
                    std::vector<float> in0 (517), in1 (517);
                    for (size_t i = 0; i < in0.size(); ++i)
                    {
                        // Runs of quiet samples, so that groups take the identity path too.
                        const float scale = (i / 16) % 3 == 0 ? 0.05f : 1.0f;
                        in0[i] = scale * level (rng);
                        in1[i] = scale * level (rng);
                    }

                    auto r0 = in0, r1 = in1;
                    morv::ClipPeaks ref { 0.1f, 0.05f, 1.0f };
                    morv::clipSegment (r0.data(), channels > 1 ? r1.data() : nullptr, begin, end, g, delta, ref,
                                       morv::ClipIsa::scalar);

                    for (auto isa : paths)
                    {
                        auto v0 = in0, v1 = in1;
                        morv::ClipPeaks got { 0.1f, 0.05f, 1.0f };
                        morv::clipSegment (v0.data(), channels > 1 ? v1.data() : nullptr, begin, end, g, delta, got, isa);
                        const std::string where = std::string (what) + ", " + std::to_string (channels) + " ch, delta "
                                                  + std::to_string (delta) + ", path " + std::to_string ((int) isa)
                                                  + ", samples " + std::to_string (begin) + ".." + std::to_string (end);
                        ASSERT_EQ (0, std::memcmp (v0.data(), r0.data(), v0.size() * sizeof (float))) << where;
                        ASSERT_EQ (0, std::memcmp (v1.data(), r1.data(), v1.size() * sizeof (float))) << where;
                        EXPECT_EQ (got.in, ref.in) << where;
                        EXPECT_EQ (got.out, ref.out) << where;
                        EXPECT_EQ (got.ratio, ref.ratio) << where;
                    }
                }
}
