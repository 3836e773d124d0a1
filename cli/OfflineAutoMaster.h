#pragma once

#include "processor/PluginProcessor.h"

#include <vector>

namespace morv::cli
{

struct InputFile;
struct ProcessorSettings;
class ProgressBar;

// The part of a track AUTO MASTER listens to.
struct Section
{
    juce::int64 start = 0;
    juce::int64 length = 0;
};

// The 12 s with the highest loudness, from the short-term loudness at every
// 100 ms hop: a window of 12 s is scored by the mean energy of the four 3 s
// short-term windows that tile it. A shorter track is taken whole.
Section busiestSection (const std::vector<float>& shortTermPerHop, int hopSize, juce::int64 length, double sampleRate);

// One measuring pass of the run: what it measured and the settings it ran with.
struct PassReport
{
    float lufs, truePeak, drive, ceiling;
    int grade;
};

struct AutoMasterOutcome
{
    bool noSignal = false;
    float listenedLufs = -100.0f; // integrated loudness of what the run listened to
    std::vector<PassReport> passes;
    juce::MemoryBlock state;      // the plug-in state at the end (getStateInformation)
};

// Runs AUTO MASTER offline as a host would: the section is played in a loop
// through processBlock and the processor's timer is called every 1/15 s of
// audio, through listening, the settings computation and the refining passes.
AutoMasterOutcome runAutoMasterOffline (const InputFile& in, const Section& section, const ProcessorSettings& settings,
                                        int target, int style, ProgressBar& progress);

} // namespace morv::cli
