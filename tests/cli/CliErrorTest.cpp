// Bad input and usage: exit status 2 with one line naming the file or option,
// and nothing written or lost. Also the help texts.

#include "CliTestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

extern char** environ;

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

        // 24-bit stereo whose frame size (block alignment) says 8 bytes, as if the
        // samples sat in 32-bit slots: read as 6-byte frames it is noise.
        const auto* bytes = static_cast<const char*> (wav.getData());
        const auto fmt = std::string (bytes, wav.getSize()).find ("fmt ");
        ASSERT_NE (fmt, std::string::npos);
        ASSERT_EQ (bytes[fmt + 8 + 12], 6);
        auto misaligned = wav;
        static_cast<char*> (misaligned.getData())[fmt + 8 + 12] = 8;
        ASSERT_TRUE ((dir / "misaligned.wav").replaceWithData (misaligned.getData(), misaligned.getSize()));

        // Not regular files, and a link that leads nowhere.
        ASSERT_EQ (mkfifo ((dir / "pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);
        ASSERT_EQ (mkfifo ((dir / "pipe.state").getFullPathName().toRawUTF8(), 0644), 0);
        ASSERT_EQ (symlink ("nowhere.wav", (dir / "dangling.wav").getFullPathName().toRawUTF8()), 0);

        // Far larger than any plug-in state (sparse: takes no room).
        ASSERT_TRUE ((dir / "huge.state").replaceWithText ("<MorvCLIP/>"));
        ASSERT_EQ (truncate ((dir / "huge.state").getFullPathName().toRawUTF8(), 64 << 20), 0);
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
        { { "demo", "d.wav", "--rate", "44100.5" }, { "--rate", "44100.5", "whole number" } },
        { { "demo", "d.wav", "--seconds", "1..5" }, { "--seconds", "1..5" } },
        { { "demo", "d.wav", "--seconds", "2x" }, { "--seconds", "2x" } },
        { { "render", "misaligned.wav", "out.wav" }, { "misaligned.wav", "frame size of 8 bytes" } },
        { { "render", "pipe.wav", "out.wav" }, { "pipe.wav", "is a pipe" } },
        { { "render", "/dev/zero", "out.wav" }, { "/dev/zero", "is a device" } },
        { { "measure", "in.wav", "pipe.wav" }, { "pipe.wav", "is a pipe" } },
        { { "render", "in.wav", "out.wav", "--state", "pipe.state" }, { "--state", "pipe.state", "is a pipe" } },
        { { "render", "in.wav", "out.wav", "--state", "/dev/zero" }, { "--state", "/dev/zero", "is a device" } },
        { { "render", "in.wav", "out.wav", "--state", "huge.state" }, { "--state", "huge.state", "too large" } },
        { { "render", "in.wav", "dangling.wav" }, { "dangling.wav", "exists", "--overwrite" } },
        { { "demo", "dangling.wav" }, { "dangling.wav", "exists" } },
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

//==============================================================================
// The environment: unwritable places, closed pipes, interruptions, files that
// change under the program, runs that race, names at the length limit.
namespace
{
// A WAV header for 16-bit stereo at 44.1 kHz with dataBytes of samples, followed by
// that many zero bytes (a sparse file: it takes no room on the disk).
void writeLongSilentWav (const juce::File& f, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream h;
    h.write ("RIFF", 4);
    h.writeInt ((int) (36 + dataBytes));
    h.write ("WAVEfmt ", 8);
    h.writeInt (16);
    h.writeShort (1);
    h.writeShort (2);
    h.writeInt (44100);
    h.writeInt (44100 * 4);
    h.writeShort (4);
    h.writeShort (16);
    h.write ("data", 4);
    h.writeInt ((int) dataBytes);
    ASSERT_TRUE (f.replaceWithData (h.getData(), h.getDataSize()));
    ASSERT_EQ (truncate (f.getFullPathName().toRawUTF8(), (off_t) (44 + (juce::int64) dataBytes)), 0);
}

// The program started in cwd, stdout into stdoutFd (else nowhere), stderr into a
// file beside cwd named after errName; finish() waits for it.
struct Started
{
    pid_t pid = -1;
    juce::File errFile;

    Run finish()
    {
        Run r;
        int raw = 0;
        waitpid (pid, &raw, 0);
        r.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
        r.err = errFile.loadFileAsString().toStdString();
        errFile.deleteFile();
        return r;
    }
};

Started start (const juce::File& cwd, const std::vector<std::string>& args, int stdoutFd = -1, const char* errName = "stderr")
{
    Started s;
    s.errFile = cwd.getSiblingFile (cwd.getFileName() + "." + errName);
    const auto errPath = s.errFile.getFullPathName().toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np (&actions, cwd.getFullPathName().toRawUTF8());

    std::vector<std::string> all { FENNIKCLIP_PATH };
    all.insert (all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    EXPECT_EQ (posix_spawn (&s.pid, FENNIKCLIP_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    return s;
}

// Waits until a temporary output file shows up in folder: the run is writing.
bool waitForTemporaryFile (const juce::File& folder)
{
    for (int i = 0; i < 6000; ++i)
    {
        for (const auto& name : TempDir::listingOf (folder))
            if (name.size() > 5 && name.compare (name.size() - 5, 5, ".part") == 0)
                return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

// Waits until process pid reads the samples of file (an open handle on it
// positioned past the first 64 KiB, where no header lies): it is in its main loop.
bool waitUntilReading (pid_t pid, const juce::File& file)
{
    const auto fdDir = "/proc/" + std::to_string (pid) + "/fd";
    for (int i = 0; i < 6000; ++i)
    {
        for (const auto& fd : TempDir::listingOf (juce::File (fdDir)))
        {
            char target[4096];
            const auto n = readlink ((fdDir + "/" + fd).c_str(), target, sizeof target - 1);
            if (n <= 0 || std::string (target, (size_t) n) != file.getFullPathName().toStdString())
                continue;
            const auto info = juce::File ("/proc/" + std::to_string (pid) + "/fdinfo/" + fd).loadFileAsString();
            if (info.fromFirstOccurrenceOf ("pos:", false, false).trim().getLargeIntValue() >= 65536)
                return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

bool contains (const std::string& text, const char* needle)
{
    return text.find (needle) != std::string::npos;
}
} // namespace

// Folders the user's environment does not let us write into are bad input, the
// same for permissions and for a read-only file system (once exit 1 and 2).
TEST_F (CliErrors, UnwritablePlacesAreBadInput)
{
    ASSERT_TRUE ((dir / "locked").createDirectory());
    ASSERT_TRUE ((dir / "ro").createDirectory());
    ASSERT_EQ (chmod ((dir / "locked").getFullPathName().toRawUTF8(), 0555), 0);

    // As an ordinary user (a user namespace; root would write anyway), and with a
    // read-only file system mounted in a mount namespace of this run alone.
    const std::string asUser = "exec unshare --map-user=1000 -U";
    const std::string readOnly = "exec unshare -rm sh -c 'mount -t tmpfs -o ro tmpfs ro && exec \"$0\" \"$@\"'";
    struct Case { std::string prefix; std::vector<std::string> args; const char* why; };
    const Case cases[] = {
        { asUser, { "render", "in.wav", "locked/out.wav" }, "permission denied" },
        { asUser, { "demo", "locked/out.wav" }, "permission denied" },
        { readOnly, { "render", "in.wav", "ro/out.wav" }, "read-only" },
        { readOnly, { "master", "in.wav", "ro/out.wav", "--target", "0" }, "read-only" },
        { readOnly, { "demo", "ro/out.wav", "--seconds", "1" }, "read-only" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.front() + " " + c.why);
        const auto r = runCli (dir.get(), c.args, c.prefix);
        EXPECT_EQ (r.status, 2) << r.err;
        ASSERT_EQ (r.errLines().size(), 1u) << r.err;
        EXPECT_TRUE (contains (r.err, "cannot write into the folder")) << r.err;
        EXPECT_TRUE (contains (r.err, c.why)) << r.err;
    }
    EXPECT_TRUE (TempDir::listingOf (dir / "locked").empty());
    chmod ((dir / "locked").getFullPathName().toRawUTF8(), 0755);
}

// A closed pipe on standard output is reported and ends the run with status 1,
// instead of killing it silently (status 141) part-way.
TEST_F (CliErrors, ClosedStandardOutputIsReported)
{
    for (const auto& args : std::vector<std::vector<std::string>> { { "presets" }, { "measure", "in.wav", "in.wav", "--json" },
                                                                     { "params" } })
    {
        SCOPED_TRACE (args.front());
        int fds[2];
        ASSERT_EQ (pipe (fds), 0);
        close (fds[0]); // no reader
        auto s = start (dir.get(), args, fds[1]);
        close (fds[1]);
        const auto r = s.finish();
        EXPECT_EQ (r.status, 1);
        EXPECT_TRUE (contains (r.err, "standard output")) << r.err;
        EXPECT_TRUE (contains (r.err, "broken pipe")) << r.err;
    }
}

// Interrupted, a run says what happened to its output: a render discards the file
// being written, measure writes none and says only that it was interrupted.
TEST_F (CliErrors, InterruptionSaysWhatWasLost)
{
    writeLongSilentWav (dir / "long.wav", 2000000000u); // three hours of silence
    const auto before = dir.listing();

    struct Case { std::vector<std::string> args; bool writes; };
    const Case cases[] = { { { "measure", "long.wav" }, false }, { { "render", "long.wav", "out.wav" }, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.front());
        auto s = start (dir.get(), c.args);
        ASSERT_TRUE (waitUntilReading (s.pid, dir / "long.wav"));
        if (c.writes)
            ASSERT_TRUE (waitForTemporaryFile (dir.get()));
        kill (s.pid, SIGINT);
        const auto r = s.finish();
        EXPECT_EQ (r.status, 130);
        EXPECT_TRUE (contains (r.err, "interrupted")) << r.err;
        EXPECT_EQ (contains (r.err, "discarded"), c.writes) << r.err;
        EXPECT_EQ (dir.listing(), before);
    }
}

// An input that shrinks while it is read (still being copied or exported) is an
// internal failure: no output, the old one untouched, no temporary file left.
TEST_F (CliErrors, InputThatShrinksWhileReadIsAFailure)
{
    writeLongSilentWav (dir / "long.wav", 2000000000u);
    ASSERT_TRUE ((dir / "out.wav").replaceWithText ("precious"));

    for (const auto& args : std::vector<std::vector<std::string>> { { "render", "long.wav", "out.wav", "--overwrite" },
                                                                     { "measure", "long.wav" } })
    {
        SCOPED_TRACE (args.front());
        writeLongSilentWav (dir / "long.wav", 2000000000u);
        const auto before = dir.listing();
        auto s = start (dir.get(), args);
        ASSERT_TRUE (waitUntilReading (s.pid, dir / "long.wav"));
        ASSERT_EQ (truncate ((dir / "long.wav").getFullPathName().toRawUTF8(), 1 << 20), 0);
        const auto r = s.finish();
        EXPECT_EQ (r.status, 1) << r.err;
        EXPECT_TRUE (contains (r.err, "long.wav")) << r.err;
        EXPECT_TRUE (contains (r.err, "ended early")) << r.err;
        EXPECT_EQ (dir.listing(), before);
        EXPECT_EQ ((dir / "out.wav").loadFileAsString(), "precious");
    }
}

// Of twelve runs racing to write the same new file, exactly one writes it and the
// others refuse (status 2) without replacing it.
TEST_F (CliErrors, RacingRunsNeverReplaceEachOther)
{
    for (const char* command : { "render", "demo" })
    {
        SCOPED_TRACE (command);
        const auto before = dir.listing();
        std::vector<Started> runs;
        const auto args = std::string (command) == "render"
                              ? std::vector<std::string> { "render", "in.wav", "race.wav", "-q" }
                              : std::vector<std::string> { "demo", "race.wav", "--seconds", "1", "-q" };
        for (int i = 0; i < 12; ++i)
            runs.push_back (start (dir.get(), args, -1, ("stderr" + std::to_string (i)).c_str()));
        int won = 0, refused = 0;
        for (auto& run : runs)
        {
            const auto r = run.finish();
            won += r.status == 0;
            refused += r.status == 2 && contains (r.err, "race.wav");
        }
        EXPECT_EQ (won, 1);
        EXPECT_EQ (refused, 11);
        auto expected = before;
        expected.push_back ("race.wav");
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (dir.listing(), expected) << "a temporary file was left";
        EXPECT_GT (readAudio (dir / "race.wav").buffer.getNumSamples(), 0);
        ASSERT_TRUE ((dir / "race.wav").deleteFile());
    }
}

// Replacing keeps the file's permissions; names up to the system's limit work;
// temporary files of killed runs are removed by the next run into the folder.
TEST_F (CliErrors, PublishingDetails)
{
    ASSERT_TRUE ((dir / "private.wav").replaceWithText ("old"));
    ASSERT_EQ (chmod ((dir / "private.wav").getFullPathName().toRawUTF8(), 0600), 0);
    auto r = runCli (dir.get(), { "render", "in.wav", "private.wav", "--overwrite", "-q" });
    ASSERT_EQ (r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ (stat ((dir / "private.wav").getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    for (int length : { 229, 240, 255 })
    {
        const auto name = std::string ((size_t) length - 4, 'n') + ".wav";
        r = runCli (dir.get(), { "render", "in.wav", name, "-q" });
        EXPECT_EQ (r.status, 0) << length << ": " << r.err;
        EXPECT_EQ (readAudio (dir.get().getChildFile (name)).buffer.getNumSamples(), input.getNumSamples()) << length;
        dir.get().getChildFile (name).deleteFile();
    }

    // Left by killed runs an hour ago: removed. Someone else's file, and one of ours
    // too recent to tell from a run just starting: kept.
    const char* stale[] = { ".out.wav.fennikclip-0123abcd.part", ".fennikclip-deadbeef.part" };
    const char* kept[] = { "notes.part", ".out.wav.fennikclip-00000000.part.bak" };
    for (const char* name : stale)
        ASSERT_TRUE ((dir / name).replaceWithText ("left over"));
    for (const char* name : kept)
        ASSERT_TRUE ((dir / name).replaceWithText ("mine"));
    const auto anHourAgo = std::time (nullptr) - 3600;
    for (const char* name : stale)
    {
        const utimbuf times { anHourAgo, anHourAgo };
        ASSERT_EQ (utime ((dir / name).getFullPathName().toRawUTF8(), &times), 0);
    }
    ASSERT_TRUE ((dir / ".x.wav.fennikclip-00000000.part").replaceWithText ("just now"));

    r = runCli (dir.get(), { "render", "in.wav", "fresh.wav", "-q" });
    ASSERT_EQ (r.status, 0) << r.err;
    for (const char* name : stale)
        EXPECT_FALSE ((dir / name).exists()) << name;
    for (const char* name : kept)
        EXPECT_TRUE ((dir / name).exists()) << name;
    EXPECT_TRUE ((dir / ".x.wav.fennikclip-00000000.part").exists());
}
