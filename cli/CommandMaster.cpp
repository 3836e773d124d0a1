/*
 * Masters each input in full: measure it, find its busiest section, compute settings there,
 * correct them over the whole file, render and report. runMaster checks the options and the
 * output, state and report paths before a job starts, then gives runBatch a lambda that calls
 * masterJob for one input. masterJob passes the plug-in state from step to step and fills a
 * MasterResult, which resultJson and resultText only read. Jobs may run on several threads, so
 * each writes to its own slot. After the batch, runMaster settles the exit status and prints the
 * JSON.
 */
#include "AudioFiles.h"
#include "Batch.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "Loudness.h"
#include "OfflineAutoMaster.h"
#include "Options.h"
#include "Render.h"
#include "Settings.h"
#include "WholeFileMaster.h"

#include <algorithm>
#include <cmath>

namespace morv::cli
{

namespace
{
const char* const masterHelp = R"(Usage: fennikclip master IN OUT --target NAME|INDEX [options]
       fennikclip master IN... --out-dir DIR --target NAME|INDEX [options]

A whole AUTO MASTER run, offline. The run listens to the busiest 12 s of the
track (the 12 s of highest short-term loudness, looped when the track is
shorter), computes its graphic EQ, low cut, grade, knee, ceiling and drive for
the style and target, refines drive and ceiling in measuring passes of 7 s on
the same section. A platform measures the whole file, so then the whole file
is rendered and measured, and drive (then output gain, once the clipper is at
its limit) corrected, in up to 5 whole-file passes, until its integrated
loudness is within 0.5 LU of the target and its true peak at or under the
target's ceiling. The file is written with those settings (latency-compensated,
like 'render'). Prints the loudness before and after, each pass and the final
settings.

  --target NAME|INDEX  loudness target, e.g. "Beatport / Club" or 7:
                         0 Spotify, 1 Apple Music, 2 YouTube, 3 Tidal,
                         4 Amazon Music, 5 Deezer, 6 SoundCloud, 7 Beatport / Club,
                         8 Hard Techno Loud, 9 Hardstyle / Raw, 10 Hardcore / Uptempo
  --style NAME|INDEX   0 House, 1 Techno, 2 Hard Techno, 3 Hardstyle, 4 Raw,
                       5 Hardcore, 6 Uptempo (default: that of the settings below)
  --json               print the report as JSON
  --save-state FILE    write the final plug-in state as hosts store it; load it
                       in the plug-in or with 'render --state FILE'. With
                       --out-dir, FILE is a folder that gets NAME.fennikstate
                       for every input
  --state FILE, --preset N|NAME, --set ID=VALUE
                       starting settings, as for 'render'
  --out-dir DIR        several inputs: write each into DIR under its own name
  --jobs N             with several inputs: N files at once (default: one per
                       core); the outputs are the same whatever N is
  --report FILE        a JSON summary of every input in input order (input,
                       output, status, message, and under "result" the keys
                       of --json), written also when files fail
  --float              32-bit float WAV instead of 24-bit PCM
  --overwrite          replace existing output, state and report files
  --quiet, -q          no progress bar and no other chatter
  --help, -h           this text

The input and output lines show integrated loudness, true peak, loudness range
(LRA, EBU Tech 3342) and peak-to-loudness ratio (PLR: true peak minus integrated
loudness); --json has them under "input" and "output" with the keys of
'measure --json'.

When the run measures no usable signal ("no signal"), nothing is written and the
exit status is 2. In a batch such a file, or one that cannot be read, is
reported and skipped; the others are still written. Ctrl-C stops every file
being written (their temporary files are removed) and keeps the finished ones;
the exit status is then 130. When the whole file cannot reach the target (within
0.5 LU, true peak at or under the ceiling), the file is written with the closest
settings, the report says "target not met" and the exit status is 3 (in a batch:
when no file failed and one missed its target).)";

// Index of a table row named by text (any case) or by its index; -1 when neither.
int findRow (const juce::StringArray& names, const juce::String& text)
{
    // Names are tried before indexes, so a row whose name is itself a number would be found by
    // that name.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].equalsIgnoreCase (text.trim()))
            return i;
    // Digits only, so a sign or a fraction is refused, and at most three of them, which keeps
    // getIntValue from overflowing. With 11 rows, "7" and "007" both give 7, while "11" gives -1.
    const auto t = text.trim();
    if (t.isNotEmpty() && t.containsOnly ("0123456789") && t.length() < 4 && t.getIntValue() < names.size())
        return t.getIntValue();
    return -1;
}

// Keeps the order of platforms(), so an index that findRow returns for this list can be used
// directly on platforms(), as resultJson and resultText do.
juce::StringArray targetNames()
{
    juce::StringArray names;
    for (const auto& p : MorvClipAudioProcessor::platforms())
        names.add (juce::String::fromUTF8 (p.name));
    return names;
}

// Puts quotes around a value with a space in it, so that a shell passes the printed ID=VALUE on to
// --set as one argument.
juce::String quotedIfSpaced (const juce::String& s)
{
    return s.containsChar (' ') ? "\"" + s + "\"" : s;
}

// Everything one finished job has to report. masterJob fills it in step by step; resultJson and
// resultText turn it into output without measuring anything again.
struct MasterResult
{
    LoudnessReport input, output;
    AutoMasterOutcome run;
    WholeFileOutcome whole;
    Section section;
    // Indexes into platforms() and styleNames(). By the time masterJob returns, style is the one
    // really used, even when no --style was given.
    int target = 0, style = 0;
    // Holds the value both as text and as a number, because the JSON needs one or the other
    // depending on kind.
    struct Setting { juce::String id, kind, text; float value; };
    std::vector<Setting> settings;                                        // final values
    std::vector<juce::String> changed;                                    // ID=value of non-defaults
};

// Builds the --json object for one job. Readings that may be absent go through readingJson,
// settings through Json::number with a fixed number of decimals.
Json resultJson (const MasterResult& r)
{
    // The index is not checked here: runMaster has already refused a target that findRow could not
    // find.
    const auto& platform = MorvClipAudioProcessor::platforms()[(size_t) r.target];

    auto target = Json::object();
    target.set ("name", Json::string (juce::String::fromUTF8 (platform.name)));
    target.set ("lufs", Json::number (platform.lufs, 2));
    target.set ("tp", Json::number (platform.tp, 2));

    auto passes = Json::array();
    for (const auto& p : r.run.passes)
    {
        auto o = Json::object();
        o.set ("lufs", readingJson (p.lufs));
        o.set ("truePeak", readingJson (p.truePeak));
        o.set ("drive", Json::number (p.drive, 3));
        o.set ("ceiling", Json::number (p.ceiling, 3));
        o.set ("grade", Json::number (p.grade));
        passes.append (std::move (o));
    }

    auto settings = Json::object();
    for (const auto& v : r.settings)
    {
        // Each kind keeps its natural JSON type: a switch becomes true or false, a choice its
        // text, and the rest a number.
        if (v.kind == "bool")
            settings.set (v.id, Json::boolean (v.value > 0.5f));
        else if (v.kind == "choice")
            settings.set (v.id, Json::string (v.text));
        else
            settings.set (v.id, Json::number (v.value, 4));
    }

    auto o = Json::object();
    o.set ("input", r.input.toJson());
    o.set ("output", r.output.toJson());
    o.set ("target", std::move (target));
    o.set ("style", Json::string (MorvClipAudioProcessor::styleNames()[r.style]));
    // The section is counted in samples, so both fields are divided by the input's rate: a start
    // of 1,323,000 at 44100 Hz is 30 s.
    o.set ("section", Json::object().set ("start", Json::number ((double) r.section.start / r.input.sampleRate, 3))
                                    .set ("seconds", Json::number ((double) r.section.length / r.input.sampleRate, 3)));
    o.set ("listenedLufs", readingJson (r.run.listenedLufs));
    o.set ("passes", std::move (passes));

    auto wholePasses = Json::array();
    // These passes cover the whole file and also carry the output gain, which the passes on the
    // section above do not have.
    for (const auto& p : r.whole.passes)
        wholePasses.append (Json::object().set ("lufs", readingJson (p.lufs)).set ("truePeak", readingJson (p.truePeak))
                                          .set ("drive", Json::number (p.drive, 3)).set ("output", Json::number (p.output, 3))
                                          .set ("ceiling", Json::number (p.ceiling, 3)).set ("grade", Json::number (p.grade)));
    o.set ("wholeFile", Json::object().set ("passes", std::move (wholePasses))
                                      .set ("targetMet", Json::boolean (r.whole.targetMet))
                                      .set ("ceilingLimits", Json::boolean (r.whole.ceilingLimits)));
    o.set ("settings", std::move (settings));
    return o;
}

// Builds the report for people from the same MasterResult as resultJson. The labels are padded to
// 12 columns so that the values line up.
juce::String resultText (const MasterResult& r)
{
    const auto& platform = MorvClipAudioProcessor::platforms()[(size_t) r.target];
    // Values at or below -99 are shown as a dash, as is NaN, because the comparison fails for it.
    const auto db = [] (float v) { return v > -99.0f ? juce::String (v, 1) : juce::String ("-"); };
    const auto fs = r.input.sampleRate;
    // Minutes and seconds with one decimal. The seconds are padded to four characters, so 65.2 s
    // reads 1:05.2 and not 1:5.2.
    const auto clock = [] (double seconds)
    {
        const int minutes = (int) (seconds / 60.0);
        return juce::String (minutes) + ":" + juce::String (seconds - 60.0 * minutes, 1).paddedLeft ('0', 4);
    };

    juce::String s;
    s << r.input.file << " -> " << r.output.file << "\n";
    s << "  target    " << juce::String::fromUTF8 (platform.name) << " (" << db (platform.lufs) << " LUFS, "
      << db (platform.tp) << " dBTP), style " << MorvClipAudioProcessor::styleNames()[r.style] << "\n";
    // A section shorter than 12 s, which is 529,200 samples at 44100 Hz, is marked as looped.
    s << "  listened  " << juce::String ((double) r.section.length / fs, 1) << " s from "
      << clock ((double) r.section.start / fs) << (r.section.length < (juce::int64) std::llround (12.0 * fs) ? " (looped)" : "")
      << ", " << db (r.run.listenedLufs) << " LUFS\n";
    for (size_t i = 0; i < r.run.passes.size(); ++i)
    {
        const auto& p = r.run.passes[i];
        s << "  pass " << juce::String ((int) i + 1) << "    " << db (p.lufs) << " LUFS, true peak " << db (p.truePeak)
          << " dBTP  (drive " << juce::String (p.drive, 2) << " dB, ceiling " << juce::String (p.ceiling, 2)
          << " dB, grade " << p.grade << ")\n";
    }
    for (size_t i = 0; i < r.whole.passes.size(); ++i)
    {
        const auto& p = r.whole.passes[i];
        s << "  whole " << juce::String ((int) i + 1) << "   " << db (p.lufs) << " LUFS, true peak " << db (p.truePeak)
          << " dBTP  (drive " << juce::String (p.drive, 2) << " dB, output " << juce::String (p.output, 2) << " dB, ceiling "
          << juce::String (p.ceiling, 2) << " dB, grade " << p.grade << ")\n";
    }
    s << "  input     " << db (r.input.integrated) << " LUFS integrated, true peak " << db (r.input.truePeakMax)
      << " dBTP, LRA " << readingText (r.input.loudnessRange, "LU") << ", PLR " << readingText (r.input.peakToLoudness, "LU") << "\n";
    s << "  output    " << db (r.output.integrated) << " LUFS integrated, true peak " << db (r.output.truePeakMax)
      << " dBTP, LRA " << readingText (r.output.loudnessRange, "LU") << ", PLR " << readingText (r.output.peakToLoudness, "LU") << "\n";
    // The verdict comes from targetMet, not from comparing the rounded figures printed above,
    // which could look on target when the exact ones are not.
    if (r.whole.targetMet)
        s << "  on target: the whole file is within " << juce::String (wholeFileToleranceLu, 1) << " LU of "
          << db (platform.lufs) << " LUFS, true peak at or under " << db (platform.tp) << " dBTP\n";
    else
        s << "  TARGET NOT MET: the whole file reaches " << db (r.output.integrated) << " LUFS at " << db (r.output.truePeakMax)
          << " dBTP against " << db (platform.lufs) << " LUFS / " << db (platform.tp) << " dBTP"
          << (r.whole.ceilingLimits ? "; louder would take the true peak over the ceiling" : "") << "\n";
    s << "  settings  (non-default values, as --set takes them)\n";

    // Eleven spaces; the space put before each item makes twelve, the column where the values
    // above begin.
    juce::String line = "           ";
    for (const auto& c : r.changed)
    {
        // The test leaves out the space before the item, so a line can grow to 79 characters: one
        // of 60 still takes an item of 18, while an item of 19 starts a new line.
        if (line.length() + c.length() > 78)
        {
            s << line.trimEnd() << "\n";
            line = "           ";
        }
        line << " " << c;
    }
    // When nothing differs from the defaults, line holds only spaces and trimEnd reduces it to
    // nothing.
    s << line.trimEnd();
    return s;
}

// Does the whole work for one input, possibly while other jobs run on other threads. settings and
// format are shared or passed as const, and the processors, meter and writer are local to the
// call. An empty stateFile means that no state is wanted, and a negative style that none was
// given.
MasterResult masterJob (const Job& job, const juce::File& stateFile, const ProcessorSettings& settings,
                        const OutputFormat& format, int target, int style, bool overwrite, const Console& console)
{
    MasterResult r;
    r.target = target;

    const auto in = openInput (job.input);
    ProgressBar progress (console, "measure " + job.input.getFileName());

    // measureFile fills these two along with the report, so busiestSection can pick the section
    // without another read of the file.
    std::vector<float> shortTerm;
    int hopSize = 0;
    r.input = measureFile (in, progress, &shortTerm, &hopSize);
    r.section = busiestSection (shortTerm, hopSize, in.length, in.sampleRate);

    // The style the run uses: the option, else whatever the settings leave.
    if (style < 0)
    {
        // A throwaway processor, used only to learn which style the starting settings lead to. It
        // takes the same settings that are passed to the run below, so both agree.
        MorvClipAudioProcessor probe;
        settings.applyTo (probe);
        style = MorvClipAudioProcessor::styleIndex (probe.apvts.getRawParameterValue (ID::style)->load());
    }
    r.style = style;

    r.run = runAutoMasterOffline (in, r.section, settings, target, style, progress);
    // This comes before the writer is created, so a silent input leaves no output behind. The code
    // after it relies on badInput not returning.
    if (r.run.noSignal)
    {
        progress.finish();
        badInput (displayPath (job.input) + ": no signal: AUTO MASTER measured nothing to work with (the busiest 12 s "
                  "are silent or quieter than -60 LUFS / -45 dBFS); " + displayPath (job.output) + " not written");
    }

    // The whole file on the target, then written with those settings, exactly as
    // 'render --state' does it.
    r.whole = landWholeFileOnTarget (in, r.run.state, target, progress);
    // The corrected state replaces the one from the run. From here on the render, the saved state
    // file and the reported settings all derive from this one state.
    r.run.state = r.whole.state;
    MorvClipAudioProcessor processor;
    // The state goes into a new processor, so no audio history from the earlier passes can reach
    // the rendered file.
    processor.setStateInformation (r.run.state.getData(), (int) r.run.state.getSize());
    prepareOffline (processor, in.sampleRate, in.channels, offlineBlockSize);

    AtomicAudioWriter writer (job.output, format, in.sampleRate, in.channels, overwrite);
    // Fed during the same pass that writes the file, so the output figures describe this render
    // and not an earlier correction pass.
    LoudnessAnalysis outputMeter (in.sampleRate, in.channels);
    progress.setLabel ("render " + job.input.getFileName());
    renderThrough (processor, in, &writer, outputMeter, progress);
    // Commits the input's length, so the output has as many samples as the input.
    writer.commit (in.length);
    progress.finish();
    // Only a warning: the file has been committed by now and the job still counts as done.
    if (const auto clipped = writer.clipWarning(); clipped.isNotEmpty())
        console.warning (clipped);

    r.output = outputMeter.finish();
    r.output.file = displayPath (job.output);

    // Written after the audio is committed, so a render that fails leaves no state file without
    // its track.
    if (stateFile != juce::File())
        writeFileAtomically (stateFile, r.run.state, overwrite);

    // Read from the processor that made the render, so the listed values are those the file was
    // made with.
    for (auto* p : parameterList (processor))
    {
        const float v = currentValue (*p);
        r.settings.push_back ({ p->getParameterID(), kindOf (*p), valueText (*p, v), v });
        // Compares positions from 0 to 1 rather than values in their own units, so one tolerance
        // suits every parameter whatever its range.
        if (std::abs (p->getValue() - p->getDefaultValue()) > 1.0e-6f)
            r.changed.push_back (p->getParameterID() + "=" + quotedIfSpaced (valueText (*p, v)));
    }

    console.chatter ("wrote " + displayPath (job.output)
                     + (stateFile != juce::File() ? " and " + displayPath (stateFile) : juce::String()));
    return r;
}
} // namespace

// Checks everything that can be checked from the arguments, runs the jobs, then derives the exit
// status and the JSON from what they left behind. A bad option or a clash of paths therefore ends
// the command before a long render has begun.
int runMaster (const std::vector<juce::String>& argList, Console& console)
{
    const auto args = parseArgs ("master", argList,
                                 { { "--target", true }, { "--style", true }, { "--json" }, { "--save-state", true },
                                   { "--state", true }, { "--preset", true }, { "--set", true, true },
                                   { "--out-dir", true }, { "--jobs", true }, { "--report", true }, { "--float" },
                                   { "--overwrite" }, { "--quiet" }, { "--help" } });
    if (args.has ("--help"))
    {
        console.result (masterHelp);
        return exitOk;
    }
    console.quiet = args.has ("--quiet");

    if (! args.has ("--target"))
        badInput ("master: --target NAME|INDEX is required (see 'fennikclip master --help')");
    const int target = findRow (targetNames(), args.value ("--target"));
    if (target < 0)
        badInput ("--target " + args.value ("--target") + ": unknown target; one of: " + targetNames().joinIntoString (", "));

    // Stays at -1 when --style is absent, which tells masterJob to take the style from the
    // starting settings. It is not resolved here, as that needs a processor.
    int style = -1;
    if (args.has ("--style"))
    {
        style = findRow (MorvClipAudioProcessor::styleNames(), args.value ("--style"));
        if (style < 0)
            badInput ("--style " + args.value ("--style") + ": unknown style; one of: "
                      + MorvClipAudioProcessor::styleNames().joinIntoString (", "));
    }

    const bool floatSamples = args.has ("--float");
    const bool overwrite = args.has ("--overwrite");
    // Read once and then shared by all jobs, each of which starts from the same settings.
    const auto settings = settingsFromArgs (args, console);
    const auto jobs = planJobs ("master", args, floatSamples, overwrite);

    // Where each state goes: the file, or NAME.fennikstate in the folder for a batch.
    std::vector<juce::File> stateFiles (jobs.size());
    if (args.has ("--save-state"))
    {
        const auto given = fileFromArgument (args.value ("--save-state"));
        const bool batch = args.has ("--out-dir");
        // A single state path cannot serve several inputs, so with --out-dir it has to be a folder
        // that is already there. The folder is not created.
        if (batch && ! given.isDirectory())
            badInput ("--save-state " + args.value ("--save-state") + ": with --out-dir this must be an existing folder");

        // Every state path is checked against its input, against all audio outputs and against the
        // state paths before it. stateFiles keeps the order of jobs, so index i means the same job
        // in both.
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            stateFiles[i] = batch ? given.getChildFile (jobs[i].input.getFileNameWithoutExtension() + ".fennikstate") : given;
            checkOutputTarget (stateFiles[i], &jobs[i].input, overwrite);
            // Looks at the outputs of all jobs, not just its own, because one job's state could
            // otherwise replace another job's audio. Either form of equality is enough to refuse
            // the path.
            for (const auto& other : jobs)
                if (isSameFile (stateFiles[i], other.output) || stateFiles[i] == other.output)
                    badInput ("--save-state " + displayPath (stateFiles[i]) + ": is also an audio output");
            // The input's extension is dropped from the state name, so a.wav and a.flac in one
            // batch would both give a.fennikstate. Comparing with earlier entries is enough, as
            // each pair comes up once.
            for (size_t k = 0; k < i; ++k)
                if (stateFiles[k] == stateFiles[i])
                    badInput ("--save-state " + displayPath (stateFiles[i]) + ": two inputs would write the same state");
        }
    }

    const bool json = args.has ("--json");
    BatchSettings batch;
    batch.command = "master";
    batch.jobs = jobsFromArgs (args);
    batch.report = reportFromArgs (args, jobs, overwrite);
    // Empty entries mean no state file and are skipped; otherwise they would equal a report path
    // that is empty too and be refused as a clash.
    for (const auto& f : stateFiles)
        if (f != juce::File() && f == batch.report)
            badInput ("--report " + displayPath (batch.report) + ": is also a --save-state file");
    batch.overwrite = overwrite;
    // Name, start and end of each stage as shares of one job. The ranges join without gaps from 0
    // to 1, and the last gets three quarters of the bar. "measure" and "render" are also how the
    // labels set in masterJob begin.
    batch.stages = { { "measure", 0.0, 0.05 }, { "AUTO MASTER: listening", 0.05, 0.1 },
                     { "AUTO MASTER: pass", 0.1, 0.25 }, { "render", 0.25, 1.0 } };

    std::vector<JobOutcome> outcomes;
    // char and not bool, because std::vector<bool> packs its elements into shared bits and writes
    // to neighbouring slots from two threads would then be a data race.
    std::vector<char> missed (jobs.size(), 0); // one slot per job: no two threads share one
    int status = runBatch (jobs, batch, console, [&] (size_t i, const Console& jobConsole)
    {
        const auto r = masterJob (jobs[i], stateFiles[i], settings, outputFormatFor (jobs[i].output, floatSamples),
                                  target, style, overwrite, jobConsole);
        // Reached only when masterJob returns, so a job that throws keeps its 0. A miss changes
        // the exit status only if the batch itself ended with exitOk, so a failure takes
        // precedence over it.
        missed[i] = r.whole.targetMet ? 0 : 1;
        JobOutcome o;
        o.result = resultJson (r);
        // With --json the text stays empty; the output is then put together from the results after
        // the batch.
        if (! json)
            o.text = resultText (r);
        return o;
    }, &outcomes);

    // Every file written, but not every one on its target.
    if (status == exitOk && std::find (missed.begin(), missed.end(), 1) != missed.end())
        status = exitTargetMissed;

    // An interrupted batch prints no JSON at all, not even for the jobs that had finished.
    if (json && status != exitInterrupted)
    {
        // Jobs without a result are left out, so the array can be shorter than the list of inputs:
        // three inputs with one failure give two entries.
        auto all = Json::array();
        for (const auto& o : outcomes)
            if (o.result.has_value())
                all.append (*o.result);
        // The number of jobs decides the shape, not the number of results. A single job prints its
        // bare object, or nothing if it failed; several print an array, even when only one or none
        // of them succeeded.
        if (jobs.size() == 1 && outcomes.front().result.has_value())
            console.result (all.firstMember().dump());
        else if (jobs.size() > 1)
            console.result (all.dump());
    }
    return status;
}

} // namespace morv::cli
