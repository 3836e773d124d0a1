#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace morv
{

// Whole-sample delay of up to maxDelay samples per channel, processed a block
// at a time. Same output as pushing and popping a sample-by-sample delay line
// (delay 0 passes the input through), without per-sample index arithmetic.
class DryDelay
{
public:
    void prepare (int numChannels, int maxDelaySamples, int maxBlockSize)
    {
        const int needed = maxDelaySamples + maxBlockSize + 1;
        int size = 1;
        while (size < needed)
            size <<= 1;
        mask = size - 1;
        buffer.setSize (std::max (1, numChannels), size);
        channels = std::max (1, numChannels);
        maxDelay = maxDelaySamples;
        maxBlock = maxBlockSize;
        reset();
    }

    void reset() noexcept
    {
        buffer.clear();
        writePos = 0;
    }

    void setDelay (int samples) noexcept { delay = juce::jlimit (0, maxDelay, samples); }
    int getDelay() const noexcept { return delay; }

    // Replaces data[ch][0..n) of the first numCh channels by their delayed version.
    // n must not exceed the prepared block size.
    void process (float* const* data, int numCh, int n) noexcept
    {
        n = std::min (n, maxBlock);
        numCh = std::min (numCh, channels);
        const int size = mask + 1;
        for (int ch = 0; ch < numCh; ++ch)
        {
            float* ring = buffer.getWritePointer (ch);
            float* io = data[ch];

            // write the block
            const int w0 = writePos;
            const int first = std::min (n, size - w0);
            std::copy (io, io + first, ring + w0);
            std::copy (io + first, io + n, ring);

            // read it back delayed
            const int r0 = (w0 - delay + size) & mask;
            const int rFirst = std::min (n, size - r0);
            std::copy (ring + r0, ring + r0 + rFirst, io);
            std::copy (ring, ring + (n - rFirst), io + rFirst);
        }
        writePos = (writePos + n) & mask;
    }

private:
    juce::AudioBuffer<float> buffer;
    int channels = 1, mask = 0, writePos = 0, delay = 0, maxDelay = 0, maxBlock = 0;
};

} // namespace morv
