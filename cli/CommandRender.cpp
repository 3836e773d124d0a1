/*
 * Carries out the render command: the arguments become processor settings, a list of input/output
 * pairs and batch options, and runBatch is then given a callback that renders one pair. Arguments
 * and output paths are examined before runBatch is called, so a mistake there ends the command
 * before any audio is processed. Each job builds its own processor, writer and meter and reads the
 * shared settings, job list and flags without changing them, which lets several jobs run at once.
 */
#include "AudioFiles.h"
#include "Batch.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "Loudness.h"
#include "Options.h"
#include "Render.h"
#include "Settings.h"

namespace morv::cli
{

namespace
{
// A raw string, so line breaks and quotes print as typed. It ends without a line break because
// Console::result adds one. An option added to the table in runRender has to be described here by
// hand.
const char* const renderHelp = R"(Usage: fennikclip render IN OUT [options]
       fennikclip render IN... --out-dir DIR [options]

Runs IN through the FennikCLIPPER processor and writes OUT at the input's sample
rate and channel count. The oversampling latency is compensated: OUT has exactly
IN's length and is time-aligned with it. OUT's type follows its extension
(.wav, .aif, .aiff). Inputs: WAV or AIFF, mono or stereo, 22.05 to 192 kHz.

Settings, applied in this order:
  --state FILE       a saved plug-in state (as written by 'master --save-state')
  --preset N|NAME    a factory preset by number or name (see 'fennikclip presets')
  --set ID=VALUE     one parameter in its own units; may be repeated, e.g.
                       --set drive=6 --set ceiling=-0.3 --set oversampling=4x
                       --set delta=on --set target="Beatport / Club" --set p3_type=bell
                     choices take their text (any case) or index, switches
                     on/off, true/false or 1/0 (see 'fennikclip params')

Output:
  --out-dir DIR      several inputs: write each into DIR under its own name
  --jobs N           with several inputs: N files at once (default: one per
                     core); the outputs are the same whatever N is
  --report FILE      a JSON summary of every input in input order (input,
                     output, status, message), written also when files fail
  --float            32-bit float WAV instead of 24-bit PCM
  --overwrite        replace an existing output (and report) file
  --quiet, -q        no progress bar and no other chatter
  --help, -h         this text

In a batch an input that cannot be read or processed is reported and skipped;
the others are still written. Ctrl-C stops every file being written (their
temporary files are removed) and keeps the finished ones.

Exit status: 0 done, 1 internal failure, 2 bad input or usage, 130 interrupted.)";

void renderJob (const Job& job, const ProcessorSettings& settings, const OutputFormat& format, bool overwrite,
                const Console& console)
{
    const auto in = openInput (job.input);

    // A processor per job keeps one file's processing state from reaching another, also when jobs
    // run side by side.
    MorvClipAudioProcessor processor;
    settings.applyTo (processor);
    prepareOffline (processor, in.sampleRate, in.channels, offlineBlockSize);

    AtomicAudioWriter writer (job.output, format, in.sampleRate, in.channels, overwrite);
    LoudnessAnalysis outputMeter (in.sampleRate, in.channels);
    ProgressBar progress (console, "render " + job.input.getFileName());
    renderThrough (processor, in, &writer, outputMeter, progress);
    // Reached only when renderThrough returned normally. An exception, such as the one for an
    // interrupt, skips the commit and unwinds the writer. The input's length is passed because the
    // output must have the same number of samples.
    writer.commit (in.length);
    // Erases the bar first, so that the warning and the closing line start on an empty terminal
    // line.
    progress.finish();
    if (const auto clipped = writer.clipWarning(); clipped.isNotEmpty())
        console.warning (clipped);

    // The loudness figures come from the meter that ran during rendering, so the written file is
    // not read again.
    const auto out = outputMeter.finish();
    console.chatter ("wrote " + displayPath (job.output) + "  (" + readingText (out.integrated, "LUFS") + ", "
                     + readingText (out.truePeakMax, "dBTP") + ", latency of "
                     + juce::String (processor.getLatencySamples()) + " samples compensated)");
}
} // namespace

int runRender (const std::vector<juce::String>& argList, Console& console)
{
    // The first flag marks an option that takes a value, the second one that may be repeated, as
    // --set may.
    const auto args = parseArgs ("render", argList,
                                 { { "--state", true }, { "--preset", true }, { "--set", true, true },
                                   { "--out-dir", true }, { "--jobs", true }, { "--report", true }, { "--float" },
                                   { "--overwrite" }, { "--quiet" }, { "--help" } });
    if (args.has ("--help"))
    {
        console.result (renderHelp);
        return exitOk;
    }
    // Set on the caller's console before the settings are read, so it also covers chatter printed
    // from here on.
    console.quiet = args.has ("--quiet");

    const bool floatSamples = args.has ("--float");
    const bool overwrite = args.has ("--overwrite");
    const auto settings = settingsFromArgs (args, console);
    const auto jobs = planJobs ("render", args, floatSamples, overwrite);

    BatchSettings batch;
    batch.command = "render";
    batch.jobs = jobsFromArgs (args);
    // Takes the planned jobs, so it has to come after planJobs.
    batch.report = reportFromArgs (args, jobs, overwrite);
    batch.overwrite = overwrite;
    batch.stages = { { "render", 0.0, 1.0 } };
    // Captures by reference: the job list, settings and flags are locals that live until runBatch
    // has returned its exit status. The callback prints through the console it is handed, not the
    // outer one, so that a batch can relay its lines.
    return runBatch (jobs, batch, console, [&] (size_t i, const Console& jobConsole)
    {
        // The format is chosen per output, since the files of one batch may have different
        // extensions.
        renderJob (jobs[i], settings, outputFormatFor (jobs[i].output, floatSamples), overwrite, jobConsole);
        return JobOutcome();
    });
}

} // namespace morv::cli
