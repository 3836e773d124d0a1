// The oversampler against the framework's juce::dsp::Oversampling<float> with the
// same settings (half-band equiripple FIR, maximum quality off, integer latency):
// latency and every output sample must be bit-identical, for every factor, mono
// and stereo, block sizes from 1 to the maximum in any order, something done to
// the upsampled signal in between, and after a reset.

#include "dsp/HalfBandOversampler.h"
#include "TestRandom.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
constexpr int maxBlock = 512;

struct Pair
{
    morv::HalfBandOversampler ours;
    juce::dsp::Oversampling<float> framework;

    Pair (int channels, int stages)
        : ours (channels, stages),
          framework ((size_t) channels, (size_t) stages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true)
    {
        ours.initProcessing (maxBlock);
        framework.initProcessing (maxBlock);
    }
};

// A hard clip on the upsampled signal, so that down-sampling sees what the
// upsampler did not make.
void clip (juce::dsp::AudioBlock<float> block)
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            block.setSample ((int) ch, (int) i, juce::jlimit (-0.5f, 0.5f, block.getSample ((int) ch, (int) i)));
}

// Runs both on the same blocks; returns how many samples differed in any bit.
long differences (Pair& p, int channels, morv::test::Random& random, int numBlocks)
{
    long differing = 0;
    juce::AudioBuffer<float> a (channels, maxBlock), b (channels, maxBlock);
    for (int k = 0; k < numBlocks; ++k)
    {
        const int sizes[] = { 1, 2, 3, 4, 5, 7, 64, 127, 333, maxBlock };
        const int n = sizes[random.below ((int) std::size (sizes))];
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                a.setSample (ch, i, random.bipolar() * (k % 3 == 0 ? 1.5f : 0.4f));
        for (int ch = 0; ch < channels; ++ch)
            b.copyFrom (ch, 0, a, ch, 0, n);

        juce::dsp::AudioBlock<float> blockA (a.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
        juce::dsp::AudioBlock<float> blockB (b.getArrayOfWritePointers(), (size_t) channels, (size_t) n);

        auto upA = p.ours.processSamplesUp (blockA);
        auto upB = p.framework.processSamplesUp (blockB);
        EXPECT_EQ (upA.getNumSamples(), upB.getNumSamples());
        EXPECT_EQ (upA.getNumChannels(), upB.getNumChannels());
        for (size_t ch = 0; ch < upA.getNumChannels(); ++ch)
            differing += std::memcmp (upA.getChannelPointer (ch), upB.getChannelPointer (ch), sizeof (float) * upA.getNumSamples()) != 0;

        clip (upA);
        clip (upB);
        p.ours.processSamplesDown (blockA);
        p.framework.processSamplesDown (blockB);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                differing += std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0;
    }
    return differing;
}

class HalfBandOversampler : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P (HalfBandOversampler, BitIdenticalToTheFrameworksOversampler)
{
    const auto [channels, stages] = GetParam();
    Pair p (channels, stages);
    EXPECT_EQ (p.ours.getLatencyInSamples(), p.framework.getLatencyInSamples());
    EXPECT_EQ (p.ours.getOversamplingFactor(), (int) p.framework.getOversamplingFactor());

    morv::test::Random random ((uint32_t) (channels * 10 + stages));
    EXPECT_EQ (differences (p, channels, random, 200), 0);

    // After a reset both start from silence again.
    p.ours.reset();
    p.framework.reset();
    EXPECT_EQ (differences (p, channels, random, 50), 0);
}

INSTANTIATE_TEST_SUITE_P (Factors, HalfBandOversampler,
                          ::testing::Combine (::testing::Values (1, 2), ::testing::Values (1, 2, 3)),
                          [] (const auto& testInfo)
                          {
                              return std::to_string (std::get<0> (testInfo.param)) + "ch_"
                                   + std::to_string (1 << std::get<1> (testInfo.param)) + "x";
                          });
} // namespace
