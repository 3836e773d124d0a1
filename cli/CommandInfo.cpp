// measure, presets and params: commands that read and print.

#include "AudioFiles.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "Loudness.h"
#include "Options.h"
#include "Settings.h"

namespace morv::cli
{

namespace
{
const char* const measureHelp = R"(Usage: fennikclip measure FILE... [--json]

Loudness of each file with the plug-in's own BS.1770 meter: integrated,
maximum momentary (400 ms), maximum short-term (3 s) loudness in LUFS, maximum
true peak in dBTP, sample peak in dBFS, the loudness range (LRA, EBU Tech 3342:
the 10th to 95th percentile of the short-term loudness, gated at -70 LUFS and
20 LU below its mean) in LU and the peak-to-loudness ratio (PLR: maximum true
peak minus integrated loudness) in LU. '-' (null in JSON) means nothing was
measured, e.g. silence, or no full 3 s window for the loudness range.

  --json       one JSON object per file (an array when several) with the keys
               file, sampleRate, channels, seconds, integrated, momentaryMax,
               shortTermMax, truePeakMax, samplePeak, loudnessRange,
               peakToLoudness
  --quiet, -q  no progress bar
  --help, -h   this text)";

const char* const presetsHelp = R"(Usage: fennikclip presets [--json]

Lists the 15 factory presets with the values they set. Use one with
'render --preset N' or 'render --preset NAME'.)";

const char* const paramsHelp = R"(Usage: fennikclip params [--json]

Lists the 75 parameters with their kind, range, default and unit. Set them
with 'render --set ID=VALUE' in the units shown.)";

// Fills s up to a table column of the given width. Text that is as wide as the column or wider is
// not cut but gets one space, so it shifts the rest of its row instead of running into the next
// cell: "drive" in width 8 gets three spaces, an eight-letter word gets one.
juce::String padded (const juce::String& s, int width)
{
    return s.length() >= width ? s + " " : s.paddedRight (' ', width);
}
} // namespace

// Works in two passes over the files, one that opens them all and one that measures them, and
// collects the reports before it prints any. A file named twice is measured and reported twice.
int runMeasure (const std::vector<juce::String>& argList, Console& console)
{
    const auto args = parseArgs ("measure", argList, { { "--json" }, { "--quiet" }, { "--help" } });
    if (args.has ("--help"))
    {
        console.result (measureHelp);
        return exitOk;
    }
    console.quiet = args.has ("--quiet");

    if (args.positionals.empty())
        badInput ("measure: no files given (see 'fennikclip measure --help')");

    std::vector<juce::File> files;
    for (const auto& p : args.positionals)
    {
        files.push_back (fileFromArgument (p));
        openInput (files.back()); // every file is checked before any is measured
    }

    std::vector<LoudnessReport> reports;
    for (const auto& f : files)
    {
        // The file is opened anew here, since the first pass kept only the path and not what
        // openInput returned.
        const auto in = openInput (f);
        ProgressBar progress (console, "measure " + f.getFileName());
        reports.push_back (measureFile (in, progress));
    }

    if (args.has ("--json"))
    {
        // The number of files decides the shape: one file prints a bare object, two or more print
        // an array in the order of the arguments.
        if (reports.size() == 1)
            console.result (reports.front().toJson().dump());
        else
        {
            auto all = Json::array();
            for (const auto& r : reports)
                all.append (r.toJson());
            console.result (all.dump());
        }
    }
    else
    {
        // The line break goes in front of every report but the first, which leaves a blank line
        // between reports if console.result ends its text with a line break of its own.
        for (size_t i = 0; i < reports.size(); ++i)
            console.result ((i > 0 ? "\n" : "") + reports[i].toText());
    }
    return exitOk;
}

// Steps one processor through its programs and reads the parameters back after each change. The
// table and the JSON array are built side by side in the same loop, and --json only picks which of
// them is printed.
int runPresets (const std::vector<juce::String>& argList, Console& console)
{
    const auto args = parseArgs ("presets", argList, { { "--json" }, { "--help" } });
    if (args.has ("--help"))
    {
        console.result (presetsHelp);
        return exitOk;
    }

    // The values come from choosing each program on a processor.
    static const juce::String shown[] = { ID::drive, ID::ceiling, ID::knee, ID::grade, ID::style, ID::os };
    MorvClipAudioProcessor processor;
    auto all = Json::array();
    juce::String text = padded ("#", 4) + padded ("name", 22) + padded ("drive", 8) + padded ("ceiling", 9)
                        + padded ("knee", 7) + padded ("grade", 7) + padded ("style", 13) + "oversampling\n";

    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        // The program must be selected before the parameters are read below, as currentValue looks
        // at the processor's present state.
        processor.setCurrentProgram (i);
        auto o = Json::object();
        o.set ("index", Json::number (i));
        o.set ("name", Json::string (processor.getProgramName (i)));
        text << padded (juce::String (i), 4) << padded (processor.getProgramName (i), 22);

        // One width for each entry of shown, in the same order and equal to the widths in the
        // header row. An entry added to shown needs one here and in the header as well. The 0
        // marks the last column, which is written without padding so that rows do not end in
        // spaces.
        const int widths[] = { 8, 9, 7, 7, 13, 0 };
        for (size_t k = 0; k < std::size (shown); ++k)
        {
            auto* p = processor.apvts.getParameter (shown[k]);
            const float v = currentValue (*p);
            const auto kind = kindOf (*p);
            // A choice goes into the JSON as its text, anything else as a number.
            o.set (shown[k], kind == "choice" ? Json::string (valueText (*p, v)) : Json::number (v, 4));
            text << (widths[k] > 0 ? padded (valueText (*p, v), widths[k]) : valueText (*p, v));
        }
        text << (i + 1 < processor.getNumPrograms() ? "\n" : "");
        all.append (std::move (o));
    }

    console.result (args.has ("--json") ? all.dump() : text);
    return exitOk;
}

// Describes the parameters from their definitions on a fresh processor. As in runPresets, each
// turn of the loop adds one table row and one JSON object, and the choice between them comes at
// the end.
int runParams (const std::vector<juce::String>& argList, Console& console)
{
    const auto args = parseArgs ("params", argList, { { "--json" }, { "--help" } });
    if (args.has ("--help"))
    {
        console.result (paramsHelp);
        return exitOk;
    }

    MorvClipAudioProcessor processor;
    auto all = Json::array();
    juce::String text = padded ("id", 14) + padded ("name", 16) + padded ("kind", 8) + padded ("default", 17)
                        + padded ("unit", 6) + "range\n";

    const auto params = parameterList (processor);
    for (size_t i = 0; i < params.size(); ++i)
    {
        auto& p = *params[i];
        const auto kind = kindOf (p);
        const auto& range = p.getNormalisableRange();
        // getDefaultValue returns a position from 0 to 1, which convertFrom0to1 maps into the
        // parameter's own range: on a linear range from -24 to 0, a position of 0.5 becomes -12.
        const float def = p.convertFrom0to1 (p.getDefaultValue());
        const auto unit = unitOf (p.getParameterID());

        auto o = Json::object();
        o.set ("id", Json::string (p.getParameterID()));
        // 100 is the longest name getName may return, far wider than the 16 columns of the table,
        // so the column width does not shorten a name.
        o.set ("name", Json::string (p.getName (100)));
        o.set ("kind", Json::string (kind));

        juce::String rangeText;
        // The list of choices exists only on the JUCE choice class, so this case is found by a
        // cast while the others go by kind. A choice has no min, max or step in the JSON.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            auto choices = Json::array();
            for (const auto& c : choice->choices)
                choices.append (Json::string (c));
            o.set ("choices", std::move (choices));
            o.set ("default", Json::string (valueText (p, def)));
            rangeText = choice->choices.joinIntoString (" | ");
        }
        else if (kind == "bool")
        {
            // A switch is held as a float, so anything above one half counts as on.
            o.set ("default", Json::boolean (def > 0.5f));
            rangeText = "on | off";
        }
        else
        {
            o.set ("min", Json::number (range.start, 4));
            o.set ("max", Json::number (range.end, 4));
            o.set ("step", Json::number (range.interval, 4));
            o.set ("default", Json::number (def, 4));
            rangeText = compactNumber (range.start, 4) + " .. " + compactNumber (range.end, 4);
            // The table names the step for the float kind only; the JSON has it for every
            // parameter that reaches this branch.
            if (kind == "float")
                rangeText << " (step " << compactNumber (range.interval, 4) << ")";
        }
        // A parameter without a unit gets null in the JSON and six spaces in the table, which
        // keeps the range column aligned.
        o.set ("unit", unit.isEmpty() ? Json::null() : Json::string (unit));
        all.append (std::move (o));

        // These widths repeat those of the header row (14, 16, 8, 17, 6) and have to change
        // together with them.
        text << padded (p.getParameterID(), 14) << padded (p.getName (100), 16) << padded (kind, 8)
             << padded (valueText (p, def), 17) << padded (unit, 6) << rangeText
             << (i + 1 < params.size() ? "\n" : "");
    }

    console.result (args.has ("--json") ? all.dump() : text);
    return exitOk;
}

} // namespace morv::cli
