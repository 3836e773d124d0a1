// Counts heap allocations made while the processor runs. This program replaces
// the global allocation functions, so it is its own test executable.

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "TestSupport.h"

using testutil::allocationsDuring;
using testutil::set;

namespace
{
// Processes one host block with allocation counting switched on, through the
// host's bypass when asked.
long countedProcess (MorvClipAudioProcessor& p, juce::AudioBuffer<float>& b, bool bypassed = false)
{
    juce::MidiBuffer midi;
    return allocationsDuring ([&] { bypassed ? p.processBlockBypassed (b, midi) : p.processBlock (b, midi); });
}
} // namespace

TEST (Allocation, CounterWorks)
{
    std::vector<int>* v = nullptr;
    EXPECT_GE (allocationsDuring ([&] { v = new std::vector<int> (100); }), 2);
    delete v;
}

TEST (Allocation, NoneWhileProcessing)
{
    // Every switch and mode, factor changes, EQ redesigns, ramps, level match,
    // AUTO MASTER listening and refining, meter resets, host bypass switched on
    // and off (with its fades), and block sizes from 0 to far above the prepared
    // maximum, mono and stereo.
    const std::vector<std::pair<juce::String, std::vector<float>>> sweeps = {
        { ID::os, { 0, 1, 2, 3, 1, 0 } },  { ID::delta, { 1, 0 } },        { ID::compare, { 1, 0 } },
        { ID::match, { 1, 0, 1 } },        { ID::tpSafe, { 0, 1 } },       { ID::peqOn, { 0, 1 } },
        { ID::geqOn, { 0, 1 } },           { ID::drive, { 24, -12, 6 } },  { ID::ceiling, { -12, 0, -1 } },
        { ID::knee, { 0, 1, 0.3f } },      { ID::grade, { 1, 5, 3 } },     { ID::mix, { 0, 50, 100 } },
        { ID::output, { -24, 12, 0 } },    { "p1_on", { 1 } },             { "p3_gain", { 12, -12 } },
        { "p4_type", { 5, 3, 4, 0 } },     { "p8_on", { 1 } },             { "p6_q", { 12, 0.1f } },
        { "g1", { 12 } },                  { "g10", { -12 } },             { "g20", { 6 } },
    };
    const int blockSizes[] = { 0, 1, 17, 64, 511, 512, 513, 2048, 4096, 9000, 20000 };

    for (int channels : { 2, 1 })
    {
        auto p = testutil::makeProcessor (channels, 48000, 512);
        p->startAutoMaster();
        long long offset = 0;
        int k = 0;
        for (const auto& [id, values] : sweeps)
            for (float v : values)
            {
                set (*p, id, v);
                if (k % 7 == 3)
                    p->outputMeter.requestReset();
                if (k % 11 == 5)
                    p->amResetRequested = true;
                if (k == 20)
                    p->amState = (int) AutoMasterState::refining;
                const int n = blockSizes[(size_t) k++ % std::size (blockSizes)];
                juce::AudioBuffer<float> b (channels, std::max (n, 1));
                b.setSize (channels, n, false, false, true);
                testutil::fillMusic (b, 48000, offset, 1.2f);
                offset += n;
                const bool bypassed = k % 5 >= 3;
                EXPECT_EQ (countedProcess (*p, b, bypassed), 0)
                    << id << " = " << v << ", block " << n << ", channels " << channels << (bypassed ? ", bypassed" : "");
            }
    }
}

TEST (Allocation, NoneAfterPreparingAgain)
{
    auto p = testutil::makeProcessor (2, 44100, 256);
    for (double fs : { 96000.0, 22050.0, 192000.0 })
        for (int block : { 32, 1024, 8192 })
        {
            p->prepareToPlay (fs, block);
            for (int os = 0; os < 4; ++os)
            {
                set (*p, ID::os, (float) os);
                juce::AudioBuffer<float> b (2, block * 3 + 7);
                testutil::fillMusic (b, fs, 0);
                EXPECT_EQ (countedProcess (*p, b), 0) << fs << " Hz, block " << block << ", slot " << os;
            }
        }
}
