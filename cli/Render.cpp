/*
 * Pulls a file block by block through the processor and hands the delayed output to the writer and
 * the meter. The loop runs for the input length plus the latency, so the tail still inside the
 * processor comes out. The processor must already be prepared for offlineBlockSize and the file's
 * channel count.
 */
#include "Render.h"
#include "AudioFiles.h"
#include "Console.h"
#include "Failure.h"
#include "Loudness.h"

namespace morv::cli
{

void renderThrough (MorvClipAudioProcessor& processor, const InputFile& in, AtomicAudioWriter* out,
                    LoudnessAnalysis& outputMeter, ProgressBar& progress)
{
    const int latency = processor.getLatencySamples();
    const juce::int64 total = in.length + latency;

    juce::AudioBuffer<float> block (in.channels, offlineBlockSize);
    juce::MidiBuffer midi;

    for (juce::int64 pos = 0; pos < total; pos += offlineBlockSize)
    {
        throwIfInterrupted();
        const int n = (int) std::min ((juce::int64) offlineBlockSize, total - pos);

        // Input, then silence to flush the latency.
        block.clear();
        if (pos < in.length)
            in.read (block, 0, pos, (int) std::min ((juce::int64) n, in.length - pos));

        // Shrinks the last block after reading and keeps its content, so exactly total samples are
        // processed.
        if (n < offlineBlockSize)
            block.setSize (in.channels, n, true, false, true);
        processor.processBlock (block, midi);

        // Output sample pos + i belongs to input sample pos + i - latency.
        const int skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, (juce::int64) latency - pos);
        // With a latency of 700, the first block is skipped whole, the second skips 188 and passes
        // on 324, and later ones skip nothing.
        if (n > skip)
        {
            if (out != nullptr)
                out->write (block, skip, n - skip);
            outputMeter.feed (block, skip, n - skip);
        }
        progress.update ((double) (pos + n) / (double) total);
    }
}

} // namespace morv::cli
