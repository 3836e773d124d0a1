/*
 * Tests MasterEQ by running it beside a plain reference chain on seeded noise and comparing the
 * outputs bit for bit. Pair sends each setting to both engines; a typical test then copies one
 * input into two buffers, processes one copy with each engine and compares them through
 * sameSamples. Both engines keep filter state between process calls, so a comparison holds only if
 * both have seen the same blocks in the same order. Some tests drive separate ReferenceEq objects
 * by hand to show which blocks a section's state has seen, and two of them force particular vector
 * widths through vectorBits.
 */
#include <gtest/gtest.h>

#include "TestRandom.h"
#include "dsp/MasterEQ.h"

#include <array>
#include <cmath>
#include <cstring>

using morv::BiquadCoeffs;
using morv::FilterType;
using morv::MasterEQ;
using Band = MasterEQ::PeqBand;

namespace
{

// Flat band index used by the reference: parametric bands come first, and graphic band i sits at
// numPeqBands + i.
constexpr int numBands = MasterEQ::numPeqBands + MasterEQ::numGeqBands;

// A plain rendering of the chain: per channel, parametric bands 1..8, then
// graphic bands 1..20, each a transposed direct form II section in double
// over the whole range, each band's output rounded to float.
class ReferenceEq
{
public:
    // The rate is fixed for the object's life and feeds each coefficient design. State starts at
    // zero and is never cleared, so a test that needs cleared state builds a new object.
    explicit ReferenceEq (double rate) : fs (rate) {}

    void setPeq (int i, const Band& b)
    {
        // The raw settings are kept beside the coefficients because filters() decides from type,
        // gain and the enabled flag whether the band runs. The band's state is left alone, so a
        // change in mid-signal swaps coefficients only.
        peq[(size_t) i] = b;
        coeffs[(size_t) i] = BiquadCoeffs::make (b.type, fs, b.freq, b.q, b.gain);
    }

    void setGeq (int i, float gainDb)
    {
        geq[(size_t) i] = gainDb;
        coeffs[(size_t) (MasterEQ::numPeqBands + i)]
            = BiquadCoeffs::make (FilterType::Bell, fs, MasterEQ::geqFrequencies()[(size_t) i], 2.87, gainDb);
    }

    void process (juce::AudioBuffer<float>& buffer, int start, int n, bool peqOn, bool geqOn)
    {
        // Channels from the third on are left as they are, and state has room for two channels.
        for (int ch = 0; ch < std::min (2, buffer.getNumChannels()); ++ch)
        {
            float* x = buffer.getWritePointer (ch, start);
            // Running one band over the whole range before the next gives the same values as
            // running the chain sample by sample, since a section needs only its own state and the
            // previous band's output.
            for (int band = 0; band < numBands; ++band)
            {
                const bool isPeq = band < MasterEQ::numPeqBands;
                // A skipped band touches neither the samples nor its state, so it later resumes
                // from where it stopped. The tests on switched-off sections rely on this.
                if ((isPeq && ! peqOn) || (! isPeq && ! geqOn) || ! filters (band))
                    continue;
                const auto& c = coeffs[(size_t) band];
                double& s1 = state[band][ch][0];
                double& s2 = state[band][ch][1];
                for (int i = 0; i < n; ++i)
                {
                    // The input is widened to double, and y is rounded to float only when it is
                    // stored in x. The state uses the unrounded y while the next band reads the
                    // rounded one; rounding at another point would break the bit-for-bit match.
                    const double in = x[i];
                    const double y = c.b0 * in + s1;
                    // s1 has to be updated before s2, because it needs the s2 left by the previous
                    // sample.
                    s1 = c.b1 * in - c.a1 * y + s2;
                    s2 = c.b2 * in - c.a2 * y;
                    x[i] = (float) y;
                }
            }
        }
    }

private:
    bool filters (int band) const
    {
        // The limit lies a little under 0.01 dB so that a stored 0.00999999 still filters while
        // 0.009 does not.
        if (band >= MasterEQ::numPeqBands)
            return std::abs (geq[(size_t) (band - MasterEQ::numPeqBands)]) >= 0.0095f;
        const auto& b = peq[(size_t) band];
        // Relies on the enum order: types up to HighShelf have a gain and may be skipped when
        // flat. Cuts and notch come after it and filter whatever their gain is.
        const bool gainType = b.type <= (int) FilterType::HighShelf;
        return b.enabled && ! (gainType && std::abs (b.gain) < 0.0095f);
    }

    double fs;
    std::array<Band, MasterEQ::numPeqBands> peq {};
    std::array<float, MasterEQ::numGeqBands> geq {};
    std::array<BiquadCoeffs, numBands> coeffs {};
    // Indexed as [band][channel][s1, s2].
    double state[numBands][2][2] {};
};

// Both EQs with the same settings.
struct Pair
{
    // prepare() has to run before any setter, since it replaces the stored settings with markers.
    // The reference needs no such step because its rate comes in through the constructor.
    explicit Pair (double fs) : ref (fs) { eq.prepare (fs); }

    void setPeq (int i, const Band& b) { eq.setPeqBand (i, b); ref.setPeq (i, b); }
    void setGeq (int i, float g) { eq.setGeqGain (i, g); ref.setGeq (i, g); }

    MasterEQ eq;
    ReferenceEq ref;
};

// The parameter defaults: bands 1 and 8 off, the others on at 0 dB, graphic flat.
const Band defaultBands[MasterEQ::numPeqBands] {
    { false, (int) FilterType::LowCut, 25.0f, 0.0f, 0.71f },   { true, (int) FilterType::LowShelf, 60.0f, 0.0f, 0.71f },
    { true, (int) FilterType::Bell, 120.0f, 0.0f, 0.71f },     { true, (int) FilterType::Bell, 300.0f, 0.0f, 0.71f },
    { true, (int) FilterType::Bell, 1000.0f, 0.0f, 0.71f },    { true, (int) FilterType::Bell, 3000.0f, 0.0f, 0.71f },
    { true, (int) FilterType::HighShelf, 10000.0f, 0.0f, 0.71f }, { false, (int) FilterType::HighCut, 20000.0f, 0.0f, 0.71f },
};

// Parametric bands 2 to 7 are enabled here but flat, so a test that applies the defaults and then
// changes one band hears that band alone.
void applyDefaults (Pair& p)
{
    for (int i = 0; i < MasterEQ::numPeqBands; ++i)
        p.setPeq (i, defaultBands[i]);
    for (int i = 0; i < MasterEQ::numGeqBands; ++i)
        p.setGeq (i, 0.0f);
}

// The same initial value gives the same samples, which makes failures repeatable. Channels are
// filled one after the other from a single generator, so channel 1 continues the sequence of
// channel 0 instead of repeating it.
juce::AudioBuffer<float> noise (int channels, int samples, uint32_t initial)
{
    morv::test::Random rng (initial);
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, 0.5f * rng.bipolar());
    return b;
}

// Compares bytes and not values, so 0.0 and -0.0 count as different. The length comes from a
// alone; b must be at least as long, and both must have channel ch.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int ch)
{
    return std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) == 0;
}

// Frequency and Q are drawn evenly on a logarithmic scale: a draw of 0.5 gives 20 * sqrt(1000),
// about 632 Hz, and a Q of 0.1 * sqrt(120), about 1.1. One gain in five is exactly 0 dB so that
// the skipping of flat bands is met too. The order of the draws matters, because each one moves
// the generator on for whatever follows.
Band randomBand (morv::test::Random& rng)
{
    Band b;
    b.enabled = rng.chance (0.8);
    b.type = rng.below (6);
    b.freq = (float) (20.0 * std::pow (1000.0, rng.uniform()));
    b.gain = rng.chance (0.2) ? 0.0f : (float) rng.uniform (-18.0, 18.0);
    b.q = (float) (0.1 * std::pow (120.0, rng.uniform()));
    return b;
}

} // namespace

TEST (MasterEQ, GraphicCentresAreHalfOctaveSteps)
{
    const auto& f = MasterEQ::geqFrequencies();
    ASSERT_EQ (f.size(), 20u);
    EXPECT_EQ (f.front(), 25.0f);
    EXPECT_EQ (f.back(), 18102.0f);
    // The tolerance leaves room for centres rounded to whole hertz: the last is 25 * 2^9.5 =
    // 18101.93, stored as 18102.
    for (size_t i = 0; i < f.size(); ++i)
        EXPECT_NEAR (f[i], 25.0 * std::pow (2.0, 0.5 * (double) i), 0.6) << i;
}

TEST (MasterEQ, DefaultsLeaveTheSignalBitIdentical)
{
    Pair p (48000.0);
    applyDefaults (p);
    // isTransparent and the processed output are checked separately, as the answer must agree with
    // what process() really does.
    EXPECT_TRUE (p.eq.isTransparent (true, true));

    const auto input = noise (2, 4096, 1);
    auto out = input;
    p.eq.process (out, 0, out.getNumSamples(), true, true);
    EXPECT_TRUE (sameSamples (out, input, 0));
    EXPECT_TRUE (sameSamples (out, input, 1));
}

TEST (MasterEQ, CutsAndNotchFilterAtZeroGain)
{
    struct Case { int band; FilterType type; float freq; };
    // Each case replaces one default band. The gain stays at 0 dB, which would make a bell or a
    // shelf drop out.
    const Case cases[] { { 0, FilterType::LowCut, 25.0f }, { 7, FilterType::HighCut, 8000.0f }, { 3, FilterType::Notch, 1000.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.type);
        Pair p (48000.0);
        applyDefaults (p);
        p.setPeq (c.band, { true, (int) c.type, c.freq, 0.0f, 0.71f });
        EXPECT_FALSE (p.eq.isTransparent (true, true));

        const auto input = noise (2, 2048, 2);
        auto out = input, expected = input;
        p.eq.process (out, 0, 2048, true, true);
        p.ref.process (expected, 0, 2048, true, true);
        // Guards against both engines skipping the band, in which case the comparisons with the
        // reference would pass without any filtering.
        EXPECT_FALSE (sameSamples (out, input, 0));
        EXPECT_TRUE (sameSamples (out, expected, 0));
        EXPECT_TRUE (sameSamples (out, expected, 1));
    }

    // The low cut on band 1 removes DC.
    Pair p (48000.0);
    applyDefaults (p);
    p.setPeq (0, { true, (int) FilterType::LowCut, 25.0f, 0.0f, 0.71f });
    juce::AudioBuffer<float> dc (2, 48000);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 0.5f, 48000);
    // One second at 48 kHz is far longer than the settling time of a 25 Hz cut, which is roughly 9
    // ms. The last sample is checked because the step at the start of the block passes through the
    // filter at first.
    p.eq.process (dc, 0, 48000, true, true);
    EXPECT_LT (std::abs (dc.getSample (0, 47999)), 1e-4f);
    EXPECT_LT (std::abs (dc.getSample (1, 47999)), 1e-4f);
}

TEST (MasterEQ, GainBandsBelowOneHundredthOfADecibelAreSkipped)
{
    struct Case { float gain; bool filters; };
    // A gain parameter's 0.01 dB step stores +0.01 as 0.00999999: that still filters.
    const juce::NormalisableRange<float> parameterRange (-12.0f, 12.0f, 0.01f);
    const float steppedUp = parameterRange.snapToLegalValue (0.01f), steppedDown = parameterRange.snapToLegalValue (-0.01f);
    // Stops the test if the parameter range no longer yields a value just below 0.01, since the
    // steppedUp case would then prove nothing.
    ASSERT_LT (steppedUp, 0.01f);
    const Case cases[] { { 0.005f, false }, { -0.005f, false }, { 0.009f, false }, { steppedUp, true }, { steppedDown, true },
                         { 0.01f, true }, { -0.01f, true }, { 0.02f, true } };
    for (const auto& c : cases)
    {
        const auto input = noise (2, 1024, 3);
        // Kind 0 sets a graphic band; kinds 1 to 3 set a parametric band whose type is kind - 1,
        // so kind 3 gives type 2, HighShelf.
        for (int kind = 0; kind < 4; ++kind)
        {
            SCOPED_TRACE ("gain " + std::to_string (c.gain) + ", kind " + std::to_string (kind));
            Pair p (48000.0);
            applyDefaults (p);
            if (kind == 0)
                p.setGeq (12, c.gain);
            else
                p.setPeq (4, { true, kind - 1, 1000.0f, c.gain, 0.71f }); // Bell, LowShelf, HighShelf

            EXPECT_EQ (p.eq.isTransparent (true, true), ! c.filters);
            auto out = input, expected = input;
            p.eq.process (out, 0, 1024, true, true);
            p.ref.process (expected, 0, 1024, true, true);
            // Checks both sides of the limit: a skipped band leaves each bit in place, and even
            // 0.01 dB of gain has to change at least one sample.
            EXPECT_EQ (sameSamples (out, input, 0), ! c.filters);
            EXPECT_TRUE (sameSamples (out, expected, 0));
            EXPECT_TRUE (sameSamples (out, expected, 1));
        }
    }
}

TEST (MasterEQ, SwitchedOffSectionsKeepTheirStateAndResume)
{
    const auto a = noise (2, 700, 4), b = noise (2, 500, 5), c = noise (2, 900, 6);

    Pair p (44100.0);
    applyDefaults (p);
    p.setPeq (2, { true, (int) FilterType::Bell, 150.0f, 6.0f, 2.0f });
    p.setGeq (5, -4.0f);

    // Parametric switch off for the middle block: only the graphic EQ runs.
    auto x = a;
    p.eq.process (x, 0, 700, true, true);
    auto y = b;
    p.eq.process (y, 0, 500, false, true);
    auto z = c;
    p.eq.process (z, 0, 900, true, true);

    // The parametric section sees a, then c; the graphic one a, b, c.
    ReferenceEq peqOnly (44100.0), geqOnly (44100.0);
    peqOnly.setPeq (2, { true, (int) FilterType::Bell, 150.0f, 6.0f, 2.0f });
    geqOnly.setGeq (5, -4.0f);
    auto ra = a, rb = b, rc = c;
    // Within a block the parametric section runs first and the graphic one gets its output, the
    // same order as in the full chain.
    peqOnly.process (ra, 0, 700, true, false);
    geqOnly.process (ra, 0, 700, false, true);
    geqOnly.process (rb, 0, 500, false, true);
    // peqOnly was not given rb, so its state here is still the one left by the first block.
    peqOnly.process (rc, 0, 900, true, false);
    geqOnly.process (rc, 0, 900, false, true);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_TRUE (sameSamples (x, ra, ch));
        EXPECT_TRUE (sameSamples (y, rb, ch));
        // The deciding check: z matches only if the parametric state stood still during the middle
        // block while the graphic state moved on.
        EXPECT_TRUE (sameSamples (z, rc, ch));
    }

    // A graphic band moved to 0 dB is skipped and resumes from its old state.
    Pair q (48000.0);
    applyDefaults (q);
    q.setGeq (9, 5.0f);
    // Processes a and then c without a gap, which is what band 9 should have seen once its flat
    // block is left out.
    ReferenceEq continuous (48000.0);
    continuous.setGeq (9, 5.0f);
    auto qa = a, qc = c, ca = a, cc = c;
    q.eq.process (qa, 0, 700, true, true);
    q.setGeq (9, 0.0f);
    auto qb = b;
    q.eq.process (qb, 0, 500, true, true);
    EXPECT_TRUE (sameSamples (qb, b, 0));
    // Going back to 5 dB has to restore the same coefficients without clearing the state.
    q.setGeq (9, 5.0f);
    q.eq.process (qc, 0, 900, true, true);
    continuous.process (ca, 0, 700, true, true);
    continuous.process (cc, 0, 900, true, true);
    EXPECT_TRUE (sameSamples (qc, cc, 0));
    EXPECT_TRUE (sameSamples (qc, cc, 1));

    // Without the kept state the resumed block would differ.
    ReferenceEq fresh (48000.0);
    fresh.setGeq (9, 5.0f);
    auto fc = c;
    fresh.process (fc, 0, 900, true, true);
    EXPECT_FALSE (sameSamples (qc, fc, 0));
}

TEST (MasterEQ, FiltersChannelsZeroAndOneOnly)
{
    for (int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE (channels);
        Pair p (48000.0);
        applyDefaults (p);
        p.setPeq (4, { true, (int) FilterType::Bell, 2000.0f, -8.0f, 1.0f });
        p.setGeq (3, 6.0f);

        const auto input = noise (channels, 1500, 7);
        auto out = input, expected = input;
        p.eq.process (out, 0, 1500, true, true);
        p.ref.process (expected, 0, 1500, true, true);
        for (int ch = 0; ch < channels; ++ch)
        {
            // Filtered channels must differ from the input, and a third channel must equal it bit
            // for bit.
            EXPECT_EQ (sameSamples (out, input, ch), ch >= 2) << ch;
            EXPECT_TRUE (sameSamples (out, expected, ch)) << ch;
        }
    }

    // Each channel has its own state: channel 0 does not depend on channel 1.
    Pair p (48000.0), mono (48000.0);
    p.setGeq (10, 9.0f);
    mono.setGeq (10, 9.0f);
    auto stereo = noise (2, 800, 8);
    juce::AudioBuffer<float> left (1, 800);
    // The mono buffer gets the samples of the stereo buffer's channel 0, so a difference after
    // processing could only come from channel 1.
    left.copyFrom (0, 0, stereo, 0, 0, 800);
    p.eq.process (stereo, 0, 800, true, true);
    mono.eq.process (left, 0, 800, true, true);
    EXPECT_EQ (std::memcmp (stereo.getReadPointer (0), left.getReadPointer (0), 800 * sizeof (float)), 0);
}

TEST (MasterEQ, ProcessesOnlyTheGivenRange)
{
    Pair p (48000.0);
    p.setPeq (0, { true, (int) FilterType::LowCut, 300.0f, 0.0f, 0.71f });
    const auto input = noise (2, 1000, 9);
    auto out = input, expected = input;
    // The second argument is the start and the third a length, so samples 200 to 699 are filtered.
    // The indices 199 and 700 checked below are the nearest neighbours outside.
    p.eq.process (out, 200, 500, true, true);
    p.ref.process (expected, 200, 500, true, true);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_TRUE (sameSamples (out, expected, ch));
        for (int i : { 0, 199, 700, 999 })
            EXPECT_EQ (out.getSample (ch, i), input.getSample (ch, i));
        // With zero state the first output is b0 * x, and b0 is not 1 for a low cut, so the very
        // first sample of the range already changes.
        EXPECT_NE (out.getSample (ch, 200), input.getSample (ch, 200));
    }

    // An empty range or a buffer without channels does nothing.
    auto same = input;
    p.eq.process (same, 0, 0, true, true);
    EXPECT_TRUE (sameSamples (same, input, 0));
    juce::AudioBuffer<float> none;
    p.eq.process (none, 0, 0, true, true);
}

TEST (MasterEQ, NewSampleRateRedesignsAllBandsAndClearsState)
{
    MasterEQ eq;
    eq.prepare (44100.0);
    // Keeps the settings so that exactly the same values can be applied again after the rate
    // change.
    std::array<Band, MasterEQ::numPeqBands> bands;
    std::array<float, MasterEQ::numGeqBands> gains;
    for (int i = 0; i < MasterEQ::numPeqBands; ++i)
        eq.setPeqBand (i, bands[(size_t) i] = { true, i % 6, 200.0f * (float) (i + 1), 3.0f, 0.9f });
    // Gains run from -2 to 2 dB in steps of 1, so i = 2, 7, 12 and 17 give flat bands.
    for (int i = 0; i < MasterEQ::numGeqBands; ++i)
        eq.setGeqGain (i, gains[(size_t) i] = (float) (i % 5) - 2.0f);
    // Fills the filter state with nonzero values; without this the later check for cleared state
    // could not fail.
    auto warm = noise (2, 3000, 11);
    eq.process (warm, 0, 3000, true, true);

    eq.prepare (96000.0);
    EXPECT_EQ (eq.getSampleRate(), 96000.0);
    for (int i = 0; i < MasterEQ::numPeqBands; ++i)
    {
        // prepare() leaves type 99 here and a gain of 999 in the graphic bands. Neither occurs
        // among the settings of this test, so applying the old settings again cannot look like an
        // unchanged value.
        const Band& marker = eq.getPeqBand (i);
        EXPECT_TRUE (marker.enabled);
        EXPECT_EQ (marker.type, 99);
        EXPECT_EQ (marker.freq, 0.0f);
        EXPECT_EQ (marker.q, 0.0f);
    }
    for (int i = 0; i < MasterEQ::numGeqBands; ++i)
        EXPECT_EQ (eq.getGeqGain (i), 999.0f);

    // The same settings applied again now design every band for the new rate.
    for (int i = 0; i < MasterEQ::numPeqBands; ++i)
    {
        eq.setPeqBand (i, bands[(size_t) i]);
        const auto& b = bands[(size_t) i];
        EXPECT_EQ (eq.getPeqCoeffs (i), BiquadCoeffs::make (b.type, 96000.0, b.freq, b.q, b.gain)) << i;
    }
    for (int i = 0; i < MasterEQ::numGeqBands; ++i)
    {
        eq.setGeqGain (i, gains[(size_t) i]);
        // Flat bands such as i = 2 are compared as well: their coefficients must be designed for
        // the new rate although process() skips them.
        EXPECT_EQ (eq.getGeqCoeffs (i), BiquadCoeffs::make (FilterType::Bell, 96000.0, MasterEQ::geqFrequencies()[(size_t) i],
                                                            2.87, gains[(size_t) i])) << i;
    }

    // And the state starts from zero, as in a fresh EQ.
    Pair fresh (96000.0);
    for (int i = 0; i < MasterEQ::numPeqBands; ++i)
        fresh.setPeq (i, bands[(size_t) i]);
    for (int i = 0; i < MasterEQ::numGeqBands; ++i)
        fresh.setGeq (i, gains[(size_t) i]);
    const auto input = noise (2, 2000, 12);
    auto out = input, expected = input;
    eq.process (out, 0, 2000, true, true);
    // Only the reference half of fresh is run, and it has never processed anything, so state left
    // over from the warm-up block would show as a difference.
    fresh.ref.process (expected, 0, 2000, true, true);
    EXPECT_TRUE (sameSamples (out, expected, 0));
    EXPECT_TRUE (sameSamples (out, expected, 1));
}

TEST (MasterEQ, MatchesThePlainChainForRandomSettingsBitForBit)
{
    // Each vector width on its own, then a width drawn anew for every block:
    // all paths keep their state in the same place, so they may take turns.
    constexpr int mixedWidths = 0;
    for (int bits : { 512, 256, 128, mixedWidths })
        for (double fs : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE ("fs " + std::to_string (fs) + ", vector bits " + std::to_string (bits));
            // Seeded by the rate alone, so the three fixed widths meet the same settings and block
            // lengths. The mixed run draws once more per block and therefore takes its own course.
            morv::test::Random rng ((uint32_t) fs);
            Pair p (fs);
            for (int i = 0; i < MasterEQ::numPeqBands; ++i)
                p.setPeq (i, randomBand (rng));
            for (int i = 0; i < MasterEQ::numGeqBands; ++i)
                p.setGeq (i, rng.chance (0.3) ? 0.0f : (float) rng.uniform (-12.0, 12.0));

            auto out = noise (2, 20000, (uint32_t) fs + 1);
            auto expected = out;
            int pos = 0;
            while (pos < out.getNumSamples())
            {
                // Settings move between blocks, as at host-block boundaries; filter state carries over.
                if (rng.chance (0.5))
                    p.setPeq (rng.below (MasterEQ::numPeqBands), randomBand (rng));
                if (rng.chance (0.5))
                    p.setGeq (rng.below (MasterEQ::numGeqBands), (float) rng.uniform (-12.0, 12.0));
                const bool peqOn = rng.chance (0.85), geqOn = rng.chance (0.85);
                // Blocks are 1 to 1200 samples long, and the last is cut so that it ends with the
                // buffer.
                const int n = std::min (1 + rng.below (1200), out.getNumSamples() - pos);
                // In the mixed run, 128 shifted by 0, 1 or 2 gives 128, 256 or 512.
                p.eq.vectorBits = bits != mixedWidths ? bits : 128 << rng.below (3);
                p.eq.process (out, pos, n, peqOn, geqOn);
                p.ref.process (expected, pos, n, peqOn, geqOn);
                pos += n;
            }
            EXPECT_TRUE (sameSamples (out, expected, 0));
            EXPECT_TRUE (sameSamples (out, expected, 1));
        }
}

// Every vector path with every number of sections, in blocks that start and
// end inside the skew of the groups (1, 2, 7), around 256 and around the internal
// 512-frame chunk, in stereo, in mono, and in stereo with mono blocks between
// (channel 1's state must then wait untouched).
TEST (MasterEQ, EveryVectorPathMatchesThePlainChainForAnySectionCountAndBlockSize)
{
    enum class Layout { stereo, mono, stereoWithMonoBlocks };
    for (int bits : { 512, 256, 128 })
        for (int sections = 1; sections <= numBands; ++sections)
            for (int block : { 1, 2, 7, 255, 256, 257, 511, 512, 513, 1000 })
                for (auto layout : { Layout::stereo, Layout::mono, Layout::stereoWithMonoBlocks })
                {
                    SCOPED_TRACE ("vector bits " + std::to_string (bits) + ", sections " + std::to_string (sections)
                                  + ", block " + std::to_string (block) + ", layout " + std::to_string ((int) layout));
                    // The seed leaves out the width and the layout, so a failure can be compared
                    // with the other widths on the same bands.
                    morv::test::Random rng ((uint32_t) (1000 * sections + block));

                    // A random choice of active bands, the others off or flat.
                    std::array<bool, numBands> active {};
                    // Draws until the wanted number of different bands is set. A repeated draw
                    // adds 0, which is why the flag is read before it is set. The loop ends only
                    // while sections is at most numBands.
                    for (int chosen = 0; chosen < sections;)
                    {
                        auto& a = active[(size_t) rng.below (numBands)];
                        chosen += a ? 0 : 1;
                        a = true;
                    }
                    Pair p (48000.0);
                    p.eq.vectorBits = bits;
                    for (int i = 0; i < MasterEQ::numPeqBands; ++i)
                    {
                        Band b = randomBand (rng);
                        b.enabled = active[(size_t) i];
                        // Replaces the random gain, which may be 0 dB, by one of at least 0.5 dB
                        // in size. An active parametric band is then never skipped, whatever its
                        // type.
                        b.gain = (rng.chance (0.5) ? -1.0f : 1.0f) * (float) rng.uniform (0.5, 18.0);
                        p.setPeq (i, b);
                    }
                    for (int i = 0; i < MasterEQ::numGeqBands; ++i)
                        p.setGeq (i, active[(size_t) (MasterEQ::numPeqBands + i)] ? (float) rng.uniform (-12.0, 12.0) : 0.0f);

                    const int channels = layout == Layout::mono ? 1 : 2;
                    // At least three blocks, and about 1100 samples when blocks are short: block 7
                    // gives 157 * 7 = 1099, block 512 gives 3 * 512 = 1536. The mono layout
                    // between stereo blocks needs a third block to show that channel 1 resumes.
                    const int length = block * std::max (3, 1100 / block);
                    auto out = noise (channels, length, (uint32_t) (sections + block));
                    auto expected = out;
                    for (int pos = 0, k = 0; pos < length; pos += block, ++k)
                    {
                        // Blocks 1, 4, 7 and so on are mono. Channel 1 keeps its raw noise there
                        // in both buffers, so the comparison at the end still holds.
                        const int blockChannels = layout == Layout::stereoWithMonoBlocks && k % 3 == 1 ? 1 : channels;
                        // These buffers refer to the samples of out and expected without copying,
                        // so processing from 0 writes directly at pos.
                        juce::AudioBuffer<float> o (out.getArrayOfWritePointers(), blockChannels, pos, block);
                        juce::AudioBuffer<float> e (expected.getArrayOfWritePointers(), blockChannels, pos, block);
                        p.eq.process (o, 0, block, true, true);
                        p.ref.process (e, 0, block, true, true);
                    }
                    for (int ch = 0; ch < channels; ++ch)
                        EXPECT_TRUE (sameSamples (out, expected, ch)) << "channel " << ch;
                }
}

TEST (MasterEQ, CoefficientChangesKeepTheFilterState)
{
    const auto a = noise (2, 1000, 13), b = noise (2, 1000, 14);
    Pair p (48000.0);
    p.setPeq (1, { true, (int) FilterType::LowShelf, 100.0f, 6.0f, 0.71f });
    auto x = a, y = b;
    p.eq.process (x, 0, 1000, true, true);
    // Only the gain changes between the two blocks, which makes the second block depend on both
    // the new coefficients and the old state.
    p.setPeq (1, { true, (int) FilterType::LowShelf, 100.0f, 3.0f, 0.71f });
    p.eq.process (y, 0, 1000, true, true);

    // Continued state: equal to the reference that only swaps coefficients.
    auto ra = a, rb = b;
    ReferenceEq kept (48000.0);
    kept.setPeq (1, { true, (int) FilterType::LowShelf, 100.0f, 6.0f, 0.71f });
    kept.process (ra, 0, 1000, true, true);
    kept.setPeq (1, { true, (int) FilterType::LowShelf, 100.0f, 3.0f, 0.71f });
    kept.process (rb, 0, 1000, true, true);
    EXPECT_TRUE (sameSamples (y, rb, 0));
    EXPECT_TRUE (sameSamples (y, rb, 1));

    // Cleared state would differ.
    auto cb = b;
    ReferenceEq cleared (48000.0);
    cleared.setPeq (1, { true, (int) FilterType::LowShelf, 100.0f, 3.0f, 0.71f });
    cleared.process (cb, 0, 1000, true, true);
    EXPECT_FALSE (sameSamples (y, cb, 0));

    // Setting unchanged values keeps the coefficients as they are.
    const auto before = p.eq.getPeqCoeffs (1);
    p.setPeq (1, { true, (int) FilterType::LowShelf, 100.0f, 3.0f, 0.71f });
    EXPECT_EQ (p.eq.getPeqCoeffs (1), before);
}
