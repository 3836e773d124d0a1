// Loudness range of the command line's loudness analysis against libebur128's
// and against the EBU Tech 3342 test signals that can be synthesised.

#include "Loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double twoPi = 6.283185307179586;

// A sample of channel ch at time t (seconds).
using Signal = std::function<float (int ch, double t)>;

// A 1 kHz sine on both channels, at the level in dBFS of the 20 s part t falls in.
Signal sineSteps (std::vector<double> levels)
{
    return [levels] (int, double t)
    {
        const auto part = std::min (levels.size() - 1, (size_t) (t / 20.0));
        return (float) (std::pow (10.0, levels[part] / 20.0) * std::sin (twoPi * 1000.0 * t));
    };
}

// Deterministic noise in -1..1 for a sample index (an integer hash).
float noise (std::uint64_t i, int ch)
{
    std::uint64_t x = i * std::uint64_t { 0x9E3779B97F4A7C15 } + (std::uint64_t) ch * std::uint64_t { 0xC2B2AE3D27D4EB4F };
    x ^= x >> 31;
    x *= std::uint64_t { 0xBF58476D1CE4E5B9 };
    x ^= x >> 29;
    return (float) ((double) (x >> 11) / 4503599627370496.0 - 1.0); // 2^52
}

float db (double v) { return (float) std::pow (10.0, v / 20.0); }

// Noise falling in steps of 6 dB every 5 s.
float noiseSteps (int ch, double t, double rate)
{
    return db (-12.0 - 6.0 * std::floor (t / 5.0)) * noise ((std::uint64_t) std::llround (t * rate), ch);
}

// Loud noise bursts of half a second every 4 s over a quiet bed.
float bursts (int ch, double t, double rate)
{
    const bool burst = std::fmod (t, 4.0) < 0.5;
    return db (burst ? -10.0 : -38.0) * noise ((std::uint64_t) std::llround (t * rate), ch);
}

// Kick, tones and hats, with a breakdown, a silent gap and a quieter last part.
float music (int ch, double t, double rate)
{
    const double beat = std::fmod (t * 2.0, 1.0);
    const double kick = std::exp (-beat * 9.0) * std::sin (twoPi * (50.0 + 60.0 * std::exp (-beat * 30.0)) * t);
    const double tone = 0.3 * std::sin (twoPi * 220.0 * t) + 0.15 * std::sin (twoPi * 1870.0 * t + 0.4);
    const double hat = 0.25 * std::exp (-std::fmod (t * 8.0, 1.0) * 20.0) * noise ((std::uint64_t) std::llround (t * rate), ch);
    double gain = 0.5;
    if (t >= 10.0 && t < 16.0)
        return (float) (db (-24.0) * tone); // breakdown: tones alone
    if (t >= 24.0 && t < 26.0)
        gain = 0.0;
    if (t >= 26.0)
        gain = 0.25;
    return (float) (gain * (0.6 * kick + (ch == 0 ? 1.0 : 0.8) * tone + hat));
}

struct Measured
{
    float ours, reference;
};

// The signal through the analysis 'measure' uses and through libebur128, in blocks
// of 4000 samples (so that blocks and 100 ms hops do not line up).
Measured loudnessRange (const Signal& signal, double seconds, double rate)
{
    constexpr int channels = 2, block = 4000;
    morv::cli::LoudnessAnalysis analysis (rate, channels);
    auto* reference = ebur128_init (channels, (unsigned long) rate, EBUR128_MODE_LRA);

    const auto total = (juce::int64) std::llround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, block);
    std::vector<float> interleaved ((size_t) block * channels);
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min ((juce::int64) block, total - pos);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                const float x = signal (ch, (double) (pos + i) / rate);
                buffer.setSample (ch, i, x);
                interleaved[(size_t) (i * channels + ch)] = x;
            }
        analysis.feed (buffer, 0, n);
        ebur128_add_frames_float (reference, interleaved.data(), (size_t) n);
    }

    double lra = 0.0;
    EXPECT_EQ (ebur128_loudness_range (reference, &lra), EBUR128_SUCCESS);
    ebur128_destroy (&reference);
    return { analysis.finish().loudnessRange, (float) lra };
}

struct RangeCase
{
    const char* name;
    double seconds;
    Signal signal;          // rate-independent signals
    float (*atRate) (int, double, double); // or signals that need the rate
    double published;       // EBU Tech 3342's expected range; NaN: only the reference
};

TEST (LoudnessRange, AgreesWithLibebur128AndTheEbuCases)
{
    const double none = std::nan ("");
    const RangeCase cases[] = {
        { "Tech 3342: -20 then -30 dBFS", 40.0, sineSteps ({ -20.0, -30.0 }), nullptr, 10.0 },
        { "Tech 3342: -20 then -15 dBFS", 40.0, sineSteps ({ -20.0, -15.0 }), nullptr, 5.0 },
        { "Tech 3342: -40 then -20 dBFS", 40.0, sineSteps ({ -40.0, -20.0 }), nullptr, 20.0 },
        { "Tech 3342: -50 -35 -20 -35 -50 dBFS", 100.0, sineSteps ({ -50.0, -35.0, -20.0, -35.0, -50.0 }), nullptr, 15.0 },
        { "constant sine", 20.0, sineSteps ({ -23.0 }), nullptr, 0.0 },
        { "noise steps", 36.0, {}, noiseSteps, none },
        { "bursts", 40.0, {}, bursts, none },
        { "music with breaks", 40.0, {}, music, none },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate) + " Hz");
            const auto signal = c.atRate == nullptr ? c.signal
                                                    : Signal ([&c, rate] (int ch, double t) { return c.atRate (ch, t, rate); });
            const auto m = loudnessRange (signal, c.seconds, rate);
            EXPECT_NEAR (m.ours, m.reference, 0.5);
            if (! std::isnan (c.published))
            {
                EXPECT_NEAR (m.ours, c.published, 0.1);
            }
        }
}

// Nothing to measure: silence, and audio shorter than one 3 s window.
TEST (LoudnessRange, NothingToMeasure)
{
    const auto silent = [] (int, double) { return 0.0f; };
    EXPECT_EQ (loudnessRange (silent, 10.0, 48000.0).ours, -100.0f);
    EXPECT_EQ (loudnessRange (sineSteps ({ -20.0 }), 2.9, 48000.0).ours, -100.0f);
}

} // namespace
