#include <gtest/gtest.h>

#include "dsp/ClipKernel.h"
#include "dsp/ClipMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <cstdio>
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

// The vector paths this processor runs, narrowest first.
std::vector<morv::ClipIsa> vectorPaths()
{
    std::vector<morv::ClipIsa> paths;
    for (auto isa : { morv::ClipIsa::sse2, morv::ClipIsa::avx2, morv::ClipIsa::avx512 })
        if (morv::clipIsaAvailable (isa))
            paths.push_back (isa);
    return paths;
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
// without gliding, mono and stereo, delta on and off, at any start and length
// (lengths that leave, after the widest groups, each narrower group and a scalar
// tail). The processor gets the widest path it runs.
TEST (ClipKernel, EveryPathGivesTheScalarBits)
{
    const auto paths = vectorPaths();
    ASSERT_FALSE (paths.empty()) << "this machine has SSE2";
    EXPECT_EQ (morv::bestClipIsa(), paths.back());
    for (auto isa : paths)
        std::printf ("clip path %d runs here\n", (int) isa);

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
                for (auto [begin, end] : { std::pair { 0, 517 }, std::pair { 3, 260 }, std::pair { 5, 7 },
                                           std::pair { 1, 32 }, std::pair { 9, 69 } })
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

namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// Runs one segment on the scalar path and on every vector path and expects the same
// bits in the samples and the peaks (compared as bits, so not-a-number counts too).
void expectPathsAgree (const std::vector<float>& in0, const std::vector<float>& in1, bool stereo, int begin,
                       const morv::ClipGlide& g, bool delta, morv::ClipPeaks start, const std::string& what)
{
    auto r0 = in0, r1 = in1;
    morv::ClipPeaks ref = start;
    morv::clipSegment (r0.data(), stereo ? r1.data() : nullptr, begin, (int) in0.size(), g, delta, ref,
                       morv::ClipIsa::scalar);
    for (auto isa : vectorPaths())
    {
        auto v0 = in0, v1 = in1;
        morv::ClipPeaks got = start;
        morv::clipSegment (v0.data(), stereo ? v1.data() : nullptr, begin, (int) in0.size(), g, delta, got, isa);
        const std::string where = what + ", path " + std::to_string ((int) isa) + (stereo ? ", stereo" : ", mono")
                                  + (delta ? ", delta" : "");
        for (size_t i = 0; i < in0.size(); ++i)
        {
            ASSERT_TRUE (sameBits (v0[i], r0[i])) << where << ", sample " << i << " in " << in0[i];
            ASSERT_TRUE (sameBits (v1[i], r1[i])) << where << ", sample " << i << " in " << in1[i];
        }
        EXPECT_TRUE (sameBits (got.in, ref.in)) << where << ": " << got.in << " vs " << ref.in;
        EXPECT_TRUE (sameBits (got.out, ref.out)) << where << ": " << got.out << " vs " << ref.out;
        EXPECT_TRUE (sameBits (got.ratio, ref.ratio)) << where << ": " << got.ratio << " vs " << ref.ratio;
    }
}
} // namespace

// Inputs that take the vector curve's less travelled lanes: every sample inside the
// curve with the ranges mixed in each group (as with a loud master), groups entirely
// below the polynomial's end, far above the curve's end, samples that are not finite,
// tiny or signed zero, and samples at the knee start or one step above it (curved, but
// too little to count as clipped). Fixed and gliding curves, both channel counts,
// delta on and off, and starting peaks that include a clip ratio no clipped sample
// can leave as it is.
TEST (ClipKernel, EveryPathGivesTheScalarBitsForEveryKindOfInput)
{
    const float c = ClipMath::dbToGain (-12.0f), t = ClipMath::kneeStart (c, ClipMath::kneeAmount (1.0f, 1));
    enum class Extra { none, nonFinite, kneeStep };
    struct Input { const char* what; float lo, hi; Extra extra; };
    const Input inputs[] = {
        { "inside the curve", 0.0f, 8.0f, Extra::none },           // mostly 0.625 <= u < 9, some below
        { "around the polynomial's end", 0.1f, 0.2f, Extra::none }, // u near 0.625 on both sides
        { "above the curve's end", 2.0f, 50.0f, Extra::none },      // u from 9 far up
        { "not finite and tiny", 0.0f, 4.0f, Extra::nonFinite },
        { "at the knee start", 0.0f, t, Extra::kneeStep },
    };
    const morv::ClipGlide glides[] = { { c, t, c, t, 300.0f }, { 0.9f, 0.2f, c, t, 300.0f }, { c, c, c, t, 300.0f } };
    const morv::ClipPeaks starts[] = { { 0.0f, 0.0f, 1.0f }, { 0.3f, 0.2f, -1.0f } };
    const float oddValues[] = { NAN, -NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 1.0e-40f, -1.0e-45f, 1.0e30f, -3.0e38f };

    std::mt19937 rng (3);
    for (const auto& in : inputs)
    {
        std::uniform_real_distribution<float> level (in.lo, in.hi);
        std::vector<float> in0 (300), in1 (300);
        for (size_t i = 0; i < in0.size(); ++i)
        {
            in0[i] = (rng() & 1 ? 1.0f : -1.0f) * level (rng);
            in1[i] = (rng() & 1 ? 1.0f : -1.0f) * level (rng);
            if (in.extra == Extra::nonFinite && rng() % 4 == 0)
                (rng() & 1 ? in0 : in1)[i] = oddValues[rng() % std::size (oddValues)];
            if (in.extra == Extra::kneeStep && rng() % 8 == 0)
                (rng() & 1 ? in0 : in1)[i] = std::nextafter (t, rng() & 1 ? 1.0f : 0.0f);
        }
        for (size_t gi = 0; gi < std::size (glides); ++gi)
            for (const auto& start : starts)
                for (bool stereo : { false, true })
                    for (bool delta : { false, true })
                        expectPathsAgree (in0, in1, stereo, 1, glides[gi], delta, start,
                                          std::string (in.what) + ", glide " + std::to_string (gi) + ", start ratio "
                                              + std::to_string (start.ratio));
    }
}

// The clip ratio is the largest in / out of a clipped sample, exactly as the scalar
// curve rounds it, when the quotients of many groups lie within a few units in the
// last place of each other and of the starting ratio.
TEST (ClipKernel, ClipRatioIsTheLargestRoundedQuotientWhenQuotientsNearlyTie)
{
    const float c = 0.5f, t = 0.3f;
    const morv::ClipGlide g { c, t, c, t, 1000.0f };

    std::mt19937 rng (11);
    for (float level : { 0.9f, 3.0f, 40.0f })
    {
        // Inputs a few units in the last place apart, so the quotients nearly tie.
        std::vector<float> in0 (1000), in1 (1000);
        for (size_t i = 0; i < in0.size(); ++i)
        {
            in0[i] = level;
            in1[i] = -level;
            for (int k = (int) (rng() % 6); k > 0; --k)
                in0[i] = std::nextafter (in0[i], 100.0f);
            for (int k = (int) (rng() % 6); k > 0; --k)
                in1[i] = std::nextafter (in1[i], 0.0f);
        }

        // The quotients sample by sample, as a straightforward loop works them out.
        float largest = 1.0f;
        std::vector<float> quotients;
        for (size_t i = 0; i < in0.size(); ++i)
        {
            const float mx = std::max (std::abs (in0[i]), std::abs (in1[i]));
            const float my = std::max (std::abs (ClipMath::shape (in0[i], t, c)), std::abs (ClipMath::shape (in1[i], t, c)));
            ASSERT_TRUE (my > 1.0e-6f && mx > my);
            quotients.push_back (mx / my);
            largest = std::max (largest, mx / my);
        }
        std::sort (quotients.begin(), quotients.end());

        // Starting below, at, one step under and above the largest quotient.
        for (float start : { 1.0f, quotients[quotients.size() / 2], std::nextafter (largest, 0.0f), largest,
                             std::nextafter (largest, 100.0f) })
        {
            auto paths = vectorPaths();
            paths.insert (paths.begin(), morv::ClipIsa::scalar);
            for (auto isa : paths)
            {
                auto v0 = in0, v1 = in1;
                morv::ClipPeaks p { 0.0f, 0.0f, start };
                morv::clipSegment (v0.data(), v1.data(), 0, (int) v0.size(), g, false, p, isa);
                EXPECT_EQ (p.ratio, std::max (start, largest)) << "level " << level << ", path " << (int) isa
                                                               << ", start " << start;
            }
            expectPathsAgree (in0, in1, true, 0, g, false, { 0.0f, 0.0f, start }, "near ties, level " + std::to_string (level));
        }
    }
}

// A sample that is not a number, at every position of a segment in turn (so also
// in the first lane of each path's last group, where nothing after it could hide
// a peak it had taken), on either channel: the peaks skip it as the scalar path does.
TEST (ClipKernel, EveryPathSkipsANotANumberSampleAtAnyPosition)
{
    const float c = ClipMath::dbToGain (-6.0f), t = ClipMath::kneeStart (c, ClipMath::kneeAmount (0.5f, 3));
    const morv::ClipGlide g { c, t, c, t, 61.0f };
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> level (-1.5f, 1.5f);
    std::vector<float> in0 (61), in1 (61);
    for (size_t i = 0; i < in0.size(); ++i)
    {
        in0[i] = level (rng);
        in1[i] = level (rng);
    }

    for (float odd : { NAN, -NAN })
        for (int channel : { 0, 1 })
            for (size_t pos = 0; pos < in0.size(); ++pos)
            {
                auto a = in0, b = in1;
                (channel == 0 ? a : b)[pos] = odd;
                for (bool stereo : { false, true })
                    expectPathsAgree (a, b, stereo, 0, g, false, { 0.0f, 0.0f, 1.0f },
                                      "not a number at " + std::to_string (pos) + " on channel " + std::to_string (channel));
            }
}
