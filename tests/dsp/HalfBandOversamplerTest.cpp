// The oversampler against the framework's juce::dsp::Oversampling<float> with the
// same settings (half-band equiripple FIR, maximum quality off, integer latency):
// latency and every output sample must be bit-identical, for every factor, mono
// and stereo, with the AVX-512, AVX and SSE2 kernels, block sizes from 1 to the
// maximum in any order, something done to the upsampled signal in between, and
// after a reset.

#include "dsp/HalfBandOversampler.h"
#include "TestRandom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using Isa = morv::HalfBandOversampler::Isa;

struct Pair
{
    int maxBlock;
    morv::HalfBandOversampler ours;
    juce::dsp::Oversampling<float> framework;

    Pair (int channels, int stages, Isa isa, int maxBlockSize = 512)
        : maxBlock (maxBlockSize),
          ours (channels, stages),
          framework ((size_t) channels, (size_t) stages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true)
    {
        ours.isa = isa;
        ours.initProcessing (maxBlock);
        framework.initProcessing ((size_t) maxBlock);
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

// Runs both on one block of n samples of `a` (copied, so both see the same
// input); returns how many samples differed in any bit, up and down.
long blockDifferences (Pair& p, juce::AudioBuffer<float>& a, int channels, int n)
{
    long differing = 0;
    juce::AudioBuffer<float> b (channels, p.maxBlock);
    for (int ch = 0; ch < channels; ++ch)
        b.copyFrom (ch, 0, a, ch, 0, n);

    juce::dsp::AudioBlock<float> blockA (a.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
    juce::dsp::AudioBlock<float> blockB (b.getArrayOfWritePointers(), (size_t) channels, (size_t) n);

    auto upA = p.ours.processSamplesUp (blockA);
    auto upB = p.framework.processSamplesUp (blockB);
    EXPECT_EQ (upA.getNumSamples(), upB.getNumSamples());
    EXPECT_EQ (upA.getNumChannels(), upB.getNumChannels());
    for (size_t ch = 0; ch < upA.getNumChannels(); ++ch)
        for (size_t i = 0; i < upA.getNumSamples(); ++i)
            differing += std::memcmp (upA.getChannelPointer (ch) + i, upB.getChannelPointer (ch) + i, sizeof (float)) != 0;

    clip (upA);
    clip (upB);
    p.ours.processSamplesDown (blockA);
    p.framework.processSamplesDown (blockB);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            differing += std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0;
    return differing;
}

// Random blocks of random sizes, some loud enough to clip.
long differences (Pair& p, int channels, morv::test::Random& random, int numBlocks)
{
    long differing = 0;
    juce::AudioBuffer<float> a (channels, p.maxBlock);
    for (int k = 0; k < numBlocks; ++k)
    {
        const int sizes[] = { 1, 2, 3, 4, 5, 7, 64, 127, 333, p.maxBlock };
        const int n = sizes[random.below ((int) std::size (sizes))];
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                a.setSample (ch, i, random.bipolar() * (k % 3 == 0 ? 1.5f : 0.4f));
        differing += blockDifferences (p, a, channels, n);
    }
    return differing;
}

std::string isaName (Isa isa)
{
    switch (isa)
    {
        case Isa::avx512: return "avx512";
        case Isa::avx: return "avx";
        case Isa::sse2: break;
    }
    return "sse2";
}

class HalfBandOversampler : public ::testing::TestWithParam<std::tuple<Isa, int, int>>
{
protected:
    void SetUp() override
    {
        const auto isa = std::get<0> (GetParam());
        if (isa == Isa::avx512 && ! morv::HalfBandOversampler::avx512Available())
            GTEST_SKIP() << "this processor has no AVX-512F";
        if (isa == Isa::avx && ! morv::HalfBandOversampler::avxAvailable())
            GTEST_SKIP() << "this processor has no AVX";
    }
};

TEST_P (HalfBandOversampler, BitIdenticalToTheFrameworksOversampler)
{
    const auto [isa, channels, stages] = GetParam();
    Pair p (channels, stages, isa);
    EXPECT_EQ (p.ours.getLatencyInSamples(), p.framework.getLatencyInSamples());
    EXPECT_EQ (p.ours.getOversamplingFactor(), (int) p.framework.getOversamplingFactor());

    morv::test::Random random ((uint32_t) (channels * 10 + stages));
    EXPECT_EQ (differences (p, channels, random, 200), 0);

    // After a reset both start from silence again.
    p.ours.reset();
    p.framework.reset();
    EXPECT_EQ (differences (p, channels, random, 50), 0);
}

// Block sizes that leave every tail of the kernels something to do (each
// width's four-group loop, then its single group, the narrower widths after the
// wider, then one at a time, at every stage's rate), in
// both directions, with history carried across them. Blocks of the smallest
// denormals of either sign (whose products round to signed zeros) and of
// silence must come out bit for bit too.
TEST_P (HalfBandOversampler, BitIdenticalAcrossOddBlockSizes)
{
    const auto [isa, channels, stages] = GetParam();
    Pair p (channels, stages, isa, 1023);
    morv::test::Random random ((uint32_t) (channels * 100 + stages));
    juce::AudioBuffer<float> a (channels, p.maxBlock);

    const int sizes[] = { 1, 3, 7, 13, 512, 1023, 13, 7, 3, 1, 1023, 1, 512, 3 };
    enum class Content { noise, tiny, silence };
    const auto sample = [&random] (Content c)
    {
        if (c == Content::noise)
            return random.bipolar() * 1.2f;
        if (c == Content::tiny)
            return (random.chance (0.5) ? -1.0e-45f : 1.0e-45f) * (float) random.below (4);
        return 0.0f;
    };
    for (const auto content : { Content::noise, Content::tiny, Content::noise, Content::silence, Content::noise })
    {
        for (const int n : sizes)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    a.setSample (ch, i, sample (content));
            EXPECT_EQ (blockDifferences (p, a, channels, n), 0) << "block of " << n << " samples";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Factors, HalfBandOversampler,
                          ::testing::Combine (::testing::Values (Isa::avx512, Isa::avx, Isa::sse2), ::testing::Values (1, 2), ::testing::Values (1, 2, 3)),
                          [] (const auto& testInfo)
                          {
                              return isaName (std::get<0> (testInfo.param)) + "_" + std::to_string (std::get<1> (testInfo.param)) + "ch_"
                                   + std::to_string (1 << std::get<2> (testInfo.param)) + "x";
                          });
} // namespace
