#include <gtest/gtest.h>

#include "PlainLoudnessMeter.h"
#include "TestRandom.h"
#include "TestSignals.h"
#include "dsp/BiquadCoeffs.h"
#include "dsp/LoudnessMeter.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <thread>
#include <vector>

using morv::LoudnessMeter;
namespace sig = morv::test::signals;

namespace
{

struct Readings
{
    float momentary, shortTerm, integrated, truePeak, truePeakMax;
    bool operator== (const Readings& o) const
    {
        return std::memcmp (this, &o, sizeof (Readings)) == 0;
    }
};

std::ostream& operator<< (std::ostream& os, const Readings& r)
{
    return os << std::setprecision (9) << "M " << r.momentary << ", S " << r.shortTerm << ", I " << r.integrated << ", TP " << r.truePeak
              << ", TPmax " << r.truePeakMax;
}

Readings read (const LoudnessMeter& m)
{
    return { m.momentary.load(), m.shortTerm.load(), m.integrated.load(), m.truePeak.load(), m.truePeakMax.load() };
}

Readings read (const morv::test::PlainLoudnessMeter& m)
{
    return { m.momentary, m.shortTerm, m.integrated, m.truePeak, m.truePeakMax };
}

constexpr Readings nothing { -100.0f, -100.0f, -100.0f, -100.0f, -100.0f };

juce::AudioBuffer<float> noise (int channels, int samples, uint32_t initial, float amplitude = 0.5f)
{
    morv::test::Random rng (initial);
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, amplitude * rng.bipolar());
    return b;
}

// Feeds whole hops and returns the readings after each one.
std::vector<Readings> feedHops (LoudnessMeter& m, const juce::AudioBuffer<float>& b)
{
    std::vector<Readings> out;
    for (int pos = 0; pos + m.hopSize <= b.getNumSamples(); pos += m.hopSize)
    {
        m.process (b, pos, m.hopSize);
        out.push_back (read (m));
    }
    return out;
}

// The running sums of both meters, bit for bit: the readings are floats and
// would hide a change in the order of the double arithmetic behind them.
testing::AssertionResult sameSums (const LoudnessMeter& a, const morv::test::PlainLoudnessMeter& b)
{
    const auto same = [] (const auto& x, const auto& y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
    double state[2][2][2];
    std::memcpy (state, a.filterState, sizeof (state));
    if (a.hopCount != b.hopCount || a.ringPos != b.ringPos || a.ringFill != b.ringFill)
        return testing::AssertionFailure() << "hop position differs";
    if (! same (a.hopEnergy, b.hopEnergy) || ! same (a.ring, b.ring))
        return testing::AssertionFailure() << "hop energies differ: " << std::setprecision (17) << a.hopEnergy << " vs " << b.hopEnergy;
    if (! same (state, b.state))
        return testing::AssertionFailure() << "filter states differ";
    if (! same (a.histCount, b.histCount) || ! same (a.histEnergy, b.histEnergy))
        return testing::AssertionFailure() << "histograms differ";
    if (! same (a.hopPeak, b.hopPeak))
        return testing::AssertionFailure() << "hop peaks differ: " << a.hopPeak << " vs " << b.hopPeak;
    return testing::AssertionSuccess();
}

morv::BiquadCoeffs asBiquad (const LoudnessMeter::Coeffs& c)
{
    morv::BiquadCoeffs b;
    b.b0 = c.b0; b.b1 = c.b1; b.b2 = c.b2; b.a1 = c.a1; b.a2 = c.a2;
    return b;
}

} // namespace

TEST (LoudnessMeter, KWeightingAt48kHzIsTheRecommendationsTable)
{
    LoudnessMeter m;
    m.prepare (48000.0, 2);
    // The table gives 14 decimals: equal to within half a unit of the last.
    EXPECT_NEAR (m.shelf.b0, 1.53512485958697, 5e-15);
    EXPECT_NEAR (m.shelf.b1, -2.69169618940638, 5e-15);
    EXPECT_NEAR (m.shelf.b2, 1.19839281085285, 5e-15);
    EXPECT_NEAR (m.shelf.a1, -1.69065929318241, 5e-15);
    EXPECT_NEAR (m.shelf.a2, 0.73248077421585, 5e-15);
    EXPECT_EQ (m.highPass.b0, 1.0);
    EXPECT_EQ (m.highPass.b1, -2.0);
    EXPECT_EQ (m.highPass.b2, 1.0);
    EXPECT_NEAR (m.highPass.a1, -1.99004745483398, 5e-15);
    EXPECT_NEAR (m.highPass.a2, 0.99007225036621, 5e-15);
}

TEST (LoudnessMeter, KWeightingHasTheSameCurveAtEveryRate)
{
    LoudnessMeter ref;
    ref.prepare (48000.0, 2);
    // Stage 2 keeps the recommendation's unnormalised numerator 1, -2, 1, so its
    // passband gain is its a0 (+0.043 dB at 48 kHz, less at higher rates); the
    // shape is compared with that gain taken out.
    const auto curve = [] (const LoudnessMeter& m, double f)
    {
        const auto hp = asBiquad (m.highPass);
        return asBiquad (m.shelf).magnitudeDb (f, m.sampleRate) + hp.magnitudeDb (f, m.sampleRate)
             - hp.magnitudeDb (0.5 * m.sampleRate, m.sampleRate);
    };
    for (double fs : { 44100.0, 88200.0, 96000.0, 192000.0 })
    {
        LoudnessMeter m;
        m.prepare (fs, 2);
        for (double f : { 20.0, 40.0, 100.0, 1000.0, 1682.0, 4000.0, 10000.0 })
            EXPECT_NEAR (curve (m, f), curve (ref, f), f > 5000.0 ? 0.05 : 0.01) << fs << " Hz rate, at " << f;
    }
    // About +0.69 dB at 1 kHz in all, which the -0.691 offset cancels; about +4 dB high up; a steep low cut.
    const double stage2Gain = asBiquad (ref.highPass).magnitudeDb (24000.0, 48000.0);
    EXPECT_NEAR (stage2Gain, 0.0433, 0.001);
    EXPECT_NEAR (curve (ref, 1000.0) + stage2Gain, 0.69, 0.02);
    EXPECT_NEAR (curve (ref, 10000.0), 4.0, 0.3);
    EXPECT_LT (curve (ref, 20.0), -10.0);
}

TEST (LoudnessMeter, PrepareSetsRateChannelsAndHop)
{
    struct Case { double fs; int channels, expectedChannels, expectedHop; };
    const Case cases[] {
        { 44100.0, 2, 2, 4410 }, { 48000.0, 1, 1, 4800 }, { 96000.0, 6, 2, 9600 }, { 22050.0, 0, 1, 2205 },
        { 8005.0, -1, 1, 801 },  { 5.0, 2, 2, 1 },        { 4.0, 2, 2, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        LoudnessMeter m;
        m.prepare (c.fs, c.channels);
        EXPECT_EQ (m.sampleRate, c.fs);
        EXPECT_EQ (m.numChannels, c.expectedChannels);
        EXPECT_EQ (m.hopSize, c.expectedHop);
    }

    // prepare clears everything but leaves the true-peak switch as the owner set it.
    LoudnessMeter m;
    m.prepare (48000.0, 2);
    m.truePeakEnabled = false;
    const auto loud = noise (2, 48000, 1);
    m.process (loud, 0, 48000);
    ASSERT_GT (m.integrated.load(), -100.0f);
    m.prepare (44100.0, 2);
    EXPECT_EQ (read (m), nothing);
    EXPECT_EQ (m.hopCount, 0);
    EXPECT_EQ (m.ringFill, 0);
    EXPECT_FALSE (m.truePeakEnabled);
}

TEST (LoudnessMeter, OneKilohertzAtMinus20dBFSReadsMinus20LufsAfter400ms)
{
    struct Case { double fs; int meterChannels, bufferChannels; };
    const Case cases[] { { 48000.0, 2, 2 }, { 48000.0, 1, 1 }, { 48000.0, 2, 1 }, { 48000.0, 1, 2 },
                         { 44100.0, 2, 2 }, { 96000.0, 1, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.fs) + ", meter " + std::to_string (c.meterChannels) + ", buffer "
                      + std::to_string (c.bufferChannels));
        LoudnessMeter m;
        m.prepare (c.fs, c.meterChannels);
        const auto hops = feedHops (m, sig::sine (c.fs, c.bufferChannels, 0.4, 1000.0, -20.0));
        ASSERT_EQ (hops.size(), 4u);
        EXPECT_NEAR (hops[3].momentary, -20.0f, 0.05f);
        EXPECT_NEAR (hops[3].integrated, -20.0f, 0.05f);
        EXPECT_NEAR (hops[3].shortTerm, -20.0f, 0.05f);
        EXPECT_NEAR (hops[3].truePeakMax, -20.0f, 0.05f);
    }
}

TEST (LoudnessMeter, TruePeakIsNeverBelowTheSamplePeak)
{
    // A lone full-scale sample: none of the interpolated points reproduces it
    // (the largest tap is about -0.24 dB), so only the sample itself gives 0 dBTP.
    // The same holds for a hard-clipped square with flat tops, mono and stereo.
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        LoudnessMeter m;
        m.prepare (48000.0, channels);
        juce::AudioBuffer<float> b (channels, 4800);
        b.clear();
        b.setSample (channels - 1, 1000, -1.0f);
        m.process (b, 0, 4800);
        EXPECT_FLOAT_EQ (m.truePeak.load(), 0.0f);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 4800; ++i)
                b.setSample (ch, i, (i / 7) % 2 == 0 ? 0.5f : -0.5f);
        m.process (b, 0, 4800);
        EXPECT_GE (m.truePeak.load(), 20.0f * std::log10 (0.5f));
    }
}

TEST (LoudnessMeter, TruePeakTapsAreUnitGainPhasesOfASymmetricKernel)
{
    LoudnessMeter m;
    m.prepare (44100.0, 2);
    // Phase 0 is the 12th newest sample itself; phase k and phase 8 - k are mirror
    // images (the points k / 8 after one sample and k / 8 before the next).
    constexpr int T = LoudnessMeter::tpTapsPerPhase;
    for (int j = 0; j < T; ++j)
        EXPECT_EQ (m.tpTaps[8 * j], j == T / 2 ? 1.0f : 0.0f) << j;
    for (int k = 1; k < 8; ++k)
    {
        double sum = 0.0;
        for (int j = 0; j < T; ++j)
        {
            sum += m.tpTaps[8 * j + k];
            EXPECT_NEAR (m.tpTaps[8 * j + k], m.tpTaps[8 * (T - 1 - j) + 8 - k], 2e-7f) << "phase " << k << ", tap " << j;
        }
        EXPECT_NEAR (sum, 1.0, 1e-6) << "phase " << k;
    }

    // DC passes every phase at unity: a constant reads its own level.
    juce::AudioBuffer<float> dc (1, 2 * 4410);
    juce::FloatVectorOperations::fill (dc.getWritePointer (0), 0.5f, 2 * 4410);
    m.process (dc, 0, 4410); // the step itself overshoots; the second hop is steady
    m.process (dc, 4410, 4410);
    EXPECT_NEAR (m.truePeak.load(), -6.0206f, 1e-4f);
}

TEST (LoudnessMeter, SilenceStaysAtMinus100)
{
    for (int channels : { 1, 2 })
    {
        LoudnessMeter m;
        m.prepare (48000.0, channels);
        juce::AudioBuffer<float> silence (channels, 48000 * 5);
        silence.clear();
        for (const auto& r : feedHops (m, silence))
            ASSERT_EQ (r, nothing);
        EXPECT_EQ (m.ringFill, 30);
    }
}

TEST (LoudnessMeter, FirstThreeHopsAfterAResetMeasureOnlyTheTruePeak)
{
    LoudnessMeter m;
    m.prepare (48000.0, 2);
    const auto loud = noise (2, 48000, 2);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        for (int hop = 0; hop < 5; ++hop)
        {
            m.process (loud, hop * 4800, 4800);
            const auto r = read (m);
            if (hop < 3)
            {
                EXPECT_EQ (r.momentary, -100.0f) << hop;
                EXPECT_EQ (r.integrated, -100.0f) << hop;
                EXPECT_EQ (r.shortTerm, -100.0f) << hop;
            }
            else
            {
                EXPECT_GT (r.momentary, -20.0f) << hop;
                EXPECT_GT (r.integrated, -20.0f) << hop;
                EXPECT_GT (r.shortTerm, -20.0f) << hop;
            }
            EXPECT_GT (r.truePeak, -7.0f) << hop;
        }
        m.requestReset();
    }
}

TEST (LoudnessMeter, ShortTermAveragesEverythingSinceTheResetUntilThreeSeconds)
{
    LoudnessMeter m;
    m.prepare (48000.0, 2);
    juce::AudioBuffer<float> b (2, 48000 * 5);
    b.clear();
    const auto tone = sig::sine (48000.0, 2, 1.0, 1000.0, -20.0);
    for (int ch = 0; ch < 2; ++ch)
        b.copyFrom (ch, 0, tone, ch, 0, 48000);
    const auto hops = feedHops (m, b);

    EXPECT_NEAR (hops[9].shortTerm, -20.0f, 0.05f);
    EXPECT_NEAR (hops[19].shortTerm, -20.0f + 10.0f * std::log10 (10.0f / 20.0f), 0.05f);
    EXPECT_NEAR (hops[29].shortTerm, -20.0f + 10.0f * std::log10 (10.0f / 30.0f), 0.05f);
    EXPECT_NEAR (hops[35].shortTerm, -20.0f + 10.0f * std::log10 (4.0f / 30.0f), 0.05f);
    EXPECT_EQ (hops[45].shortTerm, -100.0f); // the tone has left the 3 s window
    EXPECT_EQ (hops[15].momentary, -100.0f);
    // The histogram keeps the seven full blocks and the three that overlap the tone's end.
    EXPECT_NEAR (hops[45].integrated, -20.0f + 10.0f * std::log10 ((7.0f + 0.75f + 0.5f + 0.25f) / 10.0f), 0.05f);
}

TEST (LoudnessMeter, IntegratedAndMaximumTruePeakAccumulateUntilReset)
{
    LoudnessMeter m;
    m.prepare (48000.0, 2);
    // 5 s at -10 dBFS, then 5 s 20 dB lower: the relative gate drops the quiet part.
    const auto quiet = sig::steps (48000.0, 2, { -10.0, -30.0 }, 5.0);
    const auto hops = feedHops (m, quiet);
    const auto& last = hops.back();
    EXPECT_NEAR (last.momentary, -30.0f, 0.05f);
    EXPECT_NEAR (hops[49].integrated, -10.0f, 0.05f);
    EXPECT_NEAR (last.integrated, -10.0f, 0.2f); // with the quiet blocks it would read about -13
    EXPECT_NEAR (last.truePeak, -30.0f, 0.05f);
    EXPECT_NEAR (last.truePeakMax, -10.0f, 0.05f);

    // Within 10 LU the quieter blocks count.
    LoudnessMeter n;
    n.prepare (48000.0, 2);
    const auto close = feedHops (n, sig::steps (48000.0, 2, { -10.0, -16.0 }, 5.0));
    EXPECT_NEAR (close.back().integrated, -10.0 + 10.0 * std::log10 ((1.0 + std::pow (10.0, -0.6)) / 2.0), 0.1);

    m.requestReset();
    m.process (quiet, 0, 0);
    EXPECT_EQ (read (m), nothing);
}

TEST (LoudnessMeter, BufferWithFewerChannelsIsMeasuredOnItsOwnChannels)
{
    const auto stereo = noise (2, 48000, 3);
    juce::AudioBuffer<float> left (1, 48000), dual (2, 48000);
    left.copyFrom (0, 0, stereo, 0, 0, 48000);
    dual.copyFrom (0, 0, stereo, 0, 0, 48000);
    dual.copyFrom (1, 0, stereo, 0, 0, 48000);

    // One channel on a stereo meter reads as that channel on both sides.
    LoudnessMeter a, b;
    a.prepare (48000.0, 2);
    b.prepare (48000.0, 2);
    EXPECT_EQ (feedHops (a, left), feedHops (b, dual));

    // A mono meter ignores the second channel of a stereo buffer.
    LoudnessMeter c, d;
    c.prepare (48000.0, 1);
    d.prepare (48000.0, 1);
    EXPECT_EQ (feedHops (c, stereo), feedHops (d, left));

    // A buffer without channels lets time pass and adds nothing: the new hops
    // are silent, and the filter and true-peak memories stay as they were.
    LoudnessMeter e;
    e.prepare (48000.0, 2);
    feedHops (e, stereo);
    const auto history = e.tpHistory[0][e.tpPos];
    const double state = e.filterState[1][0][0];
    juce::AudioBuffer<float> none (0, 4800);
    for (int hop = 0; hop < 4; ++hop)
        e.process (none, 0, 4800);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ (e.ring[(e.ringPos - k + 30) % 30], 0.0) << k;
    EXPECT_NE (e.ring[(e.ringPos - 5 + 30) % 30], 0.0);
    EXPECT_EQ (e.momentary.load(), -100.0f);
    EXPECT_EQ (e.truePeak.load(), -100.0f);
    EXPECT_GT (e.truePeakMax.load(), -7.0f);
    EXPECT_GT (e.shortTerm.load(), -100.0f); // 10 of the last 14 hops still hold the noise
    EXPECT_EQ (e.tpHistory[0][e.tpPos], history);
    EXPECT_EQ (e.filterState[1][0][0], state);
}

namespace
{

// Drives the meter to the end of a hop whose gating block has exactly the mean
// square `block`, and returns the momentary loudness computed for it.
double finishHopWithBlock (LoudnessMeter& m, double block)
{
    m.prepare (48000.0, 2);
    m.ringFill = 3;
    m.ringPos = 3;
    m.hopSize = 1; // so that the hop's mean square is exactly its energy
    m.hopEnergy = 4.0 * block; // the other three slots are silent
    juce::AudioBuffer<float> zero (2, 1);
    zero.clear();
    m.process (zero, 0, 1);
    return m.momentary.load();
}

// The mean square whose loudness is computed as exactly `lufs`.
double meanSquareFor (double lufs)
{
    double b = std::pow (10.0, (lufs + 0.691) / 10.0);
    for (int step = 0; step < 100000; ++step)
    {
        const double m = 10.0 * std::log10 (b) - 0.691;
        if (m == lufs)
            return b;
        b = std::nextafter (b, m < lufs ? 1e9 : 0.0);
    }
    return -1.0;
}

int histogramTotal (const LoudnessMeter& m)
{
    int n = 0;
    for (auto c : m.histCount)
        n += (int) c;
    return n;
}

} // namespace

TEST (LoudnessMeter, AbsoluteGateIsStrictAndLoudBlocksFallIntoTheLastBin)
{
    LoudnessMeter m;

    const double atGate = meanSquareFor (-70.0);
    ASSERT_GT (atGate, 0.0);
    ASSERT_EQ (m.ringFill, 0);
    EXPECT_EQ (finishHopWithBlock (m, atGate), -70.0f);
    EXPECT_EQ (histogramTotal (m), 0);
    EXPECT_EQ (m.integrated.load(), -100.0f);

    finishHopWithBlock (m, std::nextafter (atGate * 1.0000001, 1.0));
    EXPECT_EQ (m.histCount[0], 1u);
    EXPECT_EQ (histogramTotal (m), 1);
    EXPECT_NEAR (m.integrated.load(), -70.0f, 1e-4f);

    struct Case { double lufs; int bin; };
    const Case cases[] { { 9.9, 799 }, { 12.0, 799 }, { 19.0, 799 }, { 9.85, 798 }, { -23.0, 470 }, { -69.95, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lufs);
        const double b = meanSquareFor (c.lufs);
        ASSERT_GT (b, 0.0);
        EXPECT_NEAR (finishHopWithBlock (m, b), c.lufs, 1e-5);
        EXPECT_EQ (m.histCount[c.bin], 1u);
        EXPECT_EQ (histogramTotal (m), 1);
        EXPECT_EQ (m.histEnergy[c.bin], b);
        EXPECT_NEAR (m.integrated.load(), c.lufs, 1e-5);
    }
}

TEST (LoudnessMeter, RelativeGateKeepsABinWhoseCentreEqualsTheGate)
{
    // Two gating blocks in the histogram: a loud one in bin 400 and a quiet one
    // at the centre of bin 300. The loud block's energy is chosen so that the
    // relative gate lands exactly on that centre; the comparison is "at least".
    const int quietBin = 300, loudBin = 400;
    const float centre = -70.0f + 0.1f * ((float) quietBin + 0.5f);
    const double quiet = std::pow (10.0, (centre + 0.691) / 10.0);
    double loud = std::pow (10.0, (centre + 10.0 + 0.691) / 10.0) * 2.0 - quiet;
    const auto gate = [&] { return (float) ((10.0 * std::log10 ((loud + quiet) / 2.0) - 0.691) - 10.0); };
    for (int step = 0; step < 1000000 && gate() != centre; ++step)
        loud = std::nextafter (loud, gate() < centre ? 1e9 : 0.0);
    ASSERT_EQ (gate(), centre);

    LoudnessMeter m;
    m.prepare (48000.0, 2);
    m.histCount[quietBin] = 1;
    m.histEnergy[quietBin] = quiet;
    m.histCount[loudBin] = 1;
    m.histEnergy[loudBin] = loud;
    m.ringFill = 10; // a silent ring: the new block stays out of the histogram
    juce::AudioBuffer<float> zero (2, m.hopSize);
    zero.clear();
    m.process (zero, 0, m.hopSize);
    EXPECT_EQ (m.momentary.load(), -100.0f);
    EXPECT_EQ (m.histCount[quietBin] + m.histCount[loudBin], 2u);
    EXPECT_FLOAT_EQ (m.integrated.load(), (float) (10.0 * std::log10 ((loud + quiet) / 2.0) - 0.691));

    // One step more energy in the loud block and the quiet one is gated out.
    m.histEnergy[loudBin] = loud * 1.00001;
    m.process (zero, 0, m.hopSize);
    EXPECT_FLOAT_EQ (m.integrated.load(), (float) (10.0 * std::log10 (loud * 1.00001) - 0.691));
}

TEST (LoudnessMeter, EmptyRangeOnlyPerformsAPendingReset)
{
    LoudnessMeter m;
    m.prepare (48000.0, 2);
    const auto b = noise (2, 20000, 4);
    m.process (b, 0, 20000); // ends in the middle of a hop

    const auto before = read (m);
    const int hopCount = m.hopCount, ringFill = m.ringFill;
    const double hopEnergy = m.hopEnergy, state = m.filterState[0][1][0];
    const float history = m.tpHistory[1][m.tpPos];
    for (int n : { 0, -1, -4800 })
    {
        m.process (b, 100, n);
        EXPECT_EQ (read (m), before);
        EXPECT_EQ (m.hopCount, hopCount);
        EXPECT_EQ (m.ringFill, ringFill);
        EXPECT_EQ (m.hopEnergy, hopEnergy);
        EXPECT_EQ (m.filterState[0][1][0], state);
        EXPECT_EQ (m.tpHistory[1][m.tpPos], history);
    }

    m.requestReset();
    EXPECT_EQ (read (m), before); // not performed by the requesting thread
    m.process (b, 0, 0);
    EXPECT_EQ (read (m), nothing);
    EXPECT_EQ (m.hopCount, 0);
    EXPECT_EQ (m.hopEnergy, 0.0);
    EXPECT_FALSE (m.resetRequested.load());
}

TEST (LoudnessMeter, ResetRequestedFromAnotherThreadIsPerformedAtTheNextProcess)
{
    const auto b = noise (2, 48000, 5);
    LoudnessMeter m, fresh;
    m.prepare (48000.0, 2);
    fresh.prepare (48000.0, 2);
    m.process (b, 0, 30000);
    const auto before = read (m);

    std::thread other ([&m] { m.requestReset(); });
    other.join();
    EXPECT_TRUE (m.resetRequested.load());
    EXPECT_EQ (read (m), before);

    // After the reset the meter measures from scratch, exactly like a fresh one.
    m.process (b, 30000, 18000);
    fresh.process (b, 30000, 18000);
    EXPECT_EQ (read (m), read (fresh));
    EXPECT_FALSE (m.resetRequested.load());
}

TEST (LoudnessMeter, BlockSizeDoesNotChangeTheReadings)
{
    struct Case { double fs; int channels; bool truePeak; };
    const Case cases[] { { 44100.0, 2, true }, { 44100.0, 1, true }, { 48000.0, 2, false }, { 96000.0, 2, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.fs) + ", channels " + std::to_string (c.channels));
        const auto b = sig::music (c.fs, c.channels, 3.5);
        LoudnessMeter blocks, single;
        morv::test::PlainLoudnessMeter plain;
        blocks.prepare (c.fs, c.channels);
        single.prepare (c.fs, c.channels);
        plain.prepare (c.fs, c.channels);
        blocks.truePeakEnabled = single.truePeakEnabled = plain.truePeakEnabled = c.truePeak;

        morv::test::Random rng ((uint32_t) c.fs + (uint32_t) c.channels);
        int pos = 0, compared = 0;
        while (pos < b.getNumSamples())
        {
            // From empty blocks up to several hops at once, so hops end anywhere inside a call.
            const int n = std::min (b.getNumSamples() - pos, rng.chance (0.1) ? 0 : 1 + rng.below (3 * blocks.hopSize));
            blocks.process (b, pos, n);
            for (int i = 0; i < n; ++i)
                single.process (b, pos + i, 1);
            plain.process (b, pos, n);
            pos += n;
            ASSERT_EQ (read (blocks), read (single)) << "at sample " << pos;
            ASSERT_TRUE (sameSums (blocks, plain)) << "at sample " << pos;
            ASSERT_TRUE (sameSums (single, plain)) << "at sample " << pos;
            ++compared;
        }
        EXPECT_GT (compared, 10);
        EXPECT_GT (blocks.integrated.load(), -30.0f);
        if (c.truePeak)
        {
            EXPECT_GT (blocks.truePeakMax.load(), -3.0f);
        }
    }
}

TEST (LoudnessMeter, EqualsThePlainSampleBySampleMeter)
{
    struct Case { double fs; int meterChannels; bool truePeak; int lanes = 16; };
    const Case cases[] { { 48000.0, 2, true }, { 48000.0, 1, true }, { 44100.0, 2, false }, { 96000.0, 2, true },
                         { 48000.0, 2, true, 8 }, { 96000.0, 2, true, 8 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.fs) + ", channels " + std::to_string (c.meterChannels) + ", lanes "
                      + std::to_string (c.lanes));
        LoudnessMeter m;
        morv::test::PlainLoudnessMeter plain;
        m.truePeakLanes = c.lanes;
        m.prepare (c.fs, c.meterChannels);
        plain.prepare (c.fs, c.meterChannels);
        m.truePeakEnabled = plain.truePeakEnabled = c.truePeak;

        for (int i = 0; i < 48; ++i)
            ASSERT_EQ (m.tpTaps[i], plain.tap (i)) << i;

        // Buffers of 0 to 3 channels in turn, random lengths, an occasional reset.
        const auto source = sig::music (c.fs, 2, 6.0);
        std::vector<juce::AudioBuffer<float>> layouts;
        for (int ch = 0; ch <= 3; ++ch)
        {
            layouts.emplace_back (ch, source.getNumSamples());
            for (int k = 0; k < ch; ++k)
                layouts.back().copyFrom (k, 0, source, k % 2, 0, source.getNumSamples());
        }
        morv::test::Random rng (99);
        int pos = 0;
        while (pos < source.getNumSamples())
        {
            const int n = std::min (source.getNumSamples() - pos, 1 + rng.below (2 * m.hopSize));
            const int layout = rng.chance (0.6) ? 2 : rng.below (4);
            if (rng.chance (0.03))
            {
                m.requestReset();
                plain.requestReset();
            }
            m.process (layouts[(size_t) layout], pos, n);
            plain.process (layouts[(size_t) layout], pos, n);
            pos += n;
            ASSERT_EQ (read (m), read (plain)) << "at sample " << pos << ", " << layout << " channels";
            ASSERT_TRUE (sameSums (m, plain)) << "at sample " << pos << ", " << layout << " channels";
        }
    }
}

TEST (LoudnessMeter, OneChannelBufferLeavesTheSecondChannelsTruePeakHistoryAsItWas)
{
    // An impulse is the newest sample of channel 1 when a one-channel buffer
    // arrives (its own hop reads the sample itself); when two channels resume it
    // moves on from where it was and passes the interpolator's centre taps in the
    // following hop.
    for (int monoSamples : { 1, 5, 8, 11, 30 })
    {
        SCOPED_TRACE (monoSamples);
        LoudnessMeter m;
        morv::test::PlainLoudnessMeter plain;
        m.prepare (48000.0, 2);
        plain.prepare (48000.0, 2);

        juce::AudioBuffer<float> stereo (2, 4800), mono (1, monoSamples);
        stereo.clear();
        mono.clear();
        stereo.setSample (1, 4799, 1.0f);
        m.process (stereo, 0, 4800);
        plain.process (stereo, 0, 4800);
        EXPECT_FLOAT_EQ (m.truePeak.load(), 0.0f);

        m.process (mono, 0, monoSamples);
        plain.process (mono, 0, monoSamples);
        stereo.clear();
        m.process (stereo, 0, 4800 - monoSamples);
        plain.process (stereo, 0, 4800 - monoSamples);
        EXPECT_FLOAT_EQ (m.truePeak.load(), 0.0f); // phase 0 passes the delayed impulse itself
        EXPECT_EQ (read (m), read (plain));
        EXPECT_TRUE (sameSums (m, plain));
    }
}

TEST (LoudnessMeter, TruePeakSwitchedOffLeavesThePeakReadingsEmpty)
{
    LoudnessMeter m;
    m.prepare (48000.0, 2);
    m.truePeakEnabled = false;
    const auto hops = feedHops (m, noise (2, 48000, 6));
    EXPECT_EQ (hops.back().truePeak, -100.0f);
    EXPECT_EQ (hops.back().truePeakMax, -100.0f);
    EXPECT_GT (hops.back().momentary, -20.0f);
    for (float h : m.tpHistory[0])
        EXPECT_EQ (h, 0.0f);
}

// The true peak may skip the points around samples that cannot raise the largest
// magnitude found so far: a run following the signs of the widest phase's taps
// makes a point the sum of |taps| times its samples, just over an earlier sample
// peak, so any skip that trusts a bound even slightly too small reads low.
TEST (LoudnessMeter, TruePeakFindsAPointJustOverTheSamplePeakOfItsHop)
{
    for (double fs : { 48000.0, 96000.0 })
        for (int lanes : { 16, 8 })
    {
        SCOPED_TRACE ("rate " + std::to_string (fs) + ", lanes " + std::to_string (lanes));
        LoudnessMeter m;
        morv::test::PlainLoudnessMeter plain;
        m.truePeakLanes = lanes;
        m.prepare (fs, 2);
        plain.prepare (fs, 2);

        constexpr int P = LoudnessMeter::tpPhases, T = LoudnessMeter::tpTapsPerPhase;
        int widest = 0;
        double widestSum = 0.0;
        for (int k = 0; k < P; ++k)
        {
            double sum = 0.0;
            for (int j = 0; j < T; ++j)
                sum += std::abs ((double) m.tpTaps[P * j + k]);
            if (sum > widestSum)
                widest = k, widestSum = sum;
        }
        ASSERT_GT (widestSum, 1.0);

        const float samplePeak = 0.5f;
        const float a = (float) (samplePeak / (0.9995 * widestSum));
        juce::AudioBuffer<float> b (2, m.hopSize);
        b.clear();
        b.setSample (0, 100, samplePeak);
        const int newest = m.hopSize / 2;
        for (int j = 0; j < T; ++j)
            b.setSample (1, newest - j, m.tpTaps[P * j + widest] < 0.0f ? -a : a);

        m.process (b, 0, b.getNumSamples());
        plain.process (b, 0, b.getNumSamples());
        EXPECT_EQ (m.truePeak.load(), plain.truePeak);
        EXPECT_GT (m.truePeak.load(), 20.0f * std::log10 (samplePeak) + 0.002f);
    }
}

// Chunks that hold an infinity or NaN take every tap, as the plain meter does
// (a zero tap times an infinity is NaN, which the peak passes over): the true
// peak of each hop is the plain meter's, bit for bit, around such samples too.
TEST (LoudnessMeter, TruePeakAroundInfinitiesAndNaNIsThePlainMetersReading)
{
    for (double fs : { 48000.0, 96000.0 })
        for (int lanes : { 16, 8 })
    {
        SCOPED_TRACE ("rate " + std::to_string (fs) + ", lanes " + std::to_string (lanes));
        constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        auto source = sig::music (fs, 2, 2.0);
        source.setSample (0, 1000, inf);
        source.setSample (1, 9000, nan);
        source.setSample (0, 20011, -inf);
        source.setSample (1, 20011, nan);
        // A quiet stretch with a spike between two NaN: every interval that sees
        // the spike has a NaN among its taps, some only among the outer ones.
        for (int i = 30000; i < 36000; ++i)
            for (int ch = 0; ch < 2; ++ch)
                source.setSample (ch, i, 0.0f);
        source.setSample (0, 33000, 0.9f);
        source.setSample (0, 33001, -0.9f);
        source.setSample (0, 32991, nan);
        source.setSample (0, 33010, nan);

        LoudnessMeter m;
        morv::test::PlainLoudnessMeter plain;
        m.truePeakLanes = lanes;
        m.prepare (fs, 2);
        plain.prepare (fs, 2);
        bool sawInfinity = false;
        for (int pos = 0; pos < source.getNumSamples(); pos += m.hopSize)
        {
            const int n = std::min (m.hopSize, source.getNumSamples() - pos);
            m.process (source, pos, n);
            plain.process (source, pos, n);
            const float a = m.truePeak.load(), b = plain.truePeak;
            EXPECT_EQ (0, std::memcmp (&a, &b, sizeof a)) << "hop at " << pos << ": " << a << " vs " << b;
            sawInfinity = sawInfinity || std::isinf (a);
        }
        EXPECT_TRUE (sawInfinity);
    }
}

// Two meters measured as a pair read what each reads alone, bit for bit: in step,
// out of step after one was reset, with true peak on one of them only, and with
// a channel missing (which measures them one after the other).
TEST (LoudnessMeter, APairMeasuresAsEachMeterAlone)
{
    const auto first = sig::music (48000.0, 2, 5.0);
    const auto second = noise (2, first.getNumSamples(), 7, 0.3f);
    LoudnessMeter a, b, aloneA, aloneB;
    for (auto* m : { &a, &b, &aloneA, &aloneB })
        m->prepare (48000.0, 2);
    a.truePeakEnabled = aloneA.truePeakEnabled = false;

    morv::test::Random rng (5);
    for (int pos = 0, round = 0; pos < first.getNumSamples(); ++round)
    {
        const int n = std::min (first.getNumSamples() - pos, 1 + rng.below (3000));
        if (round == 20)
        {
            b.requestReset();
            aloneB.requestReset();
        }
        const bool mono = round % 7 == 6;
        LoudnessMeter::processPair (a, first.getReadPointer (0, pos), first.getReadPointer (1, pos),
                                    b, second.getReadPointer (0, pos), mono ? nullptr : second.getReadPointer (1, pos), n);
        aloneA.process (first, pos, n);
        if (mono)
        {
            juce::AudioBuffer<float> one (1, n);
            one.copyFrom (0, 0, second, 0, pos, n);
            aloneB.process (one, 0, n);
        }
        else
            aloneB.process (second, pos, n);
        pos += n;
        ASSERT_EQ (read (a), read (aloneA)) << "at sample " << pos;
        ASSERT_EQ (read (b), read (aloneB)) << "at sample " << pos;
        ASSERT_EQ (a.numHopReadings, aloneA.numHopReadings);
        ASSERT_EQ (b.numHopReadings, aloneB.numHopReadings);
        for (int h = 0; h < a.numHopReadings; ++h)
            ASSERT_EQ (a.hopReadings[(size_t) h].end, aloneA.hopReadings[(size_t) h].end);
        for (int h = 0; h < b.numHopReadings; ++h)
            ASSERT_EQ (b.hopReadings[(size_t) h].end, aloneB.hopReadings[(size_t) h].end);
    }
    EXPECT_GT (read (b).integrated, -100.0f);
}
