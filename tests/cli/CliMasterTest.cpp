// master: a whole offline AUTO MASTER run on a short synthetic track, its JSON
// report, the saved state, and "no signal". Also the demo track it runs on.

#include "CliTestSupport.h"

using namespace clitest;

namespace
{
class CliMaster : public ::testing::Test
{
protected:
    TempDir dir;
};

// Reaches the target on a track shorter than the 12 s it listens to (looped),
// reports every pass, and the saved state renders the very same output.
TEST_F (CliMaster, ReachesTheTargetAndSavesALoadableState)
{
    ASSERT_EQ (runCli (dir.get(), { "demo", "track.wav", "--seconds", "8", "--quiet" }).status, 0);
    const auto r = runCli (dir.get(), { "master", "track.wav", "mastered.wav", "--target", "beatport / club",
                                        "--style", "Techno", "--json", "--save-state", "mastered.state" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto j = parseJson (r.out);

    for (const char* key : { "input", "output", "target", "style", "passes", "settings" })
        EXPECT_TRUE (j.hasProperty (key)) << key;

    EXPECT_EQ (j["target"]["name"].toString(), "Beatport / Club");
    EXPECT_EQ ((double) j["target"]["lufs"], -8.0);
    EXPECT_EQ ((double) j["target"]["tp"], -0.3);
    EXPECT_EQ (j["style"].toString(), "Techno");
    EXPECT_EQ (j["input"]["file"].toString(), "track.wav");
    EXPECT_EQ (j["output"]["file"].toString(), "mastered.wav");

    // The output file itself, measured by the reference meter.
    const auto in = readAudio (dir / "track.wav");
    const auto out = readAudio (dir / "mastered.wav");
    ASSERT_EQ (out.buffer.getNumSamples(), in.buffer.getNumSamples());
    EXPECT_EQ (out.bits, 24);
    const auto ref = referenceLoudness (out.buffer, out.rate);
    EXPECT_NEAR (ref.integrated, -8.0, 1.0);
    EXPECT_NEAR ((double) j["output"]["integrated"], ref.integrated, 0.1);
    EXPECT_NEAR ((double) j["input"]["integrated"], referenceLoudness (in.buffer, in.rate).integrated, 0.1);

    // Loudness range and PLR of both sides; clipping to the target costs the track peak-to-loudness ratio.
    for (const char* side : { "input", "output" })
    {
        SCOPED_TRACE (side);
        const auto& m = j[side];
        EXPECT_GE ((double) m["loudnessRange"], 0.0);
        EXPECT_NEAR ((double) m["peakToLoudness"], (double) m["truePeakMax"] - (double) m["integrated"], 0.011);
    }
    EXPECT_LT ((double) j["output"]["peakToLoudness"], (double) j["input"]["peakToLoudness"] - 2.0);

    const auto* passes = j["passes"].getArray();
    ASSERT_NE (passes, nullptr);
    ASSERT_GE (passes->size(), 1);
    ASSERT_LE (passes->size(), 5);
    for (const auto& p : *passes)
        for (const char* key : { "lufs", "truePeak", "drive", "ceiling", "grade" })
            EXPECT_TRUE (p.hasProperty (key)) << key;
    const auto& last = passes->getReference (passes->size() - 1);
    EXPECT_NEAR ((double) last["lufs"], -8.0, 1.0);

    // All 75 parameters, under their IDs in the host's order, with the run's choices.
    MorvClipAudioProcessor reference;
    auto* settings = j["settings"].getDynamicObject();
    ASSERT_NE (settings, nullptr);
    const auto& params = reference.getParameters();
    ASSERT_EQ (settings->getProperties().size(), params.size());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (settings->getProperties().getName (i).toString(),
                   dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i])->getParameterID());
    EXPECT_EQ (j["settings"]["p1_on"], juce::var (true));
    EXPECT_EQ (j["settings"]["p1_type"].toString(), "Low Cut");
    EXPECT_EQ ((double) j["settings"]["p1_freq"], 22.0);
    EXPECT_EQ (j["settings"]["style"].toString(), "Techno");
    EXPECT_EQ (j["settings"]["target"].toString(), "Beatport / Club");
    EXPECT_EQ ((double) j["settings"]["knee"], 0.35); // Techno's knee
    EXPECT_DOUBLE_EQ ((double) j["settings"]["drive"], (double) last["drive"]);

    // The state holds those settings and renders the same file again.
    juce::MemoryBlock state;
    ASSERT_TRUE ((dir / "mastered.state").loadFileAsData (state));
    reference.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (reference.apvts.getRawParameterValue (ID::drive)->load(), (double) j["settings"]["drive"], 1.0e-4);
    EXPECT_NEAR (reference.apvts.getRawParameterValue ("g5")->load(), (double) j["settings"]["g5"], 1.0e-4);

    const auto again = runCli (dir.get(), { "render", "track.wav", "again.wav", "--state", "mastered.state" });
    ASSERT_EQ (again.status, 0) << again.err;
    EXPECT_EQ (maxDifference (readAudio (dir / "again.wav").buffer, out.buffer), 0.0f);
}

// The text report names the target, every pass, input and output loudness.
TEST_F (CliMaster, TextReportByIndex)
{
    ASSERT_EQ (runCli (dir.get(), { "demo", "track.wav", "--seconds", "6", "--mono", "-q" }).status, 0);
    const auto r = runCli (dir.get(), { "master", "track.wav", "out.aif", "--target", "9", "--style", "4" });
    ASSERT_EQ (r.status, 0) << r.err;

    const juce::String text (r.out);
    EXPECT_TRUE (text.contains ("Hardstyle / Raw (-5.0 LUFS, -0.3 dBTP), style Raw")) << r.out;
    EXPECT_TRUE (text.contains ("pass 1")) << r.out;
    EXPECT_TRUE (text.contains ("input ")) << r.out;
    EXPECT_TRUE (text.contains ("output ")) << r.out;
    EXPECT_TRUE (text.fromFirstOccurrenceOf ("  input ", false, false).upToFirstOccurrenceOf ("\n", false, false)
                     .contains (" LU, PLR ")) << r.out;
    EXPECT_TRUE (text.fromFirstOccurrenceOf ("  output ", false, false).upToFirstOccurrenceOf ("\n", false, false)
                     .contains (" LU, PLR ")) << r.out;
    EXPECT_TRUE (text.contains ("grade=")) << r.out;

    const auto out = readAudio (dir / "out.aif");
    EXPECT_EQ (out.buffer.getNumChannels(), 1);
    EXPECT_NEAR (referenceLoudness (out.buffer, out.rate).integrated, -5.0, 1.5);
}

// On a track longer than 12 s the run listens to its loudest 12 s.
TEST_F (CliMaster, ListensToTheBusiestTwelveSeconds)
{
    const double rate = 22050.0;
    auto track = musicSignal (1, (int) (20 * rate), rate, 0.5f, 2);
    for (int i = 0; i < track.getNumSamples(); ++i)
        if (i < 6 * rate || i >= 18 * rate)
            track.setSample (0, i, track.getSample (0, i) * 0.05f);
    writeAudio (dir / "track.wav", track, rate, 24);

    const auto r = runCli (dir.get(), { "master", "track.wav", "out.wav", "--target", "Spotify", "--json" });
    ASSERT_EQ (r.status, 0) << r.err;
    const auto j = parseJson (r.out);
    EXPECT_NEAR ((double) j["section"]["start"], 6.0, 0.1);
    EXPECT_EQ ((double) j["section"]["seconds"], 12.0);

    juce::AudioBuffer<float> loud (1, (int) (12 * rate));
    loud.copyFrom (0, 0, track, 0, (int) (6 * rate), loud.getNumSamples());
    EXPECT_NEAR ((double) j["listenedLufs"], referenceLoudness (loud, rate).integrated, 0.5);
}

// Silence: the run hears nothing, says so and writes nothing.
TEST_F (CliMaster, NoSignalWritesNothing)
{
    juce::AudioBuffer<float> silence (2, 3 * 44100);
    silence.clear();
    writeAudio (dir / "silent.wav", silence, 44100.0, 24);

    const auto r = runCli (dir.get(), { "master", "silent.wav", "out.wav", "--target", "Spotify", "--save-state", "out.state" });
    EXPECT_EQ (r.status, 2);
    ASSERT_EQ (r.errLines().size(), 1u) << r.err;
    EXPECT_NE (r.err.find ("no signal"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("silent.wav"), std::string::npos) << r.err;
    EXPECT_EQ (dir.listing(), std::vector<std::string> { "silent.wav" });
}

// A platform measures the whole file: on a track with a quiet intro and break
// the 12 s the run listens to are louder than the whole, and the whole-file
// passes bring the whole file onto the target, measured by libebur128.
TEST_F (CliMaster, WholeFileLandsOnTheTarget)
{
    struct Row { const char* style; const char* target; double lufs, tp; };
    const Row rows[] { { "House", "Beatport / Club", -8.0, -0.3 }, { "Hard Techno", "Hard Techno Loud", -6.0, -0.3 },
                       { "Techno", "Spotify", -14.0, -1.0 } };
    ASSERT_EQ (runCli (dir.get(), { "demo", "track.wav", "--seconds", "40", "--float", "-q" }).status, 0);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.target);
        const auto r = runCli (dir.get(), { "master", "track.wav", "out.wav", "--target", row.target, "--style", row.style,
                                            "--float", "--overwrite", "--json" });
        ASSERT_EQ (r.status, 0) << r.err;
        const auto j = parseJson (r.out);
        EXPECT_EQ (j["wholeFile"]["targetMet"], juce::var (true));
        const auto* whole = j["wholeFile"]["passes"].getArray();
        ASSERT_NE (whole, nullptr);
        ASSERT_GE (whole->size(), 1);
        ASSERT_LE (whole->size(), 5);

        const auto out = readAudio (dir / "out.wav");
        const auto ref = referenceLoudness (out.buffer, out.rate);
        EXPECT_NEAR (ref.integrated, row.lufs, 0.5);
        EXPECT_LE (ref.truePeakDb, row.tp + 0.05);
        // The last whole-file pass is the file that was written.
        EXPECT_NEAR ((double) whole->getReference (whole->size() - 1)["lufs"], (double) j["output"]["integrated"], 0.01);
    }
}

// A target out of reach: a track 30 dB down cannot be made 44 dB louder
// without going over the ceiling. The file is still written, with the closest
// settings; the report says so and the exit status is 3.
TEST_F (CliMaster, UnreachableTargetIsReportedWithItsOwnStatus)
{
    ASSERT_EQ (runCli (dir.get(), { "demo", "quiet.wav", "--seconds", "14", "--gain", "-30", "-q" }).status, 0);
    const auto r = runCli (dir.get(), { "master", "quiet.wav", "out.wav", "--target", "Hardcore / Uptempo" });
    EXPECT_EQ (r.status, 3) << r.err;
    EXPECT_TRUE (juce::String (r.out).contains ("TARGET NOT MET")) << r.out;
    EXPECT_TRUE (juce::String (r.out).contains ("whole 1")) << r.out;
    const auto out = readAudio (dir / "out.wav");
    EXPECT_LE (referenceLoudness (out.buffer, out.rate).truePeakDb, -0.3 + 0.05);
}

// The demo track: requested length, rate and channels, peaks near -6 dBFS, and a
// quiet break without kick between louder parts. The same options give the same file.
TEST_F (CliMaster, DemoTrackHasAQuietBreak)
{
    ASSERT_EQ (runCli (dir.get(), { "demo", "a.wav", "--seconds", "10", "--rate", "48000", "--float" }).status, 0);
    ASSERT_EQ (runCli (dir.get(), { "demo", "b.wav", "--seconds", "10", "--rate", "48000", "--float" }).status, 0);
    const auto a = readAudio (dir / "a.wav");
    EXPECT_EQ (maxDifference (a.buffer, readAudio (dir / "b.wav").buffer), 0.0f);
    ASSERT_EQ (a.buffer.getNumSamples(), 480000);
    EXPECT_EQ (a.buffer.getNumChannels(), 2);
    EXPECT_NEAR (20.0 * std::log10 (a.buffer.getMagnitude (0, 480000)), -6.0, 1.5);

    const auto rmsDb = [&a] (double from, double to)
    {
        const auto part = a.buffer.getRMSLevel (0, (int) (from * 48000), (int) ((to - from) * 48000));
        return 20.0 * std::log10 (part);
    };
    const double main = rmsDb (3.0, 5.0), breakdown = rmsDb (5.8, 6.8), drop = rmsDb (8.0, 9.5);
    EXPECT_LT (breakdown, main - 10.0);
    EXPECT_LT (breakdown, drop - 10.0);
    EXPECT_GT (breakdown, -60.0); // quiet, not silent

    // Mono at the lowest rate.
    ASSERT_EQ (runCli (dir.get(), { "demo", "m.aiff", "--seconds", "1", "--rate", "22050", "--mono" }).status, 0);
    const auto m = readAudio (dir / "m.aiff");
    EXPECT_EQ (m.buffer.getNumChannels(), 1);
    EXPECT_EQ (m.buffer.getNumSamples(), 22050);
    EXPECT_EQ (m.bits, 24);
}

} // namespace
