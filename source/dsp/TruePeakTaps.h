#pragma once

#include <cmath>

namespace morv
{

// Polyphase interpolator for true-peak estimates: a Kaiser-windowed sinc that
// gives the signal at the offsets k / phases (k = 0 .. phases-1) after a sample,
// from the tapsPerPhase samples around it. Phase 0 reproduces the sample itself
// exactly; every phase has unity gain at DC.
//
// taps[k * tapsPerPhase + m] multiplies the sample at offset (m - (tapsPerPhase/2 - 1))
// from the one the offset k / phases is measured from: m = 0 is the oldest sample.
// The zeroth-order modified Bessel function of the first kind, for Kaiser windows.
inline double kaiserBessel0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
    }
    return sum;
}

inline void designTruePeakTaps (float* taps, int phases, int tapsPerPhase, double beta) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const auto bessel0 = kaiserBessel0;

    const int half = tapsPerPhase / 2;
    for (int k = 0; k < phases; ++k)
    {
        const double offset = (double) k / (double) phases;
        double values[128] {};
        double sum = 0.0;
        for (int m = 0; m < tapsPerPhase && m < 128; ++m)
        {
            const double t = offset - (double) (m - (half - 1));
            // sin (pi * n) is not exactly 0 in floating point: phase 0 is set exactly.
            if (k == 0)
            {
                values[m] = std::abs (t) < 1.0e-12 ? 1.0 : 0.0;
                sum += values[m];
                continue;
            }
            const double s = std::abs (t) < 1.0e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
            const double r = t / (double) half;
            const double w = std::abs (r) >= 1.0 ? 0.0 : bessel0 (beta * std::sqrt (1.0 - r * r)) / bessel0 (beta);
            values[m] = s * w;
            sum += values[m];
        }
        for (int m = 0; m < tapsPerPhase && m < 128; ++m)
            taps[k * tapsPerPhase + m] = (float) (values[m] / sum);
    }
}

} // namespace morv
