#pragma once

#include "BiquadCoeffs.h"

#include <array>
#include <juce_audio_basics/juce_audio_basics.h>

namespace morv
{

// The master EQ ahead of the clipper: 8 parametric bands, then 20 graphic
// half-octave bells, all in series, in double precision, on channels 0 and 1.
class MasterEQ
{
public:
    static constexpr int numPeqBands = 8;
    static constexpr int numGeqBands = 20;
    static constexpr double geqQ = 2.87;

    struct PeqBand
    {
        bool enabled = false;
        int type = (int) FilterType::Bell;
        float freq = 1000.0f;
        float gain = 0.0f;
        float q = 0.707f;

        bool operator== (const PeqBand& o) const noexcept
        {
            return enabled == o.enabled && type == o.type && freq == o.freq && gain == o.gain && q == o.q;
        }
        bool operator!= (const PeqBand& o) const noexcept { return ! (*this == o); }
    };

    static const std::array<float, numGeqBands>& geqFrequencies() noexcept;

    // Stores the rate, marks every band as changed and clears all filter state.
    void prepare (double sampleRate) noexcept;

    // Apply new settings; coefficients are recomputed only when something differs.
    void setPeqBand (int index, const PeqBand& band) noexcept;
    void setGeqGain (int index, float gainDb) noexcept;

    void process (juce::AudioBuffer<float>& buffer, int start, int n, bool peqOn, bool geqOn) noexcept;

    // True when process() with these switches would leave the signal untouched.
    bool isTransparent (bool peqOn, bool geqOn) const noexcept;

    const PeqBand& getPeqBand (int index) const noexcept { return peq[(size_t) index]; }
    float getGeqGain (int index) const noexcept { return geqGain[(size_t) index]; }
    const BiquadCoeffs& getPeqCoeffs (int index) const noexcept { return peqCoeffs[(size_t) index]; }
    const BiquadCoeffs& getGeqCoeffs (int index) const noexcept { return geqCoeffs[(size_t) index]; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Bands that cost nothing: switched off, or a gain-type band at under 0.01 dB.
    // The threshold sits a little below 0.01 because a gain parameter's 0.01 dB
    // steps land beside their values in float: +0.01 dB is stored as 0.00999999.
    static constexpr float minActiveGainDb = 0.0095f;
    static bool peqBandIsActive (const PeqBand& b) noexcept;
    static bool geqBandIsActive (float gainDb) noexcept { return std::abs (gainDb) >= minActiveGainDb; }

    // The widest vectors process() may use, in bits: 512, 256 or 128, and never
    // wider than the processor has. Every width gives the same output; tests
    // lower it to run the narrower paths on a wide machine.
    int vectorBits = 512;

private:
    struct State { double s1[2] {}, s2[2] {}; };

    static void runBand (const BiquadCoeffs& c, State& st, float* l, float* r, int n) noexcept;
    void rebuildActiveLists() noexcept;

    double sampleRate = 44100.0;

    std::array<PeqBand, numPeqBands> peq {};
    std::array<BiquadCoeffs, numPeqBands> peqCoeffs {};
    std::array<State, numPeqBands> peqState {};

    std::array<float, numGeqBands> geqGain {};
    std::array<BiquadCoeffs, numGeqBands> geqCoeffs {};
    std::array<State, numGeqBands> geqState {};

    // Indices of the bands that filter, in chain order; rebuilt on every change.
    std::array<int, numPeqBands> activePeq {};
    int numActivePeq = 0;
    std::array<int, numGeqBands> activeGeq {};
    int numActiveGeq = 0;
};

} // namespace morv
