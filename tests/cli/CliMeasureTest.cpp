// measure: readings against known signals and against libebur128, JSON shape,
// null for silence.

#include "CliTestSupport.h"

#include <limits>

using namespace clitest;

namespace
{
class CliMeasure : public ::testing::Test
{
protected:
    TempDir dir;

    juce::var measureJson (const std::vector<std::string>& files)
    {
        std::vector<std::string> args { "measure", "--json" };
        args.insert (args.end(), files.begin(), files.end());
        const auto r = runCli (dir.get(), args);
        EXPECT_EQ (r.status, 0) << r.err;
        return parseJson (r.out);
    }
};

const char* const keys[] = { "file", "sampleRate", "channels", "seconds", "integrated", "momentaryMax",
                             "shortTermMax", "truePeakMax", "samplePeak", "loudnessRange", "peakToLoudness" };

// A 1 kHz sine at -20 dBFS reads -20 LUFS (the K-weighting and the -0.691
// offset cancel at 1 kHz) on a stereo and on a mono file, peaks -20 dB.
TEST_F (CliMeasure, SineAtMinus20ReadsMinus20)
{
    const float amplitude = 0.1f;
    writeAudio (dir / "stereo.wav", sine (2, 5 * 48000, 48000.0, 1000.0, amplitude), 48000.0, 32);
    writeAudio (dir / "mono.aif", sine (1, 5 * 44100, 44100.0, 1000.0, amplitude), 44100.0, 24, Format::aiff);

    const auto all = measureJson ({ "stereo.wav", "mono.aif" });
    ASSERT_TRUE (all.isArray());
    ASSERT_EQ (all.size(), 2);

    for (int i = 0; i < 2; ++i)
    {
        const auto& m = all[i];
        SCOPED_TRACE (m["file"].toString());
        for (const char* key : { "integrated", "momentaryMax", "shortTermMax" })
            EXPECT_NEAR ((double) m[key], -20.0, 0.1) << key;
        EXPECT_NEAR ((double) m["truePeakMax"], -20.0, 0.1);
        EXPECT_NEAR ((double) m["samplePeak"], -20.0, 0.01);
        EXPECT_NEAR ((double) m["loudnessRange"], 0.0, 0.05); // a steady level has no range
        EXPECT_NEAR ((double) m["peakToLoudness"], 0.0, 0.1);
        EXPECT_DOUBLE_EQ ((double) m["seconds"], 5.0);
    }
    EXPECT_EQ (all[0]["file"].toString(), "stereo.wav");
    EXPECT_EQ ((int) all[0]["channels"], 2);
    EXPECT_EQ ((double) all[0]["sampleRate"], 48000.0);
    EXPECT_EQ (all[1]["file"].toString(), "mono.aif");
    EXPECT_EQ ((int) all[1]["channels"], 1);
}

// Material with dynamics and transients, compared with the reference meter.
TEST_F (CliMeasure, AgreesWithLibebur128)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto in = musicSignal (channels, 7 * 44100 + 777, 44100.0, 0.9f, 3);
        for (int i = 3 * 44100; i < 4 * 44100; ++i) // a quiet second for the gate
            for (int ch = 0; ch < channels; ++ch)
                in.setSample (ch, i, in.getSample (ch, i) * 0.05f);
        writeAudio (dir / "in.wav", in, 44100.0, 32);

        const auto m = measureJson ({ "in.wav" });
        const auto ref = referenceLoudness (in, 44100.0);
        EXPECT_NEAR ((double) m["integrated"], ref.integrated, 0.1);
        EXPECT_NEAR ((double) m["shortTermMax"], ref.shortTermMax, 0.15);
        EXPECT_NEAR ((double) m["truePeakMax"], ref.truePeakDb, 0.3);
        EXPECT_NEAR ((double) m["samplePeak"], 20.0 * std::log10 (in.getMagnitude (0, in.getNumSamples())), 0.01);
        EXPECT_GE ((double) m["momentaryMax"], (double) m["shortTermMax"] - 0.05);
        EXPECT_NEAR ((double) m["peakToLoudness"], ref.truePeakDb - ref.integrated, 0.3);
    }
}

// Silence: every reading is null, the file facts are still there.
TEST_F (CliMeasure, SilenceGivesNullReadings)
{
    juce::AudioBuffer<float> silence (2, 2 * 22050);
    silence.clear();
    writeAudio (dir / "silent.wav", silence, 22050.0, 16);

    const auto m = measureJson ({ "silent.wav" });
    ASSERT_TRUE (m.isObject());
    auto* object = m.getDynamicObject();
    ASSERT_EQ (object->getProperties().size(), (int) std::size (keys));
    for (int i = 0; i < (int) std::size (keys); ++i)
        EXPECT_EQ (object->getProperties().getName (i).toString(), keys[i]);

    for (const char* key : { "integrated", "momentaryMax", "shortTermMax", "truePeakMax", "samplePeak", "loudnessRange",
                             "peakToLoudness" })
        EXPECT_TRUE (m[key].isVoid()) << key << " = " << m[key].toString();
    EXPECT_EQ ((double) m["seconds"], 2.0);
    EXPECT_EQ ((int) m["channels"], 2);
    EXPECT_EQ ((double) m["sampleRate"], 22050.0);
}

// A peak in the last few samples still reaches the true-peak reading.
TEST_F (CliMeasure, TruePeakIncludesTheEnd)
{
    juce::AudioBuffer<float> b (1, 44100 + 50);
    b.clear();
    for (int i = 0; i < 44100; ++i)
        b.setSample (0, i, 0.01f * (float) std::sin (i * 0.1));
    b.setSample (0, b.getNumSamples() - 3, 0.7f);
    writeAudio (dir / "tail.wav", b, 44100.0, 32);

    const auto m = measureJson ({ "tail.wav" });
    EXPECT_NEAR ((double) m["samplePeak"], 20.0 * std::log10 (0.7), 0.01);
    EXPECT_GT ((double) m["truePeakMax"], 20.0 * std::log10 (0.7) - 0.5);
}

// The text report shows the same numbers, a dash for silence.
TEST_F (CliMeasure, TextReport)
{
    writeAudio (dir / "sine.wav", sine (2, 44100, 44100.0, 1000.0, 0.1f), 44100.0, 24);
    juce::AudioBuffer<float> silence (1, 44100);
    silence.clear();
    writeAudio (dir / "silent.wav", silence, 44100.0, 24);

    const auto r = runCli (dir.get(), { "measure", "sine.wav", "silent.wav" });
    ASSERT_EQ (r.status, 0) << r.err;
    const juce::String out (r.out);
    EXPECT_TRUE (out.contains ("sine.wav")) << r.out;
    EXPECT_TRUE (out.contains ("-20.0 LUFS")) << r.out;
    EXPECT_TRUE (out.contains ("PLR             0.0 LU")) << r.out;
    // One second holds no full 3 s window: no loudness range, but a PLR.
    EXPECT_TRUE (out.upToFirstOccurrenceOf ("silent.wav", false, false).contains ("loudness range  -")) << r.out;
    EXPECT_TRUE (out.fromFirstOccurrenceOf ("silent.wav", false, false).contains ("integrated      -")) << r.out;
    EXPECT_TRUE (out.fromFirstOccurrenceOf ("silent.wav", false, false).contains ("PLR             -")) << r.out;
}

} // namespace

// Float samples far beyond any audio level (up to the largest float) read as
// silence, as NaN and infinities do: measure, render and master give exactly
// what they give with silence in their place, instead of null readings,
// "no signal" or NaN output.
TEST_F (CliMeasure, SamplesThatAreNoAudioReadAsSilence)
{
    constexpr double rate = 44100.0;
    const auto music = musicSignal (2, 16 * 44100, rate, 0.5f);
    auto hostile = music, silenced = music;
    const float big = std::numeric_limits<float>::max();
    const float bad[] = { 1.0e30f, big, -big, 65537.0f, -1.0e20f, std::numeric_limits<float>::infinity() };
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 5 * 44100; i < 6 * 44100; ++i)
        {
            hostile.setSample (ch, i, bad[(i + ch) % 6]);
            silenced.setSample (ch, i, 0.0f);
        }
    writeAudio (dir / "hostile.wav", hostile, rate, 32);
    writeAudio (dir / "silenced.wav", silenced, rate, 32);
    ASSERT_EQ (readAudio (dir / "hostile.wav").buffer.getSample (0, 5 * 44100 + 1), big) << "the file holds the values";

    const auto m = measureJson ({ "hostile.wav", "silenced.wav" });
    ASSERT_EQ (m.size(), 2);
    for (const char* key : { "integrated", "momentaryMax", "shortTermMax", "truePeakMax", "samplePeak" })
    {
        EXPECT_TRUE (m[0][key].isDouble()) << key << " is null";
        EXPECT_EQ ((double) m[0][key], (double) m[1][key]) << key;
    }

    for (const auto& command : std::vector<std::vector<std::string>> { { "render", "--set", "oversampling=4x" },
                                                                        { "master", "--target", "0" } })
    {
        SCOPED_TRACE (command.front());
        for (const char* name : { "hostile", "silenced" })
        {
            std::vector<std::string> args { command.front(), std::string (name) + ".wav", std::string (name) + "-out.wav", "-q" };
            args.insert (args.end(), command.begin() + 1, command.end());
            const auto r = runCli (dir.get(), args);
            ASSERT_EQ (r.status, 0) << r.err;
        }
        EXPECT_EQ (maxDifference (readAudio (dir / "hostile-out.wav").buffer, readAudio (dir / "silenced-out.wav").buffer), 0.0f);
        (dir / "hostile-out.wav").deleteFile();
        (dir / "silenced-out.wav").deleteFile();
    }
}
