#pragma once

#include "processor/PluginProcessor.h"

#include <vector>

namespace morv::cli
{

struct InputFile;
class ProgressBar;

// One whole-file measurement after AUTO MASTER: what the whole rendered file
// measured and the settings it was rendered with.
struct WholeFilePass
{
    float lufs, truePeak, drive, output, ceiling;
    int grade;
};

struct WholeFileOutcome
{
    std::vector<WholeFilePass> passes;
    juce::MemoryBlock state;  // the settings to render the file with
    bool targetMet = false;   // within 0.5 LU of the target, true peak at or under its ceiling
    bool ceilingLimits = false; // louder was needed, but only by going over the ceiling
};

// Whole-file loudness within this of the target counts as on target.
constexpr float wholeFileToleranceLu = 0.5f;
// Whole-file measurements at most (the first one measures AUTO MASTER's result).
constexpr int maxWholeFilePasses = 5;

// AUTO MASTER listens to 12 s, but a platform measures the whole file, whose
// intros, breaks and outros are quieter. Starting from the run's state, renders
// the whole file (measuring only), and corrects until its integrated loudness
// is within 0.5 LU of the target and its true peak at or under the target's
// ceiling: drive first; output gain once the clipper no longer gets louder for
// more drive (at its limit) and only as far as the true peak allows; the
// clipper's ceiling when the true peak is over.
WholeFileOutcome landWholeFileOnTarget (const InputFile& in, const juce::MemoryBlock& startState, int target,
                                        ProgressBar& progress);

} // namespace morv::cli
