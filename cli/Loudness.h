#pragma once

#include "dsp/LoudnessMeter.h"
#include "Json.h"
#include "LoudnessRange.h"

#include <vector>

namespace morv::cli
{

struct InputFile;
class ProgressBar;

// Loudness readings of a whole file; -100 means nothing was measured.
struct LoudnessReport
{
    juce::String file;
    double sampleRate = 0.0;
    int channels = 0;
    double seconds = 0.0;
    float integrated = -100.0f;   // LUFS
    float momentaryMax = -100.0f; // LUFS
    float shortTermMax = -100.0f; // LUFS, over full 3 s windows (the whole file when shorter)
    float truePeakMax = -100.0f;  // dBTP
    float samplePeak = -100.0f;   // dBFS
    float loudnessRange = -100.0f;  // LU (EBU Tech 3342), from the short-term readings of full 3 s windows
    float peakToLoudness = -100.0f; // LU: truePeakMax - integrated

    Json toJson() const;                  // the keys of 'measure --json'
    juce::String toText() const;          // a few indented lines
};

// Feeds audio of any block size through the project's loudness meter (true peak
// on), reading the momentary and short-term values at the end of every 100 ms hop.
class LoudnessAnalysis
{
public:
    LoudnessAnalysis (double sampleRate, int channels);

    void feed (const juce::AudioBuffer<float>& buffer, int start, int n);

    // Readings so far. The true peak also covers the last samples, which the
    // meter publishes only when a hop is complete: the hop is completed with silence.
    LoudnessReport finish();

    // Short-term loudness at the end of hop k (k = 0 .. hops-1), LUFS.
    const std::vector<float>& shortTermPerHop() const noexcept { return shortTermSeries; }
    int getHopSize() const noexcept { return meter.hopSize; }

private:
    void feedWithinHop (const juce::AudioBuffer<float>& buffer, int start, int n);
    void hopFinished();

    morv::LoudnessMeter meter;
    double sampleRate;
    int channels;
    int inHop = 0;
    juce::int64 total = 0;
    float momentaryMax = -100.0f, shortTermMax = -100.0f, peak = 0.0f;
    std::vector<float> shortTermSeries;
    LoudnessRange range;
    juce::int64 fullWindows = 0; // hops that ended a full 3 s window
    bool finished = false;
};

// Measures a whole file (with a progress bar).
LoudnessReport measureFile (const InputFile& in, ProgressBar& progress, std::vector<float>* shortTermPerHop = nullptr,
                            int* hopSize = nullptr);

// A reading as text with one decimal and its unit, "-" when nothing was measured.
juce::String readingText (float value, const char* unit);

// A LUFS/dB reading in JSON: null when nothing was measured (-99 or below).
Json readingJson (float value);

} // namespace morv::cli
