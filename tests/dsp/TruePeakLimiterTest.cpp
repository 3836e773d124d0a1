// The true-peak stage's grouped detector (8 samples side by side, quiet stretches
// skipped) against the plain one that takes every sample through intervalPeak:
// the output must be the same to the last bit whatever the signal, rate, ceiling
// glide and block size.

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/TruePeakLimiter.h"
#include "dsp/TruePeakTaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace
{
// tapSigns: silence but for 64 samples of +-A following the signs of the widest
// phase's taps, so that its point there is A times the sum of |taps|, the most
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
        constexpr int P = morv::TruePeakLimiter::phases, T = morv::TruePeakLimiter::tapsPerPhase;
        float design[P * T];
        morv::designTruePeakTaps (design, P, T, 5.0);
        int widest = 0;
        double widestSum = 0.0;
        for (int k = 0; k < P; ++k)
        {
            double sum = 0.0;
            for (int j = 0; j < T; ++j)
                sum += std::abs ((double) design[k * T + j]);
            if (sum > widestSum)
                widest = k, widestSum = sum;
        }
        const float a = (float) (0.5 * 0.98855309 / (0.9995 * widestSum));
        for (auto& c : x)
            std::fill (c.begin(), c.end(), 0.0f);
        // The sample i back from the newest meets tap T - 1 - i of the phase.
        for (int i = 0; i < T; ++i)
            x[0][(size_t) (n / 2 - i)] = design[widest * T + T - 1 - i] < 0.0f ? -a : a;
    }
    if (m == Material::nonFinite)
    {
        x[0][(size_t) n / 3] = std::numeric_limits<float>::quiet_NaN();
        x[(size_t) channels - 1][(size_t) (2 * n) / 3] = std::numeric_limits<float>::infinity();
    }
    return x;
}

std::vector<std::vector<float>> run (bool grouped, const std::vector<std::vector<float>>& input, double rate,
                                     int block, float ceilingFrom, float ceilingTo, std::vector<float>& gains)
{
    morv::TruePeakLimiter limiter;
    limiter.prepare (rate, (int) input.size());
    limiter.groupedDetector = grouped;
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

TEST (TruePeakLimiter, GroupedDetectorGivesTheSameOutputAsThePlainOne)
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
        std::vector<float> plainGains, groupedGains;
        const auto plain = run (false, input, c.rate, c.block, c.ceilingFrom, c.ceilingTo, plainGains);
        const auto grouped = run (true, input, c.rate, c.block, c.ceilingFrom, c.ceilingTo, groupedGains);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (0, std::memcmp (plain[(size_t) ch].data(), grouped[(size_t) ch].data(), plain[(size_t) ch].size() * sizeof (float)))
                << "channel " << ch;
        EXPECT_EQ (0, std::memcmp (plainGains.data(), groupedGains.data(), plainGains.size() * sizeof (float)));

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
