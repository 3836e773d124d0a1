// Bad input and usage: exit status 2 with one line naming the file or option,
// and nothing written or lost. Also the help texts.

#include "CliTestSupport.h"

#include <unistd.h>

using namespace clitest;

namespace
{
class CliErrors : public ::testing::Test
{
protected:
    TempDir dir;
    juce::AudioBuffer<float> input = musicSignal (2, 4410, 44100.0, 0.5f);

    void SetUp() override
    {
        writeAudio (dir / "in.wav", input, 44100.0, 24);
        writeAudio (dir / "three.wav", musicSignal (3, 4410, 44100.0, 0.5f), 44100.0, 24);
        writeAudio (dir / "slow.wav", musicSignal (2, 4410, 16000.0, 0.5f), 16000.0, 24);
        writeAudio (dir / "fast.wav", musicSignal (1, 4410, 200000.0, 0.5f), 200000.0, 24);
        writeAudio (dir / "nosamples.wav", juce::AudioBuffer<float> (2, 0), 44100.0, 24);
        ASSERT_TRUE ((dir / "empty.wav").create());
        ASSERT_TRUE ((dir / "text.wav").replaceWithText ("not audio at all\n"));
        ASSERT_TRUE ((dir / "garbage.state").replaceWithText ("<Something/>"));
        // Text on which the framework's XML reader would never return.
        ASSERT_TRUE ((dir / "hang.state").replaceWithText ("<MorvCLIP>x<?p?>y</MorvCLIP>"));
        ASSERT_TRUE ((dir / "sub").createDirectory());

        // A WAV whose header promises more audio than the file holds.
        juce::MemoryBlock wav;
        (dir / "in.wav").loadFileAsData (wav);
        ASSERT_TRUE ((dir / "cut.wav").replaceWithData (wav.getData(), wav.getSize() / 2));
    }

    // Fails with status 2, one line on stderr containing every needle, nothing on stdout,
    // and the folder exactly as before.
    void expectBadInput (const std::vector<std::string>& args, const std::vector<std::string>& needles)
    {
        const auto before = dir.listing();
        const auto r = runCli (dir.get(), args);
        EXPECT_EQ (r.status, 2);
        EXPECT_EQ (r.out, "");
        ASSERT_EQ (r.errLines().size(), 1u) << r.err;
        for (const auto& n : needles)
            EXPECT_NE (r.err.find (n), std::string::npos) << "'" << n << "' not in: " << r.err;
        EXPECT_EQ (dir.listing(), before);
    }
};

struct BadCase
{
    std::vector<std::string> args;
    std::vector<std::string> needles;
};

TEST_F (CliErrors, BadInputFilesAndValues)
{
    const BadCase cases[] = {
        { { "render", "missing.wav", "out.wav" }, { "missing.wav", "no such file" } },
        { { "render", "empty.wav", "out.wav" }, { "empty.wav", "empty" } },
        { { "render", "text.wav", "out.wav" }, { "text.wav", "not a WAV or AIFF" } },
        { { "render", "nosamples.wav", "out.wav" }, { "nosamples.wav", "no audio" } },
        { { "render", "cut.wav", "out.wav" }, { "cut.wav", "truncated" } },
        { { "render", "sub", "out.wav" }, { "sub", "folder" } },
        { { "render", "three.wav", "out.wav" }, { "three.wav", "3 channels" } },
        { { "render", "slow.wav", "out.wav" }, { "slow.wav", "16000 Hz" } },
        { { "master", "fast.wav", "out.wav", "--target", "0" }, { "fast.wav", "200000 Hz" } },
        { { "measure", "in.wav", "text.wav" }, { "text.wav" } },
        { { "render", "in.wav", "out.wav", "--set", "loudness=3" }, { "--set", "loudness", "unknown parameter" } },
        { { "render", "in.wav", "out.wav", "--set", "drive" }, { "--set", "drive", "ID=VALUE" } },
        { { "render", "in.wav", "out.wav", "--set", "drive=loud" }, { "--set drive", "loud", "not a number" } },
        { { "render", "in.wav", "out.wav", "--set", "drive=nan" }, { "--set drive", "not a number" } },
        { { "render", "in.wav", "out.wav", "--set", "grade=2.5" }, { "--set grade", "whole number" } },
        { { "render", "in.wav", "out.wav", "--set", "delta=maybe" }, { "--set delta", "maybe" } },
        { { "render", "in.wav", "out.wav", "--set", "p3_type=wobble" }, { "--set p3_type", "wobble", "Bell" } },
        { { "render", "in.wav", "out.wav", "--preset", "Loudest" }, { "--preset", "Loudest", "unknown preset" } },
        { { "render", "in.wav", "out.wav", "--preset", "15" }, { "--preset", "15", "unknown preset" } },
        { { "render", "in.wav", "out.wav", "--state", "garbage.state" }, { "--state", "garbage.state", "not a FennikCLIPPER" } },
        { { "render", "in.wav", "out.wav", "--state", "hang.state" }, { "--state", "hang.state", "not a FennikCLIPPER" } },
        { { "render", "in.wav", "out.wav", "--state", "nothere.state" }, { "--state", "nothere.state" } },
        { { "render", "in.wav", "out.mp3" }, { "out.mp3", ".wav" } },
        { { "render", "in.wav", "out.aif", "--float" }, { "out.aif", "--float" } },
        { { "render", "in.wav", "nodir/out.wav" }, { "nodir", "does not exist" } },
        { { "render", "in.wav", "out.wav", "--loud" }, { "--loud", "unknown option" } },
        { { "render", "in.wav", "out.wav", "--preset" }, { "--preset", "needs a value" } },
        { { "render", "in.wav", "out.wav", "--preset", "1", "--preset", "2" }, { "--preset", "more than once" } },
        { { "render", "in.wav" }, { "render", "IN OUT" } },
        { { "render", "in.wav", "a.wav", "--out-dir", "nowhere" }, { "--out-dir", "nowhere" } },
        { { "render", "in.wav", "in.wav", "--out-dir", "sub" }, { "in.wav", "both" } },
        { { "render", "in.wav", "--out-dir", "sub", "--jobs", "0" }, { "--jobs", "0" } },
        { { "master", "in.wav", "--out-dir", "sub", "--target", "0", "--jobs", "many" }, { "--jobs", "many" } },
        { { "render", "in.wav", "--out-dir", "sub", "--report", "in.wav" }, { "--report", "in.wav", "input" } },
        { { "render", "in.wav", "--out-dir", "sub", "--report", "sub/in.wav" }, { "--report", "output" } },
        { { "render", "in.wav", "--out-dir", "sub", "--report", "nodir/r.json" }, { "nodir", "does not exist" } },
        { { "render", "in.wav", "--out-dir", "sub", "--report", "garbage.state" }, { "garbage.state", "already exists" } },
        { { "master", "in.wav", "o.wav", "--target", "0", "--save-state", "r.json", "--report", "r.json" }, { "r.json", "--save-state" } },
        { { "master", "in.wav", "out.wav" }, { "--target", "required" } },
        { { "master", "in.wav", "out.wav", "--target", "Mars" }, { "--target", "Mars" } },
        { { "master", "in.wav", "out.wav", "--target", "11" }, { "--target", "11" } },
        { { "master", "in.wav", "out.wav", "--target", "0", "--style", "Polka" }, { "--style", "Polka" } },
        { { "master", "in.wav", "out.wav", "--target", "0", "--save-state", "in.wav" }, { "in.wav" } },
        { { "measure" }, { "measure", "no files" } },
        { { "demo", "d.wav", "--seconds", "0" }, { "--seconds" } },
        { { "demo", "d.wav", "--rate", "8000" }, { "--rate" } },
        { { "transmogrify", "in.wav" }, { "transmogrify", "unknown command" } },
        { { "--loud" }, { "--loud", "unknown option" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::StringArray ([&] { juce::StringArray a; for (auto& s : c.args) a.add (s); return a; }()).joinIntoString (" "));
        expectBadInput (c.args, c.needles);
    }
}

// The output may not be the input, by any name, even with --overwrite.
TEST_F (CliErrors, OutputThatIsTheInputIsRefused)
{
    ASSERT_EQ (symlink ((dir / "in.wav").getFullPathName().toRawUTF8(), (dir / "link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link ((dir / "in.wav").getFullPathName().toRawUTF8(), (dir / "hard.wav").getFullPathName().toRawUTF8()), 0);

    const auto original = readAudio (dir / "in.wav").buffer;

    for (const char* out : { "in.wav", "./in.wav", "sub/../in.wav", "link.wav", "hard.wav" })
    {
        SCOPED_TRACE (out);
        expectBadInput ({ "render", "in.wav", out, "--overwrite" }, { "in.wav", "same file" });
        expectBadInput ({ "master", "in.wav", out, "--target", "0", "--overwrite" }, { "in.wav", "same file" });
    }
    expectBadInput ({ "render", "in.wav", "--out-dir", ".", "--overwrite" }, { "in.wav", "same file" });
    EXPECT_EQ (maxDifference (readAudio (dir / "in.wav").buffer, original), 0.0f);
}

// An existing output is kept unless --overwrite; with --overwrite a failing run
// (here: bad input) still leaves it untouched, and no temporary file stays behind.
TEST_F (CliErrors, ExistingOutputIsNeverLost)
{
    ASSERT_TRUE ((dir / "out.wav").replaceWithText ("precious"));

    expectBadInput ({ "render", "in.wav", "out.wav" }, { "out.wav", "exists", "--overwrite" });
    expectBadInput ({ "demo", "out.wav" }, { "out.wav", "exists" });
    expectBadInput ({ "render", "text.wav", "out.wav", "--overwrite" }, { "text.wav" });
    expectBadInput ({ "render", "in.wav", "out.wav", "--overwrite", "--set", "drive=x" }, { "drive" });
    EXPECT_EQ ((dir / "out.wav").loadFileAsString(), "precious");

    // With --overwrite it is replaced, through a temporary file that is gone afterwards.
    const auto before = dir.listing();
    const auto r = runCli (dir.get(), { "render", "in.wav", "out.wav", "--overwrite", "--set", "compare=on" });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (dir.listing(), before);
    EXPECT_EQ (readAudio (dir / "out.wav").buffer.getNumSamples(), input.getNumSamples());
}

// A write that fails half-way (a file-size limit standing in for a full disk)
// is an internal failure: status 1, the old file kept, no temporary file left.
TEST_F (CliErrors, FailedWriteKeepsTheOldFile)
{
    writeAudio (dir / "long.wav", musicSignal (2, 88200, 44100.0, 0.5f), 44100.0, 24);
    ASSERT_TRUE ((dir / "out.wav").replaceWithText ("precious"));
    ASSERT_TRUE ((dir / "done").createDirectory());
    const auto before = dir.listing();

    for (const auto& args : std::vector<std::vector<std::string>> {
             { "render", "long.wav", "out.wav", "--overwrite" },
             { "master", "long.wav", "out.wav", "--overwrite", "--target", "7", "--save-state", "out.state" },
             { "render", "in.wav", "long.wav", "--out-dir", "done", "--quiet" } })
    {
        SCOPED_TRACE (args.front());
        const auto r = runCli (dir.get(), args, "ulimit -f 64;"); // 32 KiB
        EXPECT_EQ (r.status, 1);
        ASSERT_EQ (r.errLines().size(), 1u) << r.err;
        EXPECT_NE (r.err.find ("writing failed"), std::string::npos) << r.err;
        EXPECT_EQ (dir.listing(), before);
        EXPECT_EQ ((dir / "out.wav").loadFileAsString(), "precious");
    }
    // The batch wrote its first (small) file before the second failed; the second left nothing.
    EXPECT_EQ (TempDir::listingOf (dir / "done"), std::vector<std::string> { "in.wav" });
}

// A bad input in a batch is reported and skipped; the others are written, and
// the exit status still says that something failed.
TEST_F (CliErrors, BatchSkipsABadInput)
{
    ASSERT_TRUE ((dir / "done").createDirectory());
    const auto r = runCli (dir.get(), { "render", "three.wav", "in.wav", "missing.wav", "--out-dir", "done", "--quiet" });
    EXPECT_EQ (r.status, 2);
    ASSERT_EQ (r.errLines().size(), 2u) << r.err;
    EXPECT_NE (r.errLines()[0].find ("three.wav: 3 channels"), std::string::npos) << r.err;
    EXPECT_NE (r.errLines()[1].find ("missing.wav: no such file"), std::string::npos) << r.err;
    EXPECT_EQ (TempDir::listingOf (dir / "done"), std::vector<std::string> { "in.wav" });
    EXPECT_EQ (readAudio (dir.get().getChildFile ("done/in.wav")).buffer.getNumSamples(), input.getNumSamples());
}

TEST_F (CliErrors, HelpForTheProgramAndEachCommand)
{
    const std::vector<std::vector<std::string>> asks = {
        { "--help" }, { "-h" }, { "render", "--help" }, { "master", "-h" }, { "measure", "--help" },
        { "presets", "--help" }, { "params", "--help" }, { "demo", "--help" }, { "render", "in.wav", "--help" }
    };
    for (const auto& a : asks)
    {
        SCOPED_TRACE (a.front() + " " + a.back());
        const auto r = runCli (dir.get(), a);
        EXPECT_EQ (r.status, 0);
        EXPECT_NE (r.out.find ("Usage"), std::string::npos) << r.out;
        EXPECT_EQ (r.err, "");
    }
    EXPECT_NE (runCli (dir.get(), { "--help" }).out.find ("master"), std::string::npos);
    EXPECT_NE (runCli (dir.get(), { "render", "--help" }).out.find ("--set ID=VALUE"), std::string::npos);

    const auto none = runCli (dir.get(), {});
    EXPECT_EQ (none.status, 2);
    EXPECT_NE (none.err.find ("Usage"), std::string::npos);
}

// --quiet leaves errors and warnings alone but drops the chatter.
TEST_F (CliErrors, QuietKeepsWarnings)
{
    const auto chatty = runCli (dir.get(), { "render", "in.wav", "a.wav" });
    ASSERT_EQ (chatty.status, 0);
    EXPECT_NE (chatty.err.find ("a.wav"), std::string::npos);

    const auto quiet = runCli (dir.get(), { "render", "in.wav", "b.wav", "-q", "--set", "mix=150" });
    ASSERT_EQ (quiet.status, 0);
    ASSERT_EQ (quiet.errLines().size(), 1u) << quiet.err;
    EXPECT_NE (quiet.err.find ("warning"), std::string::npos);
    EXPECT_NE (quiet.err.find ("mix"), std::string::npos);
}

} // namespace
