#pragma once

namespace morv
{

// Filter shapes. The numeric values are the choice indices of the band type
// parameters and are stored in host projects.
enum class FilterType : int
{
    Bell = 0,
    LowShelf = 1,
    HighShelf = 2,
    LowCut = 3,
    HighCut = 4,
    Notch = 5,
    BandPass = 6
};

// One second-order section, normalised by a0:
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct BiquadCoeffs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    // Audio EQ Cookbook design (constant-Q form). Unknown types give the identity.
    static BiquadCoeffs make (FilterType type, double sampleRate, double freq, double q, double gainDb) noexcept;
    static BiquadCoeffs make (int type, double sampleRate, double freq, double q, double gainDb) noexcept
    {
        return make (static_cast<FilterType> (type), sampleRate, freq, q, gainDb);
    }

    // Gain of the section at freq, in dB, floored at -180 dB.
    double magnitudeDb (double freq, double sampleRate) const noexcept;

    bool operator== (const BiquadCoeffs& o) const noexcept
    {
        return b0 == o.b0 && b1 == o.b1 && b2 == o.b2 && a1 == o.a1 && a2 == o.a2;
    }
};

} // namespace morv
