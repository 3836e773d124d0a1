// The output must not depend on how the host cuts the stream into blocks, nor
// on the maximum block size it prepares with: every program and feature is
// rendered at several block patterns and compared with blocks of 512.

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <random>

using testutil::set;

namespace
{
constexpr double fs = 44100.0;
constexpr int length = 66150; // 1.5 s: level match acts from 0.4 s on, on many meter hops

struct Case
{
    const char* name;
    int program; // -1: defaults
    std::vector<std::pair<const char*, float>> settings;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases()
{
    std::vector<Case> all;
    static const char* const programNames[] = { "p00", "p01", "p02", "p03", "p04", "p05", "p06", "p07",
                                                "p08", "p09", "p10", "p11", "p12", "p13", "p14" };
    // Every program, heard level-matched (the stage that followed the chunks).
    for (int p = 0; p < 15; ++p)
        all.push_back ({ programNames[p], p, { { "levelmatch", 1 } } });

    all.push_back ({ "match_only", -1, { { "levelmatch", 1 }, { "drive", 9 } } });
    all.push_back ({ "delta_match", 6, { { "delta", 1 }, { "levelmatch", 1 } } });
    all.push_back ({ "compare_match", 6, { { "compare", 1 }, { "levelmatch", 1 } } });
    all.push_back ({ "mix_40", 5, { { "mix", 40 }, { "levelmatch", 1 } } });
    for (const auto& [name, os] : { std::pair { "os_1x", 0 }, { "os_2x", 1 }, { "os_4x", 2 }, { "os_8x", 3 } })
        all.push_back ({ name, 8, { { "oversampling", (float) os }, { "levelmatch", 1 } } });
    all.push_back ({ "tpsafe_off", 10, { { "tpsafe", 0 } } });
    all.push_back ({ "eq", 3, { { "levelmatch", 1 }, { "p1_on", 1 }, { "p1_freq", 40 }, { "p2_gain", 4 },
                                { "p5_gain", -3 }, { "p5_q", 3 }, { "p8_on", 1 }, { "p8_freq", 15000 },
                                { "g4", 5 }, { "g15", -4 } } });
    return all;
}

// Renders the case with the host's maximum block size prepared and the blocks
// cut as nextSize() gives them. The settings are made before preparing, as a
// project is loaded: a change between blocks takes effect where the host puts
// the block boundary (and the ceiling and knee glide across the chunk).
juce::AudioBuffer<float> render (const Case& c, int preparedMaximum, const std::function<int()>& nextSize)
{
    auto p = testutil::makeProcessor (2, fs, preparedMaximum);
    if (c.program >= 0)
        p->setCurrentProgram (c.program);
    for (const auto& [id, value] : c.settings)
        set (*p, id, value);
    p->prepareToPlay (fs, preparedMaximum);

    juce::AudioBuffer<float> audio (2, length);
    testutil::fillMusic (audio, fs, 0, 1.2f);
    juce::MidiBuffer midi;
    for (int start = 0; start < length;)
    {
        const int n = std::min (nextSize(), length - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, n);
        p->processBlock (block, midi);
        start += n;
    }
    return audio;
}

class BlockSize : public ::testing::TestWithParam<Case> {};
} // namespace

TEST_P (BlockSize, OutputIsTheSameForEveryBlockPattern)
{
    const auto& c = GetParam();
    const auto expected = render (c, 512, [] { return 512; });

    std::mt19937 random (1234);
    struct Pattern
    {
        const char* name;
        int preparedMaximum;
        std::function<int()> nextSize;
    };
    const Pattern patterns[] = {
        { "blocks of 1", 512, [] { return 1; } },
        { "blocks of 17", 512, [] { return 17; } },
        { "blocks of 64", 512, [] { return 64; } },
        { "random blocks up to 512", 512, [&random] { return std::uniform_int_distribution<int> (1, 512) (random); } },
        { "blocks of 4096, prepared for 4096", 4096, [] { return 4096; } },
        { "blocks of 700, prepared for 100", 100, [] { return 700; } },
    };

    for (const auto& pattern : patterns)
    {
        const auto actual = render (c, pattern.preparedMaximum, pattern.nextSize);
        float worst = 0.0f;
        int worstAt = -1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                if (const float d = std::abs (actual.getSample (ch, i) - expected.getSample (ch, i)); d > worst)
                {
                    worst = d;
                    worstAt = i;
                }
        EXPECT_LE (worst, 1.0e-6f) << pattern.name << ": largest difference at sample " << worstAt;
    }
}

INSTANTIATE_TEST_SUITE_P (ProgramsAndFeatures, BlockSize, ::testing::ValuesIn (cases()),
                          [] (const auto& info) { return std::string (info.param.name); });
