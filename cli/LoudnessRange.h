#pragma once

#include <cstdint>
#include <vector>

namespace morv::cli
{

// Loudness range (LRA, EBU Tech 3342) of a programme, from its short-term
// loudness readings (3 s windows). The readings are counted in a histogram of
// 0.01 LU bins from -70 to +30 LUFS, so memory stays the same whatever the
// programme's length: readings at or below -70 LUFS are dropped (absolute gate),
// the relative gate lies 20 LU below the energy mean of the rest, and the range
// is the distance between the 10th and the 95th percentile of what passes both.
class LoudnessRange
{
public:
    LoudnessRange();

    // One short-term reading of a full 3 s window, LUFS.
    void add (float shortTermLufs);

    // The range in LU; -100 when no reading passed the gates.
    float range() const;

private:
    static constexpr double lowest = -70.0, highest = 30.0;
    static constexpr int binsPerLu = 100;

    std::vector<std::uint32_t> counts;
    double energySum = 0.0; // mean squares of the readings above the absolute gate
    std::uint64_t readings = 0;
};

} // namespace morv::cli
