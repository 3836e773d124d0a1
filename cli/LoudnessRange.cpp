#include "LoudnessRange.h"

#include <algorithm>
#include <cmath>

namespace morv::cli
{

LoudnessRange::LoudnessRange()
    : counts ((size_t) ((highest - lowest) * binsPerLu), 0)
{
}

void LoudnessRange::add (float shortTermLufs)
{
    const double lufs = shortTermLufs;
    if (! (lufs > lowest)) // also drops NaN
        return;

    energySum += std::pow (10.0, (lufs + 0.691) / 10.0);
    ++readings;
    const auto bin = (long) std::floor ((lufs - lowest) * binsPerLu);
    ++counts[(size_t) std::clamp (bin, 0L, (long) counts.size() - 1)];
}

float LoudnessRange::range() const
{
    if (readings == 0)
        return -100.0f;

    // Relative gate: 20 LU below the loudness of the mean energy; a bin counts
    // when its centre lies at or above the gate.
    const double gate = 10.0 * std::log10 (energySum / (double) readings) - 0.691 - 20.0;
    const auto centre = [] (size_t bin) { return lowest + ((double) bin + 0.5) / binsPerLu; };
    size_t first = 0;
    while (first < counts.size() && centre (first) < gate)
        ++first;

    std::uint64_t passed = 0;
    for (size_t b = first; b < counts.size(); ++b)
        passed += counts[b];
    if (passed == 0)
        return -100.0f;

    // Nearest-rank percentiles over the sorted readings that passed.
    const auto rankLow = (std::uint64_t) std::llround ((double) (passed - 1) * 0.10);
    const auto rankHigh = (std::uint64_t) std::llround ((double) (passed - 1) * 0.95);
    double low = 0.0, high = 0.0;
    std::uint64_t seen = 0;
    bool lowFound = false;
    for (size_t b = first; b < counts.size(); ++b)
    {
        seen += counts[b];
        if (! lowFound && seen > rankLow)
        {
            low = centre (b);
            lowFound = true;
        }
        if (seen > rankHigh)
        {
            high = centre (b);
            break;
        }
    }
    return (float) (high - low);
}

} // namespace morv::cli
