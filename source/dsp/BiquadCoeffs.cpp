/*
 * Turns a filter shape, frequency, Q and gain into the coefficients of a second-order section, and
 * evaluates the gain of such a section at a frequency. The design step keeps a0 apart until the
 * end and then divides by it, so the struct does not have to store it. The evaluation reads only
 * the stored coefficients and needs the sample rate they were designed for.
 */
#include "BiquadCoeffs.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace morv
{

BiquadCoeffs BiquadCoeffs::make (FilterType type, double fs, double f, double q, double gainDb) noexcept
{
    constexpr double pi = 3.14159265358979323846;

    // Square root of the linear gain. A bell multiplies by A above and divides by A below, so +6
    // dB gives A = 1.413 and a centre gain of A * A = 1.995.
    const double A = std::pow (10.0, gainDb / 40.0);
    // Stays clear of 0 Hz and of half the sample rate: 30 kHz at 48 kHz is designed as 23520 Hz.
    const double designFreq = f < 10.0 ? 10.0 : std::min (f, 0.49 * fs);
    const double w0 = 2.0 * pi * designFreq / fs;
    const double cs = std::cos (w0);
    const double sn = std::sin (w0);
    // The floor on q prevents a division by zero.
    const double alpha = sn / (2.0 * std::max (q, 0.05));
    const double s = std::sqrt (A);

    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

    switch (type)
    {
        case FilterType::Bell:
            b0 = 1 + alpha * A;  b1 = -2 * cs;  b2 = 1 - alpha * A;
            a0 = 1 + alpha / A;  a1 = -2 * cs;  a2 = 1 - alpha / A;
            break;
        case FilterType::LowShelf:
            b0 = A * ((A + 1) - (A - 1) * cs + 2 * s * alpha);
            b1 = 2 * A * ((A - 1) - (A + 1) * cs);
            b2 = A * ((A + 1) - (A - 1) * cs - 2 * s * alpha);
            a0 = (A + 1) + (A - 1) * cs + 2 * s * alpha;
            a1 = -2 * ((A - 1) + (A + 1) * cs);
            a2 = (A + 1) + (A - 1) * cs - 2 * s * alpha;
            break;
        case FilterType::HighShelf:
            b0 = A * ((A + 1) + (A - 1) * cs + 2 * s * alpha);
            b1 = -2 * A * ((A - 1) + (A + 1) * cs);
            b2 = A * ((A + 1) + (A - 1) * cs - 2 * s * alpha);
            a0 = (A + 1) - (A - 1) * cs + 2 * s * alpha;
            a1 = 2 * ((A - 1) - (A + 1) * cs);
            a2 = (A + 1) - (A - 1) * cs - 2 * s * alpha;
            break;
        case FilterType::LowCut:
            b0 = (1 + cs) / 2;  b1 = -(1 + cs);  b2 = (1 + cs) / 2;
            a0 = 1 + alpha;     a1 = -2 * cs;    a2 = 1 - alpha;
            break;
        case FilterType::HighCut:
            b0 = (1 - cs) / 2;  b1 = 1 - cs;     b2 = (1 - cs) / 2;
            a0 = 1 + alpha;     a1 = -2 * cs;    a2 = 1 - alpha;
            break;
        case FilterType::Notch:
            b0 = 1;             b1 = -2 * cs;    b2 = 1;
            a0 = 1 + alpha;     a1 = -2 * cs;    a2 = 1 - alpha;
            break;
        case FilterType::BandPass:
            b0 = alpha;         b1 = 0;          b2 = -alpha;
            a0 = 1 + alpha;     a1 = -2 * cs;    a2 = 1 - alpha;
            break;
        default:
            return {};
    }

    BiquadCoeffs c;
    c.b0 = b0 / a0;
    c.b1 = b1 / a0;
    c.b2 = b2 / a0;
    c.a1 = a1 / a0;
    c.a2 = a2 / a0;
    return c;
}

double BiquadCoeffs::magnitudeDb (double f, double fs) const noexcept
{
    constexpr double pi = 3.14159265358979323846;
    // Negative because z1 stands for a delay of one sample, e^(-jw).
    const double w = -2.0 * pi * f / fs;
    const std::complex<double> z1 (std::cos (w), std::sin (w));
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    return 20.0 * std::log10 (std::max (std::abs (h), 1.0e-9));
}

} // namespace morv
