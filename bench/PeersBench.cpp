// Whole programs on the same 60 s stereo 48 kHz file (synthesised here):
// `fennikclip render` at 4x against ffmpeg's asoftclip at oversample 4, and
// `fennikclip measure` against ffmpeg's ebur128 with true peak. Each command
// runs as a child process; its wall time is the benchmark's time and its CPU
// time (user + system, from the kernel) gives the realtime factor.
// Without ffmpeg the peer benchmarks are skipped, not failed.
// FENNIK_BENCH_PEER_SECONDS changes the file's length (the smoke run uses 1 s),
// FENNIK_CLI and FFMPEG override the programs' paths.

#include "BenchSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

using namespace fennikbench;

namespace
{
// The times are filled in once the child has been waited for, even if it turns out to have failed.
// ok is true only for a normal exit with status 0, and runChild() sets error whenever it returns
// ok as false.
struct ChildResult
{
    bool ok = false;
    double wallSeconds = 0.0, cpuSeconds = 0.0;
    std::string error;
};

// Runs argv with stdin, stdout and stderr on /dev/null and waits for it.
ChildResult runChild (const std::vector<std::string>& args)
{
    // These pointers borrow the strings in args, so args must stay unchanged until the spawn. The
    // list has to end in a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    ChildResult r;
    // Started before the spawn, so wall time includes process start-up.
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH, which is why findOnPath()
    // returns a full one. Failure comes back as the return value, not through errno.
    const int spawnError = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawnError != 0)
    {
        r.error = "cannot start " + args[0];
        return r;
    }

    int status = 0;
    rusage usage {};
    // wait4 reports the usage of this one child; getrusage for children would add up all those
    // waited for so far.
    if (wait4 (pid, &status, 0, &usage) != pid)
    {
        r.error = "wait failed for " + args[0];
        return r;
    }
    r.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    r.cpuSeconds = (double) usage.ru_utime.tv_sec + 1.0e-6 * (double) usage.ru_utime.tv_usec
                 + (double) usage.ru_stime.tv_sec + 1.0e-6 * (double) usage.ru_stime.tv_usec;
    // A child ended by a signal has no exit status; it counts as failed and is reported as -1.
    r.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    if (! r.ok)
        r.error = args[0] + " failed (status " + std::to_string (WIFEXITED (status) ? WEXITSTATUS (status) : -1) + ")";
    return r;
}

std::string findOnPath (const char* name)
{
    // The first readable match in PATH order wins. An unset PATH or no match gives an empty
    // string, which main() takes as ffmpeg missing.
    if (const char* path = std::getenv ("PATH"))
        for (const auto& dir : juce::StringArray::fromTokens (path, ":", ""))
            if (const auto f = juce::File (dir).getChildFile (name); f.existsAsFile() && f.hasReadAccess())
                return f.getFullPathName().toStdString();
    return {};
}

std::string cliPath()
{
    if (const char* p = std::getenv ("FENNIK_CLI"); p != nullptr && *p != '\0')
        return p;
    return FENNIK_CLI_PATH;
}

std::string ffmpegPath()
{
    // An override is not looked up or checked, so a wrong path shows up as a failed spawn in the
    // benchmark rather than as a skipped peer.
    if (const char* p = std::getenv ("FFMPEG"); p != nullptr && *p != '\0')
        return p;
    return findOnPath ("ffmpeg");
}

double fileSeconds()
{
    // atof gives 0 for text that does not start with a number, so such values, zero and negatives
    // fall back to 60 s.
    if (const char* s = std::getenv ("FENNIK_BENCH_PEER_SECONDS"))
        if (const double v = std::atof (s); v > 0.0)
            return v;
    return 60.0;
}

// The test file and the outputs, in a folder of their own for this run.
struct Files
{
    juce::File dir, input, output;

    Files()
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("fennik-bench-peers", "", false);
        dir.createDirectory();
        input = dir.getChildFile ("music.wav");
        output = dir.getChildFile ("out.wav");

        const int frames = (int) (fileSeconds() * sampleRate);
        const auto music = makeMusic (2, frames, 0.9f);
        // On success the writer owns the stream. It is local to the constructor, so the WAV header
        // is completed and the file closed before a child opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::FileOutputStream (input), sampleRate, 2, 24, {}, 0));
        // An empty File marks the failure; childBench() finds it with existsAsFile().
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (music, 0, frames))
            input = juce::File();
    }

    ~Files() { dir.deleteRecursively(); }
};

// Built on first use, inside a benchmark, so no file is written when none runs. The static is
// destroyed at normal exit, which removes the folder.
Files& files()
{
    static Files f;
    return f;
}

using Command = std::vector<std::string> (*)();

// Runs ours, then (when given) the peer, in every iteration; the benchmark's
// time is their wall time together.
void childBench (benchmark::State& state, Command ours, Command peer)
{
    if (! files().input.existsAsFile())
    {
        state.SkipWithError ("could not write the test file");
        return;
    }
    const auto oursArgs = ours();
    const auto peerArgs = peer != nullptr ? peer() : std::vector<std::string>();
    double cpu[2] {}, wall[2] {};
    for (auto _ : state)
    {
        double iterationWall = 0.0;
        for (int side = 0; side < (peer != nullptr ? 2 : 1); ++side)
        {
            const auto r = runChild (side == 0 ? oursArgs : peerArgs);
            if (! r.ok)
            {
                state.SkipWithError (r.error.c_str());
                return;
            }
            cpu[side] += r.cpuSeconds;
            wall[side] += r.wallSeconds;
            iterationWall += r.wallSeconds;
        }
        // Needs UseManualTime() at registration. Children that take 0.8 s and 1.2 s make an
        // iteration of 2.0 s.
        state.SetIterationTime (iterationWall);
    }
    // Totals are divided by totals: five iterations of a 60 s file are 300 s of audio, and 12 s of
    // CPU time then makes rt 25.
    const double audio = fileSeconds() * (double) state.iterations();
    state.counters["rt"] = audio / cpu[0];       // audio seconds per CPU second of our child
    state.counters["rt_wall"] = audio / wall[0]; // audio seconds per wall-clock second
    if (peer != nullptr)
    {
        state.counters["rt_ref"] = audio / cpu[1];
        state.counters["rt_ref_wall"] = audio / wall[1];
        state.counters["cpu_ratio"] = cpu[0] / cpu[1];
        state.counters["wall_ratio"] = wall[0] / wall[1];
    }
}

std::string in() { return files().input.getFullPathName().toStdString(); }
std::string out() { return files().output.getFullPathName().toStdString(); }

std::vector<std::string> fennikRender() { return { cliPath(), "render", in(), out(), "--set", "oversampling=4x", "--overwrite", "--quiet" }; }
std::vector<std::string> ffmpegSoftclip()
{
    // Both renderers write the same out.wav, so -y lets ffmpeg replace the file that is already
    // there instead of refusing.
    return { ffmpegPath(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", in(),
             "-af", "asoftclip=oversample=4", "-c:a", "pcm_s24le", out() };
}
std::vector<std::string> fennikMeasure() { return { cliPath(), "measure", in(), "--quiet" }; }
std::vector<std::string> ffmpegEbur128()
{
    // The null muxer discards the filtered audio, so no output file is written.
    return { ffmpegPath(), "-nostdin", "-hide_banner", "-loglevel", "error", "-i", in(),
             "-af", "ebur128=peak=true", "-f", "null", "-" };
}
} // namespace

int main (int argc, char** argv)
{
    const bool haveFfmpeg = ! ffmpegPath().empty();
    if (! haveFfmpeg)
        std::printf ("ffmpeg is missing: the peer comparisons are skipped (install it with 'bash scripts/install-deps.sh bench')\n");

    struct Pair { const char* what; const char* name; Command ours, peer; };
    const Pair pairs[] = {
        { "render 4x", "fennikclip render --set oversampling=4x vs ffmpeg -af asoftclip=oversample=4", fennikRender, ffmpegSoftclip },
        { "measure", "fennikclip measure vs ffmpeg -af ebur128=peak=true", fennikMeasure, ffmpegEbur128 },
    };
    for (const auto& p : pairs)
    {
        // Without a peer the name is cut before " vs ", giving for example "fennikclip measure".
        // The ratios below must use this same name as their numerator.
        const std::string name = haveFfmpeg ? std::string (p.name) : std::string (p.name).substr (0, std::string (p.name).find (" vs "));
        const Command ours = p.ours, peer = haveFfmpeg ? p.peer : nullptr;
        // Captured by value, since the benchmarks run in runMain(), after the loop variables are
        // gone.
        benchmark::RegisterBenchmark (name.c_str(), [ours, peer] (benchmark::State& s) { childBench (s, ours, peer); })
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);

        // Added without ffmpeg too: childBench() then sets neither counter, and missingNote holds
        // the reason.
        for (const auto& [metric, counter] : { std::pair { "CPU time", "cpu_ratio" }, std::pair { "wall time", "wall_ratio" } })
        {
            Ratio r;
            r.label = std::string (p.what) + ", " + metric + ": fennikclip / ffmpeg";
            r.numerator = name;
            r.kind = RatioKind::counter;
            r.counter = counter;
            r.goal = 1.0;
            r.missingNote = haveFfmpeg ? "not measured" : "skipped: ffmpeg is missing";
            addRatio (r);
        }
    }

    return runMain (argc, argv, "peers");
}
