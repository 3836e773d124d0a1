#pragma once

#include "processor/PluginProcessor.h"

namespace morv::cli
{

struct InputFile;
class AtomicAudioWriter;
class LoudnessAnalysis;
class ProgressBar;

// Host block size of the offline runs.
constexpr int offlineBlockSize = 512;

// Runs the whole input through a prepared processor into the writer. The
// processor's latency is compensated: the input is followed by 'latency'
// samples of silence and the first 'latency' output samples are dropped, so the
// output has the input's length and timing. The output is also fed to outputMeter;
// with no writer it is only measured.
void renderThrough (MorvClipAudioProcessor& processor, const InputFile& in, AtomicAudioWriter* out,
                    LoudnessAnalysis& outputMeter, ProgressBar& progress);

} // namespace morv::cli
