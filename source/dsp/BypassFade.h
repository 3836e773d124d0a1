#pragma once

#include <algorithm>

namespace morv
{

// Host bypass as a cross-fade between the processed output and the dry signal
// delayed by the reported latency, so that a bypassed instance stays in time
// with its neighbours and switching never clicks. The fade runs sample by
// sample over a fixed length and carries on across blocks; once it has ended,
// bypassed output is the delayed dry signal exactly.
class BypassFade
{
public:
    // The first block after preparing starts in its state without a fade.
    void prepare (int fadeLengthSamples) noexcept
    {
        length = std::max (1, fadeLengthSamples);
        position = 0;
        bypassed = false;
        started = false;
    }

    // The host's bypass state for the block about to be processed.
    void setBypassed (bool shouldBeBypassed) noexcept
    {
        bypassed = shouldBeBypassed;
        if (! started)
        {
            started = true;
            position = bypassed ? length : 0;
        }
    }

    // True while the output is the processed signal alone.
    bool isProcessing() const noexcept { return position == 0 && ! bypassed; }

    // Mixes wet[ch][0..n) towards dry[ch][0..n) for the first nch channels.
    void process (float* const* wet, const float* const* dry, int nch, int n) noexcept
    {
        const int target = bypassed ? length : 0;
        int i = 0;
        while (i < n && position != target)
        {
            position += bypassed ? 1 : -1;
            const float a = (float) position / (float) length;
            for (int ch = 0; ch < nch; ++ch)
                wet[ch][i] += (dry[ch][i] - wet[ch][i]) * a;
            ++i;
        }
        if (position == length && i < n)
            for (int ch = 0; ch < nch; ++ch)
                std::copy (dry[ch] + i, dry[ch] + n, wet[ch] + i);
    }

private:
    int length = 1, position = 0;
    bool bypassed = false, started = false;
};

} // namespace morv
