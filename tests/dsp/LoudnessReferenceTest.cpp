// The loudness meter against libebur128, a reference implementation of
// BS.1770 / EBU R128, on tones, level steps, bursts, inter-sample peaks and
// synthesised music, at three rates, mono and stereo.

#include <gtest/gtest.h>

#include "TestSignals.h"
#include "dsp/LoudnessMeter.h"

#include <cmath>
#include <cstdio>
#include <ebur128.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sig = morv::test::signals;

namespace
{

struct Loudness
{
    double integrated = -100, maxMomentary = -100, maxShortTerm = -100, truePeakDb = -100;
    double lastHopTruePeakDb = -100; // ours only
};

// Readings after every 100 ms hop: the maximum momentary from 400 ms on and
// the maximum short-term from 3 s on. Before 3 s the two meters define
// short-term differently (ours averages what it has heard since the reset,
// libebur128 pads with silence), so only full windows are compared.
Loudness measureOurs (const juce::AudioBuffer<float>& b, double fs)
{
    morv::LoudnessMeter m;
    m.prepare (fs, b.getNumChannels());
    Loudness r;
    int hops = 0;
    for (int pos = 0; pos + m.hopSize <= b.getNumSamples(); pos += m.hopSize)
    {
        m.process (b, pos, m.hopSize);
        ++hops;
        if (hops >= 4)
            r.maxMomentary = std::max (r.maxMomentary, (double) m.momentary.load());
        if (hops >= 30)
            r.maxShortTerm = std::max (r.maxShortTerm, (double) m.shortTerm.load());
    }
    r.integrated = m.integrated.load();
    r.truePeakDb = m.truePeakMax.load();
    r.lastHopTruePeakDb = m.truePeak.load();
    return r;
}

Loudness measureReference (const juce::AudioBuffer<float>& b, double fs)
{
    const int channels = b.getNumChannels();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (
        ebur128_init ((unsigned) channels, (unsigned long) fs, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (channels == 1)
        ebur128_set_channel (st.get(), 0, EBUR128_DUAL_MONO); // our meter doubles mono energy

    const int hop = (int) std::lround (0.1 * fs);
    std::vector<float> frames ((size_t) (hop * channels));
    Loudness r;
    int hops = 0;
    for (int pos = 0; pos + hop <= b.getNumSamples(); pos += hop)
    {
        for (int i = 0; i < hop; ++i)
            for (int ch = 0; ch < channels; ++ch)
                frames[(size_t) (i * channels + ch)] = b.getSample (ch, pos + i);
        ebur128_add_frames_float (st.get(), frames.data(), (size_t) hop);
        ++hops;
        double v = 0.0;
        if (hops >= 4 && ebur128_loudness_momentary (st.get(), &v) == EBUR128_SUCCESS && std::isfinite (v))
            r.maxMomentary = std::max (r.maxMomentary, v);
        if (hops >= 30 && ebur128_loudness_shortterm (st.get(), &v) == EBUR128_SUCCESS && std::isfinite (v))
            r.maxShortTerm = std::max (r.maxShortTerm, v);
    }
    double v = 0.0;
    if (ebur128_loudness_global (st.get(), &v) == EBUR128_SUCCESS && std::isfinite (v))
        r.integrated = v;
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        ebur128_true_peak (st.get(), (unsigned) ch, &p);
        peak = std::max (peak, p);
    }
    r.truePeakDb = peak > 0.0 ? 20.0 * std::log10 (peak) : -100.0;
    return r;
}

using Generator = std::function<juce::AudioBuffer<float> (double fs, int channels)>;

struct Material
{
    std::string name, group;
    Generator make;
};

const std::vector<Material>& materials()
{
    static const std::vector<Material> m = []
    {
        std::vector<Material> v {
            { "Sine1kMinus20", "tones", [] (double fs, int ch) { return sig::sine (fs, ch, 8.0, 1000.0, -20.0, 0.0, 440.0); } },
            { "Sine100Minus6", "tones", [] (double fs, int ch) { return sig::sine (fs, ch, 6.0, 100.0, -6.0, 30.0, 60.0); } },
            { "Sine8kMinus12", "tones", [] (double fs, int ch) { return sig::sine (fs, ch, 6.0, 8000.0, -12.0, 10.0, 12500.0); } },
            { "Steps", "steps", [] (double fs, int ch) { return sig::steps (fs, ch, { -36, -20, -30, -10, -50, -26, -15, -75 }, 3.0); } },
            { "StepsGated", "steps", [] (double fs, int ch) { return sig::steps (fs, ch, { -20, -29.5, -20, -31, -80, -20 }, 4.0); } },
            { "Bursts", "bursts", [] (double fs, int ch) { return sig::bursts (fs, ch, 12.0, 2000.0, -12.0, 0.25, 1.0, -80.0); } },
            { "BurstsShort", "bursts", [] (double fs, int ch) { return sig::bursts (fs, ch, 10.0, 500.0, -6.0, 0.06, 0.7, -45.0); } },
            { "Music", "music", [] (double fs, int ch) { return sig::music (fs, ch, 32.0); } },
        };
        for (const auto& s : sig::interSampleSignals())
            v.push_back ({ s.name, "intersample", [s] (double fs, int ch) { return sig::interSample (fs, ch, 4.0, s); } });
        return v;
    }();
    return m;
}

struct Case
{
    size_t material;
    double fs;
    int channels;
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << materials()[c.material].name << " at " << c.fs << " Hz, " << (c.channels == 1 ? "mono" : "stereo");
}

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return materials()[info.param.material].name + "_" + std::to_string ((int) info.param.fs) + "_"
         + (info.param.channels == 1 ? "Mono" : "Stereo");
}

std::vector<Case> allCases()
{
    std::vector<Case> c;
    for (size_t m = 0; m < materials().size(); ++m)
        for (double fs : { 44100.0, 48000.0, 96000.0 })
            for (int ch : { 1, 2 })
                c.push_back ({ m, fs, ch });
    return c;
}

// Worst deviations (ours minus libebur128) per material group, rate and layout,
// printed after the suite.
struct Worst
{
    double integrated = 0, momentary = 0, shortTerm = 0, tpLow = 0, tpHigh = 0;
};
std::map<std::string, Worst>& worstTable()
{
    static std::map<std::string, Worst> w;
    return w;
}

double largerMagnitude (double a, double b) { return std::abs (b) > std::abs (a) ? b : a; }

class LoudnessAgainstLibebur128 : public testing::TestWithParam<Case>
{
public:
    static void TearDownTestSuite()
    {
        std::printf ("\nOurs minus libebur128, worst case per group (LU, LU, LU, dB):\n");
        std::printf ("%-34s %9s %9s %9s %17s\n", "group/rate/layout", "I", "M max", "S max", "TP min..max");
        for (const auto& [key, w] : worstTable())
            std::printf ("%-34s %+9.5f %+9.5f %+9.5f %+8.3f..%+7.3f\n", key.c_str(), w.integrated, w.momentary, w.shortTerm,
                         w.tpLow, w.tpHigh);
    }
};

// True-peak tolerance (ours minus libebur128). libebur128 oversamples 4x below
// 96 kHz and 2x at 96 kHz, and reports at least the sample peak; ours always
// takes four interpolated points per sample at offsets of 1/8, 3/8, 5/8 and
// 7/8 of a sample from a 12-tap windowed sinc, and never the sample itself.
constexpr double tpAllowedBelow = -0.4, tpAllowedAbove = 0.2;

} // namespace

TEST_P (LoudnessAgainstLibebur128, AgreesWithinTolerance)
{
    const auto& p = GetParam();
    const auto& material = materials()[p.material];
    const auto buffer = material.make (p.fs, p.channels);

    const Loudness ours = measureOurs (buffer, p.fs);
    const Loudness ref = measureReference (buffer, p.fs);

    ASSERT_GT (ref.integrated, -70.0);
    EXPECT_NEAR (ours.integrated, ref.integrated, 0.1);
    EXPECT_NEAR (ours.maxMomentary, ref.maxMomentary, 0.2);
    EXPECT_NEAR (ours.maxShortTerm, ref.maxShortTerm, 0.2);
    const double tp = ours.truePeakDb - ref.truePeakDb;
    EXPECT_GE (tp, tpAllowedBelow) << "ours " << ours.truePeakDb << " dBTP, libebur128 " << ref.truePeakDb;
    EXPECT_LE (tp, tpAllowedAbove) << "ours " << ours.truePeakDb << " dBTP, libebur128 " << ref.truePeakDb;

    auto& w = worstTable()[material.group + "/" + std::to_string ((int) p.fs) + "/" + (p.channels == 1 ? "mono" : "stereo")];
    w.integrated = largerMagnitude (w.integrated, ours.integrated - ref.integrated);
    w.momentary = largerMagnitude (w.momentary, ours.maxMomentary - ref.maxMomentary);
    w.shortTerm = largerMagnitude (w.shortTerm, ours.maxShortTerm - ref.maxShortTerm);
    w.tpLow = std::min (w.tpLow, tp);
    w.tpHigh = std::max (w.tpHigh, tp);
}

INSTANTIATE_TEST_SUITE_P (Materials, LoudnessAgainstLibebur128, testing::ValuesIn (allCases()), caseName);

// Inter-sample peaks against their known continuous level, in the steady
// state (the last hop; the onset of a tone overshoots). This is the accuracy of
// the meter's own interpolator, without libebur128's.
TEST (LoudnessTruePeak, InterSamplePeaksAgainstTheContinuousLevel)
{
    for (const auto& s : sig::interSampleSignals())
        for (double fs : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (std::string (s.name) + " at " + std::to_string ((int) fs));
            const auto ours = measureOurs (sig::interSample (fs, 2, 1.0, s), fs);
            EXPECT_LE (ours.lastHopTruePeakDb, s.levelDb + 0.2);
            EXPECT_GE (ours.lastHopTruePeakDb, s.levelDb - 0.4);
        }
}

// Tones across the band with abrupt onsets, against libebur128. Here the two
// interpolators part beyond the usual tolerance, and the bounds below are the
// measured ones on this grid, rounded out:
// - 44.1 and 48 kHz, tones above 0.3 fs: ours reads down to 0.58 dB lower
//   (and up to 0.24 dB higher on onsets). Its four points per sample sit up to
//   1/8 sample from the peak, a loss of 20 log10 cos(pi f / 4 fs), 0.54 dB at
//   20 kHz, and it never reports the sample itself, where libebur128 reports
//   at least the sample peak.
// - 96 kHz: ours reads up to 0.37 dB higher on the overshoot of a tone's
//   onset, which libebur128's 2x interpolation at this rate misses.
// Up to 0.3 fs at 44.1 and 48 kHz the usual +0.2 / -0.4 dB holds.
TEST (LoudnessTruePeak, TonesAcrossTheBandAgainstLibebur128)
{
    struct Region { double fs, fromHz, toHz, below, above; };
    const Region regions[] {
        { 44100.0, 1000.0, 0.3 * 44100.0, -0.4, 0.2 }, { 44100.0, 0.3 * 44100.0, 20000.0, -0.6, 0.25 },
        { 48000.0, 1000.0, 0.3 * 48000.0, -0.4, 0.2 }, { 48000.0, 0.3 * 48000.0, 20000.0, -0.6, 0.25 },
        { 96000.0, 1000.0, 20000.0, -0.4, 0.4 },
    };
    for (const auto& r : regions)
    {
        double low = 0.0, high = -100.0;
        for (double f = 1000.0; f <= 20000.0; f += 500.0)
        {
            if (f < r.fromHz || f > r.toHz)
                continue;
            for (double phase : { 0.0, 30.0, 60.0, 82.5 }) // 82.5: the tone starts with a step near its peak
            {
                const auto b = sig::sine (r.fs, 1, 0.5, f, -3.0, phase);
                const double d = measureOurs (b, r.fs).truePeakDb - measureReference (b, r.fs).truePeakDb;
                EXPECT_GE (d, r.below) << f << " Hz, phase " << phase << " at " << r.fs;
                EXPECT_LE (d, r.above) << f << " Hz, phase " << phase << " at " << r.fs;
                low = std::min (low, d);
                high = std::max (high, d);
            }
        }
        std::printf ("true peak, tones %5.0f..%5.0f Hz at %5.0f Hz: ours minus libebur128 %+.3f..%+.3f dB\n", r.fromHz, r.toHz,
                     r.fs, low, high);
    }
}

// The steady-state reading of a tone against its continuous level: never
// above it, and below it by at most the interpolator's grid loss
// 20 log10 cos(pi f / 4 fs) plus a little passband droop (measured 0.066 dB).
TEST (LoudnessTruePeak, SteadyToneReadsWithinTheInterpolatorsGridLoss)
{
    constexpr double pi = 3.14159265358979323846;
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (double f = 1000.0; f <= 20000.0; f += 500.0)
            for (double phase : { 0.0, 30.0, 60.0 })
            {
                const auto ours = measureOurs (sig::sine (fs, 2, 0.5, f, -3.0, phase), fs);
                const double error = ours.lastHopTruePeakDb + 3.0;
                const double gridLoss = 20.0 * std::log10 (std::cos (pi * f / (4.0 * fs)));
                EXPECT_LE (error, 0.005) << f << " Hz at " << fs;
                EXPECT_GE (error, gridLoss - 0.08) << f << " Hz at " << fs;
            }
}

