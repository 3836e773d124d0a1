// TP SAFE: the true peak of the output holds the ceiling at every oversampled
// factor, without adding the aliasing that oversampling removed, with a latency
// that does not depend on the switch.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TruePeakReference.h"

#include <juce_dsp/juce_dsp.h>

using morv::ClipMath;
using testutil::set;

namespace
{
enum class Signal { highSine, square, noise, kicks, music };

const char* nameOf (Signal s)
{
    switch (s)
    {
        case Signal::highSine: return "sine at 0.45 fs";
        case Signal::square: return "square 1 kHz";
        case Signal::noise: return "noise";
        case Signal::kicks: return "kicks";
        case Signal::music: return "music";
    }
    return "?";
}

void fill (juce::AudioBuffer<float>& b, Signal s, double fs)
{
    const double pi = juce::MathConstants<double>::pi;
    juce::Random rng (7);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = i / fs;
            double v = 0.0;
            switch (s)
            {
                case Signal::highSine: v = 0.5 * std::sin (2.0 * pi * 0.45 * i + ch); break;
                case Signal::square: v = 0.5 * (std::fmod (t * 1000.0 + 0.1 * ch, 1.0) < 0.5 ? 1.0 : -1.0); break;
                case Signal::noise: v = 0.5 * (rng.nextFloat() * 2.0f - 1.0f); break;
                case Signal::kicks:
                {
                    const double beat = std::fmod (t, 0.25);
                    v = 0.7 * std::exp (-beat * 20.0) * std::sin (2.0 * pi * (45.0 + 150.0 * std::exp (-beat * 40.0)) * beat);
                    break;
                }
                case Signal::music: break;
            }
            b.setSample (ch, i, (float) v);
        }
    if (s == Signal::music)
        testutil::fillMusic (b, fs, 0, 0.5f);
}

// The processor at the given settings over the signal, in host blocks of 512.
juce::AudioBuffer<float> render (Signal s, double fs, int os, float drive, bool tpSafe, float ceiling = -1.0f, float seconds = 0.5f)
{
    auto p = testutil::makeProcessor (2, fs, 512);
    set (*p, ID::os, (float) os);
    set (*p, ID::drive, drive);
    set (*p, ID::ceiling, ceiling);
    set (*p, ID::tpSafe, tpSafe ? 1.0f : 0.0f);
    set (*p, ID::grade, 1);
    set (*p, "geq_on", 0);
    set (*p, "peq_on", 0);
    p->prepareToPlay (fs, 512);

    juce::AudioBuffer<float> b (2, (int) (seconds * fs));
    fill (b, s, fs);
    for (int start = 0; start < b.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, start, std::min (512, b.getNumSamples() - start));
        testutil::process (*p, view);
    }
    return b;
}

// Aliasing of a sine through the processor: everything but the fundamental
// (and DC), relative to it, in dBc, from a Blackman-Harris windowed FFT.
double aliasingDbc (const juce::AudioBuffer<float>& b, double fs, double freq)
{
    constexpr int order = 14, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);
    const int from = b.getNumSamples() - size;
    const double pi = juce::MathConstants<double>::pi;
    for (int i = 0; i < size; ++i)
    {
        const double x = (double) i / (size - 1);
        const double w = 0.35875 - 0.48829 * std::cos (2 * pi * x) + 0.14128 * std::cos (4 * pi * x) - 0.01168 * std::cos (6 * pi * x);
        data[(size_t) i] = (float) (b.getSample (0, from + i) * w);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    const int fundamental = (int) std::lround (freq / fs * size);
    double tone = 0.0, rest = 0.0;
    for (int k = 6; k < size / 2; ++k)
    {
        const double e = (double) data[(size_t) k] * data[(size_t) k];
        (std::abs (k - fundamental) <= 6 ? tone : rest) += e;
    }
    return 10.0 * std::log10 (rest / tone);
}
} // namespace

TEST (TruePeakSafety, OutputTruePeakHoldsTheCeiling)
{
    // libebur128 within 0.05 dB, a 16x estimate within 0.2 dB of the ceiling, for
    // every signal, rate and factor, driven 6 to 18 dB into the ceiling.
    const float ceiling = -1.0f;
    double worstEbu = -100.0, worst16 = -100.0;
    for (Signal s : { Signal::highSine, Signal::square, Signal::noise, Signal::kicks, Signal::music })
        for (double fs : { 44100.0, 48000.0, 96000.0 })
            for (int os : { 1, 2, 3 })
                for (float drive : { 6.0f, 12.0f, 18.0f })
                {
                    SCOPED_TRACE (std::string (nameOf (s)) + ", " + std::to_string ((int) fs) + " Hz, factor " + std::to_string (1 << os)
                                  + ", drive " + std::to_string ((int) drive));
                    const auto out = render (s, fs, os, drive, true, ceiling);
                    const double ebu = tpref::ebur128Db (out, fs), fine = tpref::oversampled16Db (out);
                    EXPECT_LE (ebu, ceiling + 0.05);
                    EXPECT_LE (fine, ceiling + 0.2);
                    EXPECT_GT (fine, ceiling - 1.0) << "the signal must really reach the ceiling";
                    worstEbu = std::max (worstEbu, ebu - ceiling);
                    worst16 = std::max (worst16, fine - ceiling);
                }
    std::cout << "largest overshoot: libebur128 " << worstEbu << " dB, 16x " << worst16 << " dB\n";
}

TEST (TruePeakSafety, WithoutItTheDownsampledClipOvershoots)
{
    // The fixture that shows the fault: the same hot material with the switch off
    // goes over the ceiling in true peak, so the test above is not vacuous.
    const auto out = render (Signal::square, 44100.0, 2, 12.0f, false);
    EXPECT_GT (tpref::ebur128Db (out, 44100.0), -1.0 + 0.3);
}

TEST (TruePeakSafety, KeepsTheAliasingOfEachFactor)
{
    // 12, 15 and 19 kHz at -6 dBFS, drive +9 dB, grade 1, 44.1 kHz: switching the
    // stage on costs at most 6 dB of aliasing at 2x, 4x and 8x.
    for (double freq : { 12000.0, 15000.0, 19000.0 })
        for (int os : { 1, 2, 3 })
        {
            SCOPED_TRACE (std::to_string ((int) freq) + " Hz, factor " + std::to_string (1 << os));
            double dbc[2] {};
            for (int on = 0; on < 2; ++on)
            {
                auto p = testutil::makeProcessor (2, 44100.0, 512);
                set (*p, ID::os, (float) os);
                set (*p, ID::drive, 9.0f);
                set (*p, ID::grade, 1);
                set (*p, ID::tpSafe, (float) on);
                p->prepareToPlay (44100.0, 512);
                juce::AudioBuffer<float> b (2, 44100);
                testutil::fillSine (b, 44100.0, freq, ClipMath::dbToGain (-6.0f));
                for (int start = 0; start < b.getNumSamples(); start += 512)
                {
                    juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, start, std::min (512, b.getNumSamples() - start));
                    testutil::process (*p, view);
                }
                dbc[on] = aliasingDbc (b, 44100.0, freq);
            }
            std::cout << freq << " Hz x" << (1 << os) << ": off " << dbc[0] << " dBc, on " << dbc[1] << " dBc\n";
            EXPECT_LE (dbc[1], dbc[0] + 6.0);
        }
}

TEST (TruePeakSafety, LatencyIsTheSameOnAndOffAndTheWetPathIsAligned)
{
    // For each factor the switch never moves the reported latency, and a small
    // click through the wet path (no clipping) peaks exactly that many samples
    // later, as the delayed dry signal does; so compare, mix and delta line up.
    for (int os = 0; os < 4; ++os)
    {
        int latency[2] {};
        for (int on = 0; on < 2; ++on)
        {
            SCOPED_TRACE ("factor " + std::to_string (1 << os) + (on ? ", on" : ", off"));
            auto p = testutil::makeProcessor (2, 48000.0, 256);
            set (*p, ID::os, (float) os);
            set (*p, ID::tpSafe, (float) on);
            juce::AudioBuffer<float> b (2, 4096);
            b.clear();
            testutil::process (*p, b);
            latency[on] = p->getLatencySamples();

            // Toggling the switch while running keeps the latency.
            set (*p, ID::tpSafe, (float) (1 - on));
            b.clear();
            testutil::process (*p, b);
            EXPECT_EQ (p->getLatencySamples(), latency[on]);
            set (*p, ID::tpSafe, (float) on);

            b.clear();
            b.setSample (0, 1000, 0.25f);
            b.setSample (1, 1000, 0.25f);
            testutil::process (*p, b);
            int where = 0;
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, where)))
                    where = i;
            EXPECT_EQ (where, 1000 + latency[on]);
        }
        EXPECT_EQ (latency[0], latency[1]);
    }
}

TEST (TruePeakSafety, OutputDoesNotDependOnTheHostBlocks)
{
    for (int os : { 1, 3 })
    {
        SCOPED_TRACE ("factor " + std::to_string (1 << os));
        std::vector<float> outputs[2];
        for (int pattern = 0; pattern < 2; ++pattern)
        {
            auto p = testutil::makeProcessor (2, 44100.0, 512);
            set (*p, ID::os, (float) os);
            set (*p, ID::drive, 15.0f);
            p->prepareToPlay (44100.0, 512);
            juce::AudioBuffer<float> all (2, 30000);
            testutil::fillMusic (all, 44100.0, 0);
            juce::Random rng (3);
            for (int start = 0; start < all.getNumSamples();)
            {
                const int n = std::min (all.getNumSamples() - start, pattern == 0 ? 512 : 1 + rng.nextInt (700));
                juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), 2, start, n);
                testutil::process (*p, view);
                start += n;
            }
            outputs[pattern].assign (all.getReadPointer (0), all.getReadPointer (0) + all.getNumSamples());
        }
        EXPECT_EQ (outputs[0], outputs[1]);
    }
}
