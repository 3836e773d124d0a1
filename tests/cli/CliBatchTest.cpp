// Batches of render and master: parallel jobs give the serial run's bytes and
// report order, a bad input is skipped, Ctrl-C ends every job cleanly, and the
// report file's content and atomic write.

#include "CliTestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace clitest;

namespace
{
class CliBatch : public ::testing::Test
{
protected:
    TempDir dir;

    juce::File at (const juce::String& path) const { return dir.get().getChildFile (path); }

    juce::MemoryBlock bytes (const juce::String& path) const
    {
        juce::MemoryBlock b;
        EXPECT_TRUE (at (path).loadFileAsData (b)) << path;
        return b;
    }

    juce::var report (const juce::String& path) const { return parseJson (at (path).loadFileAsString().toStdString()); }

    // Files whose name marks them as temporary ("....part"), anywhere below the folder.
    int temporaryFiles() const
    {
        return dir.get().findChildFiles (juce::File::findFiles, true, "*.part").size();
    }
};

std::vector<std::string> withArgs (std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert (args.end(), more.begin(), more.end());
    return args;
}

// Four different inputs (rates, channels, formats, lengths) rendered one at a
// time and four at once: the same bytes; master's outputs and its JSON the same
// too, in input order even though the first input takes longest.
TEST_F (CliBatch, ParallelJobsGiveTheSerialBytes)
{
    writeAudio (dir / "a.wav", musicSignal (2, 3 * 44100, 44100.0, 0.9f, 1), 44100.0, 24);
    writeAudio (dir / "b.aif", musicSignal (1, 48000, 48000.0, 0.7f, 2), 48000.0, 24, Format::aiff);
    writeAudio (dir / "c.wav", musicSignal (2, 30000, 96000.0, 0.8f, 3), 96000.0, 32);
    writeAudio (dir / "d.wav", musicSignal (2, 22050, 22050.0, 0.5f, 4), 22050.0, 16);
    for (const char* folder : { "serial", "parallel" })
        ASSERT_TRUE (at (folder).createDirectory());

    const std::vector<std::string> inputs { "a.wav", "b.aif", "c.wav", "d.wav" };
    const auto render = withArgs ({ "render" }, inputs);
    const auto serial = runCli (dir.get(), withArgs (render, { "--out-dir", "serial", "--jobs", "1", "--preset", "6",
                                                               "--set", "oversampling=4x", "-q" }));
    const auto parallel = runCli (dir.get(), withArgs (render, { "--out-dir", "parallel", "--jobs", "4", "--preset", "6",
                                                                 "--set", "oversampling=4x", "-q" }));
    ASSERT_EQ (serial.status, 0) << serial.err;
    ASSERT_EQ (parallel.status, 0) << parallel.err;
    for (const auto& name : inputs)
    {
        SCOPED_TRACE (name);
        EXPECT_GT (bytes ("serial/" + name).getSize(), 1000u);
        EXPECT_TRUE (bytes ("serial/" + name) == bytes ("parallel/" + name));
    }

    // master: a long first track, so that the later ones finish first when run at once.
    for (const auto& [name, seconds] : { std::pair { "long.wav", "14" }, std::pair { "short.wav", "4" }, std::pair { "mid.wav", "6" } })
        ASSERT_EQ (runCli (dir.get(), { "demo", name, "--seconds", seconds, "-q" }).status, 0);
    const auto master = std::vector<std::string> { "master", "long.wav", "short.wav", "mid.wav", "--target", "7", "--json", "-q" };
    const auto serialMaster = runCli (dir.get(), withArgs (master, { "--out-dir", "serial", "--jobs", "1" }));
    const auto parallelMaster = runCli (dir.get(), withArgs (master, { "--out-dir", "parallel", "--jobs", "3" }));
    ASSERT_EQ (serialMaster.status, 0) << serialMaster.err;
    ASSERT_EQ (parallelMaster.status, 0) << parallelMaster.err;
    for (const char* name : { "long.wav", "short.wav", "mid.wav" })
        EXPECT_TRUE (bytes (juce::String ("serial/") + name) == bytes (juce::String ("parallel/") + name)) << name;

    const auto printed = parseJson (parallelMaster.out);
    ASSERT_EQ (printed.size(), 3);
    EXPECT_EQ (printed[0]["input"]["file"].toString(), "long.wav");
    EXPECT_EQ (printed[2]["input"]["file"].toString(), "mid.wav");
    EXPECT_EQ (juce::String (serialMaster.out).replace ("\"serial/", "\"parallel/"), juce::String (parallelMaster.out));
}

// master over good and bad inputs: the bad ones are reported (one line each, in
// input order) and skipped, the good ones written, exit status 2; the report has
// one entry per input in input order, and a good entry's result holds exactly
// what 'master --json' prints for that file.
TEST_F (CliBatch, BadInputsAreSkippedAndReported)
{
    ASSERT_EQ (runCli (dir.get(), { "demo", "one.wav", "--seconds", "5", "-q" }).status, 0);
    ASSERT_EQ (runCli (dir.get(), { "demo", "two.wav", "--seconds", "4", "--mono", "-q" }).status, 0);
    ASSERT_TRUE (at ("text.wav").replaceWithText ("not audio\n"));
    juce::AudioBuffer<float> silence (2, 3 * 44100);
    silence.clear();
    writeAudio (dir / "silent.wav", silence, 44100.0, 24);
    ASSERT_TRUE (at ("out").createDirectory());

    const auto r = runCli (dir.get(), { "master", "one.wav", "text.wav", "silent.wav", "missing.wav", "two.wav",
                                        "--out-dir", "out", "--target", "Spotify", "--report", "report.json", "--quiet" });
    EXPECT_EQ (r.status, 2);
    const auto lines = r.errLines();
    ASSERT_EQ (lines.size(), 3u) << r.err;
    EXPECT_NE (lines[0].find ("text.wav: not a WAV or AIFF"), std::string::npos) << r.err;
    EXPECT_NE (lines[1].find ("silent.wav: no signal"), std::string::npos) << r.err;
    EXPECT_NE (lines[2].find ("missing.wav: no such file"), std::string::npos) << r.err;
    EXPECT_EQ (TempDir::listingOf (at ("out")), (std::vector<std::string> { "one.wav", "two.wav" }));

    const auto rep = report ("report.json");
    EXPECT_EQ (rep["command"].toString(), "master");
    EXPECT_EQ ((int) rep["exitStatus"], 2);
    const auto* files = rep["files"].getArray();
    ASSERT_NE (files, nullptr);
    ASSERT_EQ (files->size(), 5);

    const char* const names[] = { "one.wav", "text.wav", "silent.wav", "missing.wav", "two.wav" };
    const char* const states[] = { "done", "failed", "failed", "failed", "done" };
    for (int i = 0; i < 5; ++i)
    {
        const auto& e = files->getReference (i);
        SCOPED_TRACE (names[i]);
        EXPECT_EQ (e["input"].toString(), names[i]);
        EXPECT_EQ (e["output"].toString(), juce::String ("out/") + names[i]);
        EXPECT_EQ (e["status"].toString(), states[i]);
        EXPECT_EQ (e["message"].isVoid(), juce::String (states[i]) == "done");
        EXPECT_EQ (e["result"].isObject(), juce::String (states[i]) == "done");
    }
    EXPECT_TRUE (files->getReference (1)["message"].toString().contains ("not a WAV or AIFF"));
    EXPECT_TRUE (files->getReference (2)["message"].toString().contains ("no signal"));

    // The entry's result is 'master --json' of the same file.
    const auto single = runCli (dir.get(), { "master", "two.wav", "alone.wav", "--target", "Spotify", "--json" });
    ASSERT_EQ (single.status, 0) << single.err;
    const auto inReport = juce::JSON::toString (files->getReference (4)["result"], true);
    const auto alone = juce::JSON::toString (parseJson (single.out), true);
    EXPECT_EQ (inReport, alone.replace ("\"alone.wav\"", "\"out/two.wav\""));
    EXPECT_TRUE (inReport.contains ("\"loudnessRange\"")) << inReport;
}

// The report is written through a temporary file: when that write fails (a
// file-size limit standing in for a full disk) the old report stays as it was,
// no temporary file is left, the audio outputs are written and the status is 1.
TEST_F (CliBatch, ReportIsWrittenAtomically)
{
    ASSERT_TRUE (at ("out").createDirectory());
    std::vector<std::string> args { "render" };
    for (int i = 0; i < 12; ++i)
    {
        const auto name = "a-fairly-long-input-name-" + std::to_string (i) + ".wav";
        writeAudio (dir / name.c_str(), musicSignal (1, 64, 44100.0, 0.5f, i + 1), 44100.0, 16);
        args.push_back (name);
    }
    ASSERT_TRUE (at ("report.json").replaceWithText ("precious"));

    const auto failing = runCli (dir.get(), withArgs (args, { "--out-dir", "out", "--report", "report.json", "--overwrite", "-q" }),
                                 "ulimit -f 2;"); // 1 KiB: each output fits, the report does not
    EXPECT_EQ (failing.status, 1);
    ASSERT_EQ (failing.errLines().size(), 1u) << failing.err;
    EXPECT_NE (failing.err.find ("report.json: writing failed"), std::string::npos) << failing.err;
    EXPECT_EQ (at ("report.json").loadFileAsString(), "precious");
    EXPECT_EQ (TempDir::listingOf (at ("out")).size(), 12u);
    EXPECT_EQ (temporaryFiles(), 0);
    EXPECT_EQ (dir.listing().size(), 12u + 2u);

    const auto ok = runCli (dir.get(), withArgs (args, { "--out-dir", "out", "--report", "report.json", "--overwrite", "-q" }));
    ASSERT_EQ (ok.status, 0) << ok.err;
    const auto rep = report ("report.json");
    EXPECT_EQ (rep["command"].toString(), "render");
    EXPECT_EQ ((int) rep["exitStatus"], 0);
    ASSERT_EQ (rep["files"].size(), 12);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (rep["files"][i]["input"].toString(), juce::String (args[(size_t) i + 1]));
        EXPECT_EQ (rep["files"][i]["status"].toString(), "done");
        EXPECT_FALSE (rep["files"][i].hasProperty ("result"));
    }
}

// On a terminal (a pseudo-terminal 60 columns wide) the batch has one progress
// line that never breaks into another line: every line that ends is a whole
// message, every drawing of the bar fits the width and names the files done out
// of all. --quiet draws nothing.
TEST_F (CliBatch, OneProgressLineOnATerminal)
{
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i)
    {
        names.push_back ("track" + std::to_string (i) + ".wav");
        ASSERT_EQ (runCli (dir.get(), { "demo", names.back(), "--seconds", "15", "--gain", std::to_string (-i), "-q" }).status, 0);
    }
    ASSERT_TRUE (at ("out").createDirectory());

    const auto onTerminal = [this, &names] (const std::vector<std::string>& options)
    {
        std::vector<std::string> args { FENNIKCLIP_PATH, "master" };
        args.insert (args.end(), names.begin(), names.end());
        args.insert (args.end(), options.begin(), options.end());

        winsize size {};
        size.ws_col = 60;
        size.ws_row = 24;
        int terminal = -1;
        const pid_t child = forkpty (&terminal, nullptr, nullptr, &size);
        if (child == 0)
        {
            if (chdir (dir.get().getFullPathName().toRawUTF8()) != 0)
                _exit (99);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            execv (argv[0], argv.data());
            _exit (98);
        }
        std::string seen;
        char buffer[4096];
        for (ssize_t n; (n = read (terminal, buffer, sizeof (buffer))) > 0;)
            seen.append (buffer, (size_t) n);
        int raw = 0;
        waitpid (child, &raw, 0);
        close (terminal);
        EXPECT_TRUE (WIFEXITED (raw) && WEXITSTATUS (raw) == 0) << seen;
        return seen;
    };

    const auto seen = onTerminal ({ "--out-dir", "out", "--jobs", "2", "--target", "7" });
    // The terminal turns "\n" into "\r\n"; the bar is cleared with "\r\033[K".
    juce::StringArray lines;
    lines.addTokens (juce::String (seen).replace ("\r\n", "\n"), "\n", {});
    int bars = 0, messages = 0;
    for (int k = 0; k < lines.size(); ++k)
    {
        const auto parts = juce::StringArray::fromTokens (lines[k].replace ("\r\033[K", "\x01"), "\x01", {});
        for (const auto& part : parts)
        {
            if (part.startsWith ("master ") && part.contains (" files ["))
            {
                ++bars;
                EXPECT_LE (part.length(), 59) << part;
                EXPECT_TRUE (part.substring (7).upToFirstOccurrenceOf (" files", false, false).matchesWildcard ("?/4", false)) << part;
            }
        }
        // What stays on a line that ends is what follows its last clearing: a whole message.
        const bool ended = k < lines.size() - 1;
        const auto visible = parts.isEmpty() ? juce::String() : parts[parts.size() - 1];
        if (ended && visible.isNotEmpty())
        {
            EXPECT_FALSE (visible.contains (" files [")) << "a line ends in the progress bar: " << visible;
            ++messages;
        }
    }
    EXPECT_GT (bars, 0) << seen;
    EXPECT_GE (messages, 4 * 8 + 4) << seen; // four reports of at least eight lines, four "wrote" lines

    for (const auto& name : names)
        ASSERT_TRUE (at ("out/" + juce::String (name)).deleteFile());
    const auto quiet = onTerminal ({ "--out-dir", "out", "--jobs", "2", "--target", "7", "--quiet" });
    EXPECT_FALSE (juce::String (quiet).contains (" files [")) << quiet;
}

// Ctrl-C (SIGINT to the real process) while several long files are being
// written: every job ends, their temporary files are removed, the output that
// was already finished stays as a serial run writes it, the report says what
// happened, and the exit status is 130.
TEST_F (CliBatch, InterruptEndsEveryJobAndKeepsFinishedOutputs)
{
    writeAudio (dir / "short.wav", musicSignal (2, 22050, 44100.0, 0.7f), 44100.0, 24);
    ASSERT_EQ (runCli (dir.get(), { "demo", "long.wav", "--seconds", "60", "--rate", "48000", "-q" }).status, 0);
    std::vector<std::string> longs;
    for (int i = 1; i <= 4; ++i)
    {
        longs.push_back ("long" + std::to_string (i) + ".wav");
        ASSERT_EQ (symlink ("long.wav", at (longs.back()).getFullPathName().toRawUTF8()), 0);
    }
    ASSERT_TRUE (at ("out").createDirectory());
    ASSERT_TRUE (at ("alone").createDirectory());

    // Slow settings, so that the long files are still being written when the short one is done.
    std::vector<std::string> args { FENNIKCLIP_PATH, "render", "short.wav" };
    args.insert (args.end(), longs.begin(), longs.end());
    for (const char* a : { "--out-dir", "out", "--jobs", "5", "--report", "report.json", "--set", "oversampling=8x",
                           "--set", "p1_on=on", "--set", "p6_on=on", "--set", "p7_on=on", "--set", "p8_on=on", "-q" })
        args.push_back (a);

    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        if (chdir (dir.get().getFullPathName().toRawUTF8()) != 0)
            _exit (99);
        const int quiet = open ("/dev/null", O_RDWR);
        dup2 (quiet, 0);
        dup2 (quiet, 1);
        dup2 (quiet, 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        execv (argv[0], argv.data());
        _exit (98);
    }

    // Wait until the short file is finished while long ones are still being written.
    const auto partsWritten = [this]
    {
        return at ("out").findChildFiles (juce::File::findFiles, false, ".long*.part").size();
    };
    bool ready = false;
    for (int i = 0; i < 30000 && ! ready; ++i)
    {
        ready = at ("out/short.wav").existsAsFile() && partsWritten() > 0;
        if (! ready)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_TRUE (ready);
    ASSERT_EQ (kill (child, SIGINT), 0);

    int raw = 0;
    ASSERT_EQ (waitpid (child, &raw, 0), child);
    ASSERT_TRUE (WIFEXITED (raw));
    EXPECT_EQ (WEXITSTATUS (raw), 130);

    EXPECT_EQ (temporaryFiles(), 0);
    const auto rep = report ("report.json");
    EXPECT_EQ ((int) rep["exitStatus"], 130);
    ASSERT_EQ (rep["files"].size(), 5);
    EXPECT_EQ (rep["files"][0]["status"].toString(), "done");
    int interrupted = 0;
    for (int i = 1; i < 5; ++i)
    {
        const auto state = rep["files"][i]["status"].toString();
        interrupted += state == "interrupted" ? 1 : 0;
        EXPECT_EQ (at ("out/" + juce::String (longs[(size_t) i - 1])).existsAsFile(), state == "done") << state;
    }
    EXPECT_GE (interrupted, 1);

    // The finished output is whole: the same bytes as the file rendered alone.
    const auto r = runCli (dir.get(), { "render", "short.wav", "--out-dir", "alone", "--set", "oversampling=8x", "--set",
                                        "p1_on=on", "--set", "p6_on=on", "--set", "p7_on=on", "--set", "p8_on=on", "-q" });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_TRUE (bytes ("out/short.wav") == bytes ("alone/short.wav"));
}

} // namespace
