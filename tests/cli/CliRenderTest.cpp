// render: length, time alignment and sample values against an in-process
// processor, formats, settings order, value spellings, clamping and batches.

#include "CliTestSupport.h"

using namespace clitest;

namespace
{
struct RenderCase
{
    const char* oversampling;
    int channels;
    double rate;
};

std::ostream& operator<< (std::ostream& o, const RenderCase& c)
{
    return o << c.oversampling << "/" << c.channels << "ch/" << c.rate;
}

class CliRenderAlignment : public ::testing::TestWithParam<RenderCase>
{
protected:
    TempDir dir;

    int samples() const { return (int) (GetParam().rate * 0.4) + 123; } // not a whole number of blocks

    // A 32-bit float input file, so the test knows its exact samples.
    juce::AudioBuffer<float> writeInput (float peak)
    {
        auto in = musicSignal (GetParam().channels, samples(), GetParam().rate, peak);
        writeAudio (dir / "in.wav", in, GetParam().rate, 32);
        return in;
    }

    static int osIndex (const char* text) { return juce::StringArray { "1x", "2x", "4x", "8x" }.indexOf (text); }
};

// "compare" on: the output is the dry path, which must be the input exactly,
// with the oversampling latency removed, even while the clipper works hard.
TEST_P (CliRenderAlignment, CompareOnReturnsTheInputSampleForSample)
{
    const auto in = writeInput (0.9f);
    const auto r = runCli (dir.get(), { "render", "in.wav", "out.wav", "--float", "--set", "compare=on", "--set",
                                        std::string ("oversampling=") + GetParam().oversampling, "--set", "drive=18" });
    ASSERT_EQ (r.status, 0) << r.err;

    const auto out = readAudio (dir / "out.wav");
    EXPECT_EQ (out.buffer.getNumSamples(), in.getNumSamples());
    EXPECT_EQ (out.rate, GetParam().rate);
    EXPECT_EQ (maxDifference (out.buffer, in), 0.0f);
}

// Clipping: the output equals an in-process rendering of the same processor.
TEST_P (CliRenderAlignment, ClippedOutputMatchesTheProcessor)
{
    const auto in = writeInput (0.9f);
    const auto r = runCli (dir.get(), { "render", "in.wav", "out.wav", "--float", "--set", "drive=9", "--set",
                                        std::string ("oversampling=") + GetParam().oversampling });
    ASSERT_EQ (r.status, 0) << r.err;

    const auto expected = renderInProcess (in, GetParam().rate, [] (MorvClipAudioProcessor& p)
    {
        p.setParam (ID::drive, 9.0f);
        p.setParam (ID::os, (float) osIndex (GetParam().oversampling));
    });
    const auto out = readAudio (dir / "out.wav");
    EXPECT_LT (maxDifference (out.buffer, expected), 1.0e-6f);
    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.5f); // something was rendered
}

// A signal well below the knee passes almost unchanged: the output lines up
// with the input at lag 0, whatever the oversampling latency is.
TEST_P (CliRenderAlignment, CleanSignalIsTimeAlignedWithTheInput)
{
    const auto in = writeInput (0.1f);
    const auto r = runCli (dir.get(), { "render", "in.wav", "out.wav", "--float", "--set", "grade=1", "--set",
                                        std::string ("oversampling=") + GetParam().oversampling });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto out = readAudio (dir / "out.wav").buffer;
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());

    const int n = in.getNumSamples();
    int bestLag = 1000;
    double best = -1.0;
    for (int lag = -80; lag <= 80; ++lag)
    {
        double c = 0.0;
        for (int i = 100; i < n - 100; ++i)
            c += (double) in.getSample (0, i) * out.getSample (0, i + lag);
        if (c > best)
        {
            best = c;
            bestLag = lag;
        }
    }
    EXPECT_EQ (bestLag, 0);

    double err = 0.0, ref = 0.0;
    for (int i = 0; i < n; ++i)
    {
        err += std::pow (out.getSample (0, i) - in.getSample (0, i), 2.0);
        ref += std::pow (in.getSample (0, i), 2.0);
    }
    EXPECT_LT (err / ref, 1.0e-3); // within -30 dB of the input
}

INSTANTIATE_TEST_SUITE_P (Cases, CliRenderAlignment,
                          ::testing::Values (RenderCase { "1x", 2, 44100.0 }, RenderCase { "2x", 1, 22050.0 },
                                             RenderCase { "4x", 2, 48000.0 }, RenderCase { "8x", 2, 192000.0 },
                                             RenderCase { "8x", 1, 44100.0 }));

//==============================================================================
struct FormatCase
{
    const char* input;
    Format inFormat;
    int inBits; // 32 = float
    int channels;
    double rate;
    const char* output;
    bool floatOut;
};

std::ostream& operator<< (std::ostream& o, const FormatCase& c)
{
    return o << c.input << "/" << c.inBits << "/" << c.channels << "ch/" << c.rate << " -> " << c.output
             << (c.floatOut ? " float" : "");
}

class CliRenderFormats : public ::testing::TestWithParam<FormatCase>
{
protected:
    TempDir dir;
};

// Any input format comes out at its rate and channel count, as 24-bit PCM by
// default or 32-bit float with --float, in the type the extension names.
TEST_P (CliRenderFormats, KeepsRateChannelsLengthAndSamples)
{
    const auto& c = GetParam();
    auto in = musicSignal (c.channels, (int) (c.rate * 0.25), c.rate, 0.8f);
    writeAudio (dir / c.input, in, c.rate, c.inBits, c.inFormat);
    in = readAudio (dir / c.input).buffer; // what the file really holds

    std::vector<std::string> args { "render", c.input, c.output, "--set", "compare=on" };
    if (c.floatOut)
        args.push_back ("--float");
    const auto r = runCli (dir.get(), args);
    ASSERT_EQ (r.status, 0) << r.err;

    const auto out = readAudio (dir / c.output);
    EXPECT_EQ (out.rate, c.rate);
    EXPECT_EQ (out.buffer.getNumChannels(), c.channels);
    EXPECT_EQ (out.buffer.getNumSamples(), in.getNumSamples());
    EXPECT_EQ (out.bits, c.floatOut ? 32 : 24);
    EXPECT_EQ (out.isFloat, c.floatOut);

    const bool isAiff = juce::String (c.output).endsWithIgnoreCase (".aif") || juce::String (c.output).endsWithIgnoreCase (".aiff");
    juce::MemoryBlock head;
    (dir / c.output).loadFileAsData (head);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) head.getData(), 4), isAiff ? "FORM" : "RIFF");

    // Float input into a 24-bit file is rounded to the nearest step; PCM input stays exact.
    const auto expected = (c.inBits == 32 && ! c.floatOut) ? quantise24 (in) : in;
    EXPECT_EQ (maxDifference (out.buffer, expected), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, CliRenderFormats,
    ::testing::Values (FormatCase { "in.wav", Format::wav, 24, 2, 44100.0, "out.wav", false },
                       FormatCase { "in.wav", Format::wav, 16, 1, 22050.0, "out.wav", false },
                       FormatCase { "in.wav", Format::wav, 32, 2, 192000.0, "out.wav", true },
                       FormatCase { "in.wav", Format::wav, 32, 1, 48000.0, "out.wav", false },
                       FormatCase { "in.aif", Format::aiff, 24, 2, 44100.0, "out.aif", false },
                       FormatCase { "in.aiff", Format::aiff, 16, 1, 96000.0, "out.AIFF", false },
                       FormatCase { "in.aif", Format::aiff, 24, 2, 88200.0, "out.wav", true },
                       FormatCase { "in.wav", Format::wav, 24, 2, 48000.0, "out.aiff", false }));

//==============================================================================
class CliRenderSettings : public ::testing::Test
{
protected:
    TempDir dir;
    juce::AudioBuffer<float> in = musicSignal (2, 11025, 44100.0, 0.7f);

    void SetUp() override { writeAudio (dir / "in.wav", in, 44100.0, 32); }

    void expectRenderEquals (const std::vector<std::string>& extra, const std::function<void (MorvClipAudioProcessor&)>& setup)
    {
        std::vector<std::string> args { "render", "in.wav", "out.wav", "--float", "--overwrite" };
        args.insert (args.end(), extra.begin(), extra.end());
        const auto r = runCli (dir.get(), args);
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_LT (maxDifference (readAudio (dir / "out.wav").buffer, renderInProcess (in, 44100.0, setup)), 1.0e-6f);
    }
};

// --state first, then --preset, then each --set: the preset overrides the
// stored drive and oversampling, keeps the stored EQ, and --set overrides both.
TEST_F (CliRenderSettings, StateThenPresetThenSetsInOrder)
{
    const auto stateSetup = [] (MorvClipAudioProcessor& p)
    {
        p.setParam (ID::drive, 3.0f);
        p.setParam (ID::os, 3.0f);
        p.setParam (ID::peq (3, "_gain"), 6.0f);
        p.setParam (ID::output, -2.0f);
    };
    {
        MorvClipAudioProcessor p;
        stateSetup (p);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        ASSERT_TRUE ((dir / "saved.state").replaceWithData (state.getData(), state.getSize()));
    }

    expectRenderEquals ({ "--set", "drive=2", "--set", "mix=80", "--preset", "Hard Techno Destroy", "--state", "saved.state", "--set", "drive=1" },
                        [&] (MorvClipAudioProcessor& p)
                        {
                            stateSetup (p);
                            p.setCurrentProgram (6);
                            p.setParam (ID::drive, 2.0f);
                            p.setParam (ID::mix, 80.0f);
                            p.setParam (ID::drive, 1.0f);
                        });
}

// The state may also be given as the XML text inside the host's bytes.
TEST_F (CliRenderSettings, StateAsXmlText)
{
    MorvClipAudioProcessor p;
    p.setParam (ID::drive, 7.0f);
    ASSERT_TRUE ((dir / "saved.xml").replaceWithText (p.apvts.copyState().createXml()->toString()));
    expectRenderEquals ({ "--state", "saved.xml" }, [] (MorvClipAudioProcessor& q) { q.setParam (ID::drive, 7.0f); });
}

struct Spelling
{
    const char* assignment;
    const char* id;
    float value;
};

// Values in the spellings a user types: choice texts in any case or indices,
// switch words, numbers with units. Each is checked by its effect on the audio.
TEST_F (CliRenderSettings, ValueSpellings)
{
    const Spelling cases[] = {
        { "p3_type=high shelf", "p3_type", 2.0f }, // with p3_gain set below
        { "p3_type=NOTCH", "p3_type", 5.0f },
        { "p3_type=3", "p3_type", 3.0f },
        { "oversampling=8X", "oversampling", 3.0f },
        { "oversampling=0", "oversampling", 0.0f },
        { "delta=on", "delta", 1.0f },
        { "delta=TRUE", "delta", 1.0f },
        { "tpsafe=off", "tpsafe", 0.0f },
        { "tpsafe=0", "tpsafe", 0.0f },
        { "drive=+4.5dB", "drive", 4.5f },
        { "ceiling=-3 dBFS", "ceiling", -3.0f },
        { "knee=5%", "knee", 0.05f },
        { "knee=0.9", "knee", 0.9f },
        { "p3_freq=2.5kHz", "p3_freq", 2500.0f },
        { "mix=40 %", "mix", 40.0f },
        { "GRADE=5", "grade", 5.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.assignment);
        expectRenderEquals ({ "--set", "p3_gain=9", "--set", "drive=6", "--set", c.assignment },
                            [&] (MorvClipAudioProcessor& p)
                            {
                                p.setParam ("p3_gain", 9.0f);
                                p.setParam (ID::drive, 6.0f);
                                p.setParam (c.id, c.value);
                            });
    }
}

// A value outside the range is clamped with one warning naming the option; the run succeeds.
TEST_F (CliRenderSettings, OutOfRangeValueIsClampedWithAWarning)
{
    const auto r = runCli (dir.get(), { "render", "in.wav", "out.wav", "--float", "--set", "drive=40", "--set", "oversampling=9" });
    ASSERT_EQ (r.status, 0) << r.err;

    const auto lines = r.errLines();
    int warnings = 0;
    for (const auto& l : lines)
        if (l.find ("warning") != std::string::npos)
        {
            ++warnings;
            EXPECT_TRUE (l.find ("drive") != std::string::npos || l.find ("oversampling") != std::string::npos) << l;
        }
    EXPECT_EQ (warnings, 2) << r.err;

    const auto expected = renderInProcess (in, 44100.0, [] (MorvClipAudioProcessor& p)
    {
        p.setParam (ID::drive, 24.0f);
        p.setParam (ID::os, 3.0f);
    });
    EXPECT_LT (maxDifference (readAudio (dir / "out.wav").buffer, expected), 1.0e-6f);
}

// 24-bit PCM cannot hold what goes over full scale: the command says how many
// samples clipped and points to --float, which keeps them; nothing clips, no warning.
TEST_F (CliRenderSettings, ClippedTwentyFourBitOutputIsReported)
{
    struct Row { const char* output; bool floatOut; bool warns; };
    const Row rows[] { { "output=12", false, true }, { "output=12", true, false }, { "output=-12", false, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.output) + (row.floatOut ? " float" : " 24-bit"));
        std::vector<std::string> args { "render", "in.wav", "out.wav", "--overwrite", "--set", row.output };
        if (row.floatOut)
            args.push_back ("--float");
        const auto r = runCli (dir.get(), args);
        ASSERT_EQ (r.status, 0) << r.err;
        const bool warned = r.err.find ("full scale") != std::string::npos;
        EXPECT_EQ (warned, row.warns) << r.err;
        if (warned)
        {
            EXPECT_NE (r.err.find ("--float"), std::string::npos) << r.err;
            EXPECT_NE (r.err.find ("warning"), std::string::npos) << r.err;
        }
    }
}

// Several inputs with --out-dir: each output under its input's name and type.
TEST_F (CliRenderSettings, BatchWritesEachInputIntoTheFolder)
{
    const auto mono = musicSignal (1, 8000, 48000.0, 0.6f, 2);
    writeAudio (dir / "second.aif", mono, 48000.0, 24, Format::aiff);
    ASSERT_TRUE ((dir / "done").createDirectory());

    const auto r = runCli (dir.get(), { "render", "in.wav", "second.aif", "--out-dir", "done", "--preset", "4" });
    ASSERT_EQ (r.status, 0) << r.err;

    const auto first = readAudio (dir.get().getChildFile ("done/in.wav"));
    const auto second = readAudio (dir.get().getChildFile ("done/second.aif"));
    const auto preset4 = [] (MorvClipAudioProcessor& p) { p.setCurrentProgram (4); };

    EXPECT_LT (maxDifference (first.buffer, quantise24 (renderInProcess (in, 44100.0, preset4))), 1.0e-7f);
    EXPECT_EQ (second.rate, 48000.0);
    EXPECT_LT (maxDifference (second.buffer, quantise24 (renderInProcess (readAudio (dir / "second.aif").buffer, 48000.0, preset4))), 1.0e-7f);
    EXPECT_EQ ((std::vector<std::string> { "in.wav", "second.aif" }), TempDir::listingOf (dir.get().getChildFile ("done")));
}

} // namespace
