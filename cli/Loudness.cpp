/*
 * Measures loudness and peaks of audio fed in consecutive blocks and formats the results as text
 * or JSON. LoudnessAnalysis cuts the blocks at the meter's hop ends, collects maxima and the
 * short-term series after each hop, and finish combines them into a report, once, after the last
 * feed. measureFile drives this sequence for a whole file. A reading of -100 stands for nothing
 * measured, and both output forms show it as absent rather than as a number.
 */
#include "Loudness.h"
#include "AudioFiles.h"
#include "Console.h"
#include "Failure.h"

#include <cmath>

namespace morv::cli
{

namespace
{
// The limit lies slightly above the -100 marker; a NaN also fails the comparison and counts as not
// measured.
bool measured (float reading) noexcept { return reading > -99.0f; }
} // namespace

juce::String readingText (float value, const char* unit)
{
    if (! measured (value))
        return "-";
    auto text = juce::String (value, 1);
    // A small negative such as -0.04 rounds to -0.0. Other units keep the sign.
    if (text == "-0.0" && juce::String (unit) == "LU") // a ratio or range of nothing has no sign
        text = "0.0";
    return text + " " + unit;
}

Json readingJson (float value)
{
    return measured (value) ? Json::number (value, 2) : Json::null();
}

Json LoudnessReport::toJson() const
{
    auto o = Json::object();
    o.set ("file", Json::string (file));
    o.set ("sampleRate", Json::number (sampleRate, 3));
    o.set ("channels", Json::number (channels));
    o.set ("seconds", Json::number (seconds, 6));
    o.set ("integrated", readingJson (integrated));
    o.set ("momentaryMax", readingJson (momentaryMax));
    o.set ("shortTermMax", readingJson (shortTermMax));
    o.set ("truePeakMax", readingJson (truePeakMax));
    o.set ("samplePeak", readingJson (samplePeak));
    o.set ("loudnessRange", readingJson (loudnessRange));
    o.set ("peakToLoudness", readingJson (peakToLoudness));
    return o;
}

juce::String LoudnessReport::toText() const
{
    juce::String s;
    s << file << "  (" << compactNumber (sampleRate) << " Hz, " << (channels == 1 ? "mono" : "stereo") << ", "
      << juce::String (seconds, 3) << " s)\n";
    s << "  integrated      " << readingText (integrated, "LUFS") << "\n";
    s << "  momentary max   " << readingText (momentaryMax, "LUFS") << "\n";
    s << "  short-term max  " << readingText (shortTermMax, "LUFS") << "\n";
    s << "  true peak max   " << readingText (truePeakMax, "dBTP") << "\n";
    s << "  sample peak     " << readingText (samplePeak, "dBFS") << "\n";
    s << "  loudness range  " << readingText (loudnessRange, "LU") << "\n";
    // The last row has no line break, since the Console methods add their own.
    s << "  PLR             " << readingText (peakToLoudness, "LU");
    return s;
}

//==============================================================================
LoudnessAnalysis::LoudnessAnalysis (double rate, int numChannels)
    : sampleRate (rate), channels (numChannels)
{
    meter.prepare (rate, numChannels);
    // The report's true peak and peak-to-loudness figures depend on this.
    meter.truePeakEnabled = true;
}

void LoudnessAnalysis::feed (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    jassert (! finished);
    // The sample peak is taken straight from the buffer, so it does not depend on hops.
    for (int ch = 0; ch < std::min (channels, buffer.getNumChannels()); ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, start, n));

    // Cut at hop ends so that every hop's readings can be picked up.
    while (n > 0)
    {
        // With a hop of 4800 samples, 4000 of them already filled, a block of 2000 is split into
        // 800 and 1200.
        const int step = std::min (n, meter.hopSize - inHop);
        feedWithinHop (buffer, start, step);
        start += step;
        n -= step;
    }
}

// The range must not cross a hop end, which feed ensures. Otherwise the readings of a finished hop
// would be overtaken by later samples before hopFinished picks them up.
void LoudnessAnalysis::feedWithinHop (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    meter.process (buffer, start, n);
    total += n;
    inHop += n;
    if (inHop >= meter.hopSize)
    {
        inHop = 0;
        hopFinished();
    }
}

void LoudnessAnalysis::hopFinished()
{
    momentaryMax = std::max (momentaryMax, meter.momentary.load());
    const float st = meter.shortTerm.load();
    // Every hop is recorded, including those before the first full window, so that finish has a
    // value for short files.
    shortTermSeries.push_back (st);
    // Thirty hops of a tenth of a second fill the 3 s window. Earlier readings rest on a partly
    // filled one and are kept out of the maximum and the loudness range.
    if (meter.ringFill >= 30)
    {
        shortTermMax = std::max (shortTermMax, st);
        // The loudness range takes a full window every second (every tenth hop from
        // the first full one), where libebur128 and other meters take theirs.
        if (fullWindows++ % 10 == 0)
            range.add (st);
    }
}

LoudnessReport LoudnessAnalysis::finish()
{
    jassert (! finished);
    finished = true;

    LoudnessReport r;
    r.sampleRate = sampleRate;
    r.channels = channels;
    r.seconds = (double) total / sampleRate;
    // Read before the silence below goes into the meter, so that the padding cannot affect it.
    r.integrated = meter.integrated.load();
    r.momentaryMax = momentaryMax;
    // A file shorter than one 3 s window: its short-term loudness is that of the whole file.
    r.shortTermMax = measured (shortTermMax) ? shortTermMax : (shortTermSeries.empty() ? -100.0f : shortTermSeries.back());
    // A peak of 0.5 gives about -6.02 dBFS; digital silence takes the marker, as the logarithm of
    // zero is not finite.
    r.samplePeak = peak > 0.0f ? (float) (20.0 * std::log10 ((double) peak)) : -100.0f;

    // Finish the open hop with silence (at least the interpolator's 12 samples) for the true peak.
    int pad = meter.hopSize - inHop;
    // With 4795 of 4800 samples filled, only 5 would remain, so a further hop is added and the
    // padding is 4805.
    if (pad < 12)
        pad += meter.hopSize;
    juce::AudioBuffer<float> silence (channels, pad);
    silence.clear();
    // Goes to the meter directly and not through feed, so the duration, the short-term series and
    // the loudness range do not count the padding.
    meter.process (silence, 0, pad);
    r.truePeakMax = meter.truePeakMax.load();
    r.loudnessRange = range.range();
    // A difference involving the -100 marker would look like a real ratio, so the field keeps its
    // initial value instead.
    if (measured (r.truePeakMax) && measured (r.integrated))
        r.peakToLoudness = r.truePeakMax - r.integrated;
    return r;
}

LoudnessReport measureFile (const InputFile& in, ProgressBar& progress, std::vector<float>* shortTermPerHop, int* hopSize)
{
    LoudnessAnalysis analysis (in.sampleRate, in.channels);
    constexpr int block = 16384;
    juce::AudioBuffer<float> buffer (in.channels, block);

    // An empty file skips the loop, and with it the division by the length.
    for (juce::int64 pos = 0; pos < in.length; pos += block)
    {
        // Checked once per block, so Ctrl-C takes effect within 16384 samples of work.
        throwIfInterrupted();
        const int n = (int) std::min ((juce::int64) block, in.length - pos);
        in.read (buffer, 0, pos, n);
        analysis.feed (buffer, 0, n);
        progress.update ((double) (pos + n) / (double) in.length);
    }

    // Both output pointers are optional; the series has one value per completed hop, so a last
    // partial hop adds none.
    if (shortTermPerHop != nullptr)
        *shortTermPerHop = analysis.shortTermPerHop();
    if (hopSize != nullptr)
        *hopSize = analysis.getHopSize();

    auto report = analysis.finish();
    // The analysis sees samples only, so the name is filled in here.
    report.file = displayPath (in.file);
    return report;
}

} // namespace morv::cli
