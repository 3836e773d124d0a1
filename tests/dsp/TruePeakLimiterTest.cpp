// The true-peak stage's detector: its vector forms (16, 8 and 4 samples side by side,
// quiet stretches skipped) against the one that takes a sample at a time, which
// must give the same output to the last bit whatever the signal, rate, ceiling
// glide and block size; and its points against the true peaks of tones.

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/TruePeakLimiter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace
{
// tapSigns: silence but for 64 samples of +-A following the signs of the widest
// point's weights, so that its point there is A times the sum of |weights|, the most
// any point can exceed the samples around it; A puts that point just over the
// stage's aim for a ceiling of 0.5, where skipping would be wrong.
// tiny: values in the denormal range, which a flushing FPU treats as 0.
enum class Material { loud, burstsInQuiet, nearHalfRate, nonFinite, tapSigns, tiny };

std::vector<std::vector<float>> makeMaterial (Material m, int channels, int n)
{
    std::mt19937 rng (11);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    std::vector<std::vector<float>> x ((size_t) channels, std::vector<float> ((size_t) n));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            float v = 0.0f;
            switch (m)
            {
                case Material::tapSigns: break;
                case Material::loud: v = std::clamp (0.5f * gauss (rng), -1.0f, 1.0f); break;
                case Material::burstsInQuiet: v = ((i / 300) % 4 == 3 ? 0.6f : 0.02f) * gauss (rng); break;
                case Material::nearHalfRate: v = 0.97f * (float) std::sin (3.0 * i + ch) + 0.01f * gauss (rng); break;
                case Material::nonFinite: v = 0.4f * gauss (rng); break;
                case Material::tiny: v = 1.0e-39f * gauss (rng); break;
            }
            x[(size_t) ch][(size_t) i] = v;
        }
    if (m == Material::tapSigns)
    {
        morv::TruePeakLimiter limiter;
        limiter.prepare (48000.0, 1);
        std::array<double, morv::TruePeakLimiter::reach> widest {};
        double widestSum = 0.0;
        for (int k = 0; k < limiter.pointCount(); ++k)
        {
            const auto w = limiter.pointWeights (k);
            double sum = 0.0;
            for (double v : w)
                sum += std::abs (v);
            if (sum > widestSum)
                widest = w, widestSum = sum;
        }
        const float a = (float) (0.5 * 0.98855309 / (0.9995 * widestSum));
        for (auto& c : x)
            std::fill (c.begin(), c.end(), 0.0f);
        // Weight i meets the sample i back from the newest.
        for (int i = 0; i < morv::TruePeakLimiter::reach; ++i)
            x[0][(size_t) (n / 2 - i)] = widest[(size_t) i] < 0.0 ? -a : a;
    }
    if (m == Material::nonFinite)
    {
        x[0][(size_t) n / 3] = std::numeric_limits<float>::quiet_NaN();
        x[(size_t) channels - 1][(size_t) (2 * n) / 3] = std::numeric_limits<float>::infinity();
    }
    return x;
}

std::vector<std::vector<float>> run (int lanes, const std::vector<std::vector<float>>& input, double rate,
                                     int block, float ceilingFrom, float ceilingTo, std::vector<float>& gains)
{
    morv::TruePeakLimiter limiter;
    limiter.prepare (rate, (int) input.size());
    limiter.detectorLanes = lanes;
    auto x = input;
    const int n = (int) x[0].size();
    gains.clear();
    for (int start = 0, b = 0; start < n; start += block, ++b)
    {
        const int len = std::min (block, n - start);
        float* ptrs[2] = { x[0].data() + start, x.size() > 1 ? x[1].data() + start : nullptr };
        // Every other block glides, the rest hold; every fifth block is not limited.
        const bool glide = b % 2 == 1;
        limiter.process (ptrs, (int) x.size(), len, glide ? ceilingFrom : ceilingTo, ceilingTo, b % 5 != 4);
        gains.push_back (limiter.getCurrentGain());
    }
    return x;
}
} // namespace

TEST (TruePeakLimiter, VectorDetectorsGiveTheSameOutputAsTheOneLanePath)
{
    struct Case
    {
        Material material;
        int channels;
        double rate;
        int block;
        float ceilingFrom, ceilingTo;
        bool flushDenormals = false;
    };
    const Case cases[] = {
        { Material::loud, 2, 48000.0, 512, 0.8f, 0.7f },
        { Material::loud, 2, 44100.0, 1, 0.7f, 0.7f },
        { Material::loud, 1, 96000.0, 67, 0.9f, 0.5f },
        { Material::loud, 2, 192000.0, 1000, 0.6f, 0.6f },
        { Material::burstsInQuiet, 2, 48000.0, 64, 0.3f, 0.25f },
        { Material::burstsInQuiet, 2, 48000.0, 7, 1.0f, 1.0f },
        { Material::nearHalfRate, 2, 44100.0, 129, 0.95f, 0.9f },
        { Material::nonFinite, 2, 48000.0, 100, 0.5f, 0.5f },
        { Material::loud, 2, 48000.0, 256, 0.0f, 0.0f },
        { Material::tapSigns, 2, 48000.0, 64, 0.5f, 0.5f },
        { Material::tapSigns, 1, 44100.0, 5, 0.5f, 0.5f },
        { Material::tiny, 2, 48000.0, 64, 0.0f, 0.0f },
        { Material::tiny, 2, 48000.0, 64, 0.0f, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "material " << (int) c.material << ", " << c.channels << " ch, "
                                         << c.rate << " Hz, block " << c.block);
        const auto input = makeMaterial (c.material, c.channels, 6000);
        std::optional<juce::ScopedNoDenormals> flush;
        if (c.flushDenormals)
            flush.emplace();
        std::vector<float> plainGains;
        const auto plain = run (1, input, c.rate, c.block, c.ceilingFrom, c.ceilingTo, plainGains);
        for (int lanes : { 4, 8, 16 })
        {
            SCOPED_TRACE (testing::Message() << lanes << " lanes");
            std::vector<float> groupedGains;
            const auto grouped = run (lanes, input, c.rate, c.block, c.ceilingFrom, c.ceilingTo, groupedGains);
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ (0, std::memcmp (plain[(size_t) ch].data(), grouped[(size_t) ch].data(), plain[(size_t) ch].size() * sizeof (float)))
                    << "channel " << ch;
            EXPECT_EQ (0, std::memcmp (plainGains.data(), groupedGains.data(), plainGains.size() * sizeof (float)));
        }

        // The stage did limit, so that the comparison covers the detector's work
        // (a flushing FPU finds nothing in tiny values).
        if (c.flushDenormals)
            continue;
        float lowest = 1.0f;
        for (float g : plainGains)
            lowest = std::min (lowest, g);
        EXPECT_LT (lowest, 1.0f);
    }
}

// The detector's largest point over a stretch of a tone against the tone's peak:
// only the 8-point grid (at most cos (pi f / 8) below) and the interpolators'
// ripple may read it low, up to 0.47 of the rate; a wrong tap or a point taken
// from the wrong neighbours reads far off near half the rate. The meter's points
// read up to about 0.07 dB high (its filter's ripple).
TEST (TruePeakLimiter, PointsFindTheTruePeakOfTones)
{
    morv::TruePeakLimiter limiter;
    limiter.prepare (48000.0, 1);
    constexpr double pi = 3.14159265358979323846;
    for (double f : { 0.02, 0.1, 0.23, 0.31, 0.37, 0.41, 0.45, 0.47 })
        for (double phase : { 0.0, 0.7, 1.9, 4.1 })
        {
            SCOPED_TRACE (testing::Message() << "f " << f << ", phase " << phase);
            std::vector<float> x (400);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = (float) (0.8 * std::sin (2.0 * pi * f * (double) i + phase));

            // Intervals 100 .. 299, each read with the 32 samples after its first as newest.
            float found = 0.0f;
            double truth = 0.0;
            std::array<float, morv::TruePeakLimiter::reach> w {};
            for (int s = 100; s < 300; ++s)
            {
                for (int m = 0; m < morv::TruePeakLimiter::reach; ++m)
                    w[(size_t) m] = x[(size_t) (s + 32 - m)];
                found = std::max (found, limiter.intervalPeak (w.data()));
                for (int k = 0; k < 64; ++k)
                    truth = std::max (truth, std::abs (0.8 * std::sin (2.0 * pi * f * (s + k / 64.0) + phase)));
            }
            const double db = 20.0 * std::log10 ((double) found / truth);
            const double grid = 20.0 * std::log10 (std::cos (pi * f / 8.0));
            EXPECT_GE (db, grid - 0.01);
            EXPECT_LE (db, 0.1);
        }
}

// Each of the 8 points, as weights of the samples around it, against the tone at
// its own offset (the filters' ripple leaves under 0.003 at 0.45 of the rate); and the float kernel that computes them against those weights
// on random windows.
TEST (TruePeakLimiter, PointsAreTheSignalBetweenTheSamples)
{
    morv::TruePeakLimiter limiter;
    limiter.prepare (48000.0, 1);
    constexpr int reach = morv::TruePeakLimiter::reach;
    constexpr double pi = 3.14159265358979323846;
    std::vector<std::array<double, reach>> weights;
    for (int k = 0; k < limiter.pointCount(); ++k)
        weights.push_back (limiter.pointWeights (k));

    for (double f : { 0.05, 0.2, 0.35, 0.45 })
        for (double phase : { 0.3, 2.2 })
            for (int k = 0; k < morv::TruePeakLimiter::phases; ++k)
            {
                double value = 0.0;
                for (int i = 0; i < reach; ++i)
                    value += weights[(size_t) k][(size_t) i] * std::sin (2.0 * pi * f * (reach / 2 - i) + phase);
                EXPECT_NEAR (value, std::sin (2.0 * pi * f * k / 8.0 + phase), 0.004) << "f " << f << ", point " << k;
            }

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::array<float, reach> w {};
    for (int trial = 0; trial < 200; ++trial)
    {
        for (auto& v : w)
            v = uniform (rng);
        double expected = 0.0;
        for (const auto& pw : weights)
        {
            double value = 0.0;
            for (int i = 0; i < reach; ++i)
                value += pw[(size_t) i] * (double) w[(size_t) i];
            expected = std::max (expected, std::abs (value));
        }
        EXPECT_NEAR (limiter.intervalPeak (w.data()), expected, 2.0e-6 * expected) << "trial " << trial;
    }
}
