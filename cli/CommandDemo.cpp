/*
 * Renders a synthetic test track into an audio file, block by block. runDemo gets its checked
 * numbers from numberOption, settles the output file and format, and checks the target before it
 * sets up the track, the writer and the progress bar. One buffer carries each block from the track
 * through the optional gain to the writer. The writer's commit comes after the last block, so a
 * loop that is interrupted never reaches it.
 */
#include "AudioFiles.h"
#include "Commands.h"
#include "Console.h"
#include "DemoTrack.h"
#include "Failure.h"
#include "Options.h"

#include <charconv>
#include <cmath>

namespace morv::cli
{

namespace
{
const char* const demoHelp = R"(Usage: fennikclip demo OUT [options]

Writes a synthetic club track at 128 BPM to try the clipper and AUTO MASTER on:
kick, off-beat bass, hats, a quiet break and a drop. The same options always give
the same file. Peaks are near -6 dBFS, so there is room to master.

  --seconds N    length, 1 to 600 (default 30)
  --rate HZ      sample rate, 22050 to 192000 (default 44100)
  --mono         one channel instead of two
  --gain DB      level change in dB, -40 to +6 (default 0), e.g. to try
                 AUTO MASTER on quieter or louder mixes
  --float        32-bit float WAV instead of 24-bit PCM
  --overwrite    replace an existing OUT
  --quiet, -q    no progress bar and no other chatter
  --help, -h     this text)";

// A plain decimal number from lo to hi ("1..5", "1e3x" and the like are refused);
// wholeOnly refuses fractions too.
double numberOption (const ParsedArgs& args, const char* name, double fallback, double lo, double hi, bool wholeOnly = false)
{
    // The fallback is returned as it stands, without the range check below.
    if (! args.has (name))
        return fallback;
    const auto text = args.value (name).trim();
    // std::from_chars accepts no leading plus sign, so one is cut off first: "+6" is read as 6.
    const auto utf8 = (text.startsWithChar ('+') ? text.substring (1) : text).toStdString();
    double v = 0.0;
    // The fixed format reads no exponent: "1e3" stops at the e, which leaves end short of the end
    // of the text.
    const auto [end, error] = std::from_chars (utf8.data(), utf8.data() + utf8.size(), v, std::chars_format::fixed);
    // The whole text must be used up. Writing the range test as a negation also refuses NaN, for
    // which both comparisons are false.
    if (utf8.empty() || error != std::errc() || end != utf8.data() + utf8.size() || ! (v >= lo && v <= hi))
        badInput (juce::String (name) + " " + text + ": expected a number from " + compactNumber (lo) + " to "
                  + compactNumber (hi));
    if (wholeOnly && v != std::floor (v))
        badInput (juce::String (name) + " " + text + ": expected a whole number (of Hz), from " + compactNumber (lo)
                  + " to " + compactNumber (hi));
    return v;
}
} // namespace

int runDemo (const std::vector<juce::String>& argList, Console& console)
{
    const auto args = parseArgs ("demo", argList,
                                 { { "--seconds", true }, { "--rate", true }, { "--gain", true }, { "--mono" }, { "--float" },
                                   { "--overwrite" }, { "--quiet" }, { "--help" } });
    if (args.has ("--help"))
    {
        console.result (demoHelp);
        return exitOk;
    }
    console.quiet = args.has ("--quiet");

    if (args.positionals.size() != 1)
        badInput ("demo: expected one output file (see 'fennikclip demo --help')");

    const double seconds = numberOption (args, "--seconds", 30.0, 1.0, 600.0);
    const double rate = numberOption (args, "--rate", 44100.0, minSampleRate, maxSampleRate, true);
    // 0 dB gives a factor of exactly 1, which lets the loop skip the multiplication; -40 dB gives
    // 0.01.
    const float gain = juce::Decibels::decibelsToGain ((float) numberOption (args, "--gain", 0.0, -40.0, 6.0));
    const int channels = args.has ("--mono") ? 1 : 2;
    const bool overwrite = args.has ("--overwrite");

    const auto out = fileFromArgument (args.positionals[0]);
    const auto format = outputFormatFor (out, args.has ("--float"));
    checkOutputTarget (out, nullptr, overwrite);

    DemoTrack track (rate, seconds);
    AtomicAudioWriter writer (out, format, rate, channels, overwrite);
    ProgressBar progress (console, "demo " + out.getFileName());

    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer (channels, block);
    for (juce::int64 pos = 0; pos < track.getLength(); pos += block)
    {
        throwIfInterrupted();
        // The last block takes only what is left: a track of 1,323,000 samples has 322 full blocks
        // and a final one of 4088.
        const int n = (int) std::min ((juce::int64) block, track.getLength() - pos);
        track.render (buffer, 0, n);
        if (gain != 1.0f)
            buffer.applyGain (0, n, gain);
        writer.write (buffer, 0, n);
        progress.update ((double) (pos + n) / (double) track.getLength());
    }
    writer.commit (track.getLength());
    progress.finish();

    console.chatter ("wrote " + displayPath (out) + "  (" + compactNumber (seconds) + " s, " + compactNumber (rate)
                     + " Hz, " + (channels == 1 ? "mono" : "stereo") + ")");
    return exitOk;
}

} // namespace morv::cli
