/*
 * Checks the second-order filter sections that BiquadCoeffs::make designs and the response that
 * magnitudeDb reports for them. The expected values come from two independent sources: analog
 * prototype formulas, and a sine run through the difference equation. Both work over one shared
 * table of designs. The remaining tests pin single points of the response, the limits on frequency
 * and Q, the identity for unknown types and the types that ignore gain. Those on limits, unknown
 * types and gain compare whole coefficient records exactly, so a change in rounding on one side
 * only can fail them.
 */
#include <gtest/gtest.h>

#include "dsp/BiquadCoeffs.h"

#include <cmath>
#include <complex>
#include <string>
#include <vector>

using morv::BiquadCoeffs;
using morv::FilterType;

namespace
{

constexpr double pi = 3.14159265358979323846;

// The tests of the frequency limits, the Q limit and the integer overload walk this list.
// UnknownTypesGiveTheIdentity expects index 7 to be unknown, so a new type that takes that index
// must be added here and removed there.
const FilterType allTypes[] { FilterType::Bell,    FilterType::LowShelf, FilterType::HighShelf, FilterType::LowCut,
                              FilterType::HighCut, FilterType::Notch,    FilterType::BandPass };

std::string describe (FilterType t, double fs, double f, double q, double g)
{
    return "type " + std::to_string ((int) t) + ", fs " + std::to_string (fs) + ", f " + std::to_string (f)
         + ", Q " + std::to_string (q) + ", gain " + std::to_string (g);
}


// The cookbook's analog prototypes (normalised to a centre of 1 rad/s). The
// bilinear transform prewarped at the centre maps digital frequency f to
// s = j tan(pi f / fs) / tan(pi f0 / fs), so the digital response must equal
// the prototype's there, for every frequency.
double prototypeMagnitudeDb (FilterType type, double omega, double q, double gainDb)
{
    const std::complex<double> s (0.0, omega);
    // A is the square root of the linear gain, because numerator and denominator each carry one
    // factor of it. For a 6 dB bell A is 1.4125; at s = j the quotient is A * A = 1.995, which is
    // 6 dB again.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double rA = std::sqrt (A);
    std::complex<double> h;
    // A new type needs its own case. Without one h stays zero and the result is minus infinity,
    // which ResponseMatchesTheAnalogPrototypes skips as a zero of the filter.
    switch (type)
    {
        case FilterType::Bell:      h = (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0); break;
        // The low shelf runs from A * A at s = 0 to 1 at high s, and the high shelf the other way
        // round. At the centre both have magnitude A, which is half the gain in dB.
        case FilterType::LowShelf:  h = A * (s * s + (rA / q) * s + A) / (A * s * s + (rA / q) * s + 1.0); break;
        case FilterType::HighShelf: h = A * (A * s * s + (rA / q) * s + 1.0) / (s * s + (rA / q) * s + A); break;
        // At the centre both cuts have a magnitude of exactly q, so a Q of 0.5 gives about -6 dB
        // and a Q of 2 about +6 dB.
        case FilterType::LowCut:    h = (s * s) / (s * s + s / q + 1.0); break;
        case FilterType::HighCut:   h = 1.0 / (s * s + s / q + 1.0); break;
        case FilterType::Notch:     h = (s * s + 1.0) / (s * s + s / q + 1.0); break;
        case FilterType::BandPass:  h = (s / q) / (s * s + s / q + 1.0); break;
    }
    return 20.0 * std::log10 (std::abs (h));
}

// Runs a sine through the section's difference equation and fits the steady
// state y = p sin + c cos by least squares; returns the gain in dB.
double measuredSineGainDb (const BiquadCoeffs& c, double f, double fs)
{
    // One second passes before the fit starts, then half a second is fitted. The slowest design
    // below, the 60 Hz band-pass with Q 8, decays at about 23.6 per second, so its start-up
    // transient has shrunk to roughly 6e-11 by then.
    const int total = (int) (1.5 * fs), settle = (int) (1.0 * fs);
    const double w = 2.0 * pi * f / fs;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int n = 0; n < total; ++n)
    {
        const double sn = std::sin (w * n), cs = std::cos (w * n);
        // The feedback terms are subtracted, so the record stands for a denominator of 1 + a1 z^-1
        // + a2 z^-2 with the leading coefficient already divided out.
        const double y = c.b0 * sn + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        // The older sample must be moved before the newer one overwrites it.
        x2 = x1; x1 = sn; y2 = y1; y1 = y;
        if (n >= settle)
        {
            ss += sn * sn; sc += sn * cs; cc += cs * cs;
            ys += y * sn;  yc += y * cs;
        }
    }
    // The two normal equations are solved by Cramer's rule. The cross sum sc is kept because half
    // a second need not hold whole periods of the sine. The determinant vanishes at 0 Hz and at
    // half the rate, where the sine samples are all zero, so f must lie strictly between.
    const double det = ss * cc - sc * sc;
    const double p = (ys * cc - yc * sc) / det;
    const double q = (yc * ss - ys * sc) / det;
    // The input has amplitude 1, so the fitted amplitude is the gain itself; the phase drops out.
    return 20.0 * std::log10 (std::hypot (p, q));
}

struct Design { FilterType type; double f, q, gainDb; };

// Each frequency and Q lies inside the limits that make applies, even at 44100 Hz. Otherwise make
// would design for another centre than the one the prototype is given. Types that ignore the gain
// carry 0.
const std::vector<Design> designs {
    { FilterType::Bell, 1000, 0.707, 6 },      { FilterType::Bell, 80, 4.0, -9 },
    { FilterType::Bell, 12000, 0.3, 12 },      { FilterType::LowShelf, 120, 0.707, 5 },
    { FilterType::LowShelf, 400, 1.5, -8 },    { FilterType::HighShelf, 8000, 0.707, 4 },
    { FilterType::HighShelf, 2500, 0.5, -10 }, { FilterType::LowCut, 25, 0.71, 0 },
    { FilterType::LowCut, 300, 2.0, 0 },       { FilterType::HighCut, 15000, 0.707, 0 },
    { FilterType::HighCut, 900, 5.0, 0 },      { FilterType::Notch, 3000, 8.0, 0 },
    { FilterType::BandPass, 700, 1.2, 0 },     { FilterType::BandPass, 60, 8.0, 0 },
};

} // namespace

TEST (BiquadCoeffs, DefaultRecordIsTheIdentity)
{
    const BiquadCoeffs c;
    EXPECT_EQ (c.b0, 1.0);
    EXPECT_EQ (c.b1, 0.0);
    EXPECT_EQ (c.b2, 0.0);
    EXPECT_EQ (c.a1, 0.0);
    EXPECT_EQ (c.a2, 0.0);
    // Numerator and denominator are both exactly 1 here, so the comparison needs no tolerance.
    for (double f : { 0.0, 100.0, 10000.0, 23999.0 })
        EXPECT_EQ (c.magnitudeDb (f, 48000.0), 0.0);
}

TEST (BiquadCoeffs, ResponseMatchesTheAnalogPrototypes)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& d : designs)
            for (double ratio : { 0.05, 0.3, 0.7, 1.0, 1.4, 3.0, 9.0 })
            {
                const double f = d.f * ratio;
                // The tangent grows without bound towards half the rate. The 12000 Hz bell at
                // ratio 3 is skipped at 48000 Hz, where the limit is 21600, but checked at 96000
                // Hz.
                if (f >= 0.45 * fs)
                    continue;
                SCOPED_TRACE (describe (d.type, fs, d.f, d.q, d.gainDb) + ", at " + std::to_string (f));
                // The tangents carry the warping of the frequency axis. For a 12000 Hz centre at
                // 48000 Hz, ratio 1.4 means 16800 Hz and an omega of 1.963, not 1.4.
                const double expected = prototypeMagnitudeDb (d.type, std::tan (pi * f / fs) / std::tan (pi * d.f / fs),
                                                              d.q, d.gainDb);
                // The notch at ratio 1 has an omega of 1 and a zero numerator, so the expected
                // value is minus infinity and no tolerance could match it.
                if (expected < -140.0)
                    continue; // at a zero: covered by the notch floor test
                const auto c = BiquadCoeffs::make (d.type, fs, d.f, d.q, d.gainDb);
                // The tolerance widens with the distance from 0 dB, from 1e-6 there to 4.1e-5 at
                // -40 dB, since deep attenuation comes from terms that nearly cancel.
                EXPECT_NEAR (c.magnitudeDb (f, fs), expected, 1e-6 * (1.0 + std::abs (expected)));
            }
}

TEST (BiquadCoeffs, ResponseLandmarks)
{
    const double fs = 48000.0;
    struct Case { FilterType type; double f, q, gainDb, probe, expectedDb, tol; };
    // Probes at 0 and 24000 Hz fall on s = 0 and s = infinity of the prototype, where the limits
    // are exact. The band-pass has a true zero at 0 Hz, so its -180 is the floor magnitudeDb is
    // expected to return in place of minus infinity.
    const Case cases[] {
        { FilterType::Bell, 1000, 1.0, 9.0, 1000, 9.0, 1e-9 },
        { FilterType::Bell, 1000, 1.0, -9.0, 1000, -9.0, 1e-9 },
        { FilterType::Bell, 1000, 1.0, 9.0, 0, 0.0, 1e-9 },
        { FilterType::Bell, 1000, 1.0, 9.0, 24000, 0.0, 1e-9 },
        { FilterType::LowShelf, 200, 0.707, 6.0, 0, 6.0, 1e-9 },
        { FilterType::LowShelf, 200, 0.707, 6.0, 200, 3.0, 1e-9 },
        { FilterType::LowShelf, 200, 0.707, 6.0, 24000, 0.0, 1e-9 },
        { FilterType::HighShelf, 5000, 0.707, -6.0, 0, 0.0, 1e-9 },
        { FilterType::HighShelf, 5000, 0.707, -6.0, 5000, -3.0, 1e-9 },
        { FilterType::HighShelf, 5000, 0.707, -6.0, 24000, -6.0, 1e-9 },
        { FilterType::LowCut, 100, 0.5, 7.0, 100, 20.0 * std::log10 (0.5), 1e-9 },
        { FilterType::LowCut, 100, 0.5, 7.0, 24000, 0.0, 1e-9 },
        { FilterType::HighCut, 5000, 2.0, -7.0, 5000, 20.0 * std::log10 (2.0), 1e-9 },
        { FilterType::HighCut, 5000, 2.0, -7.0, 0, 0.0, 1e-9 },
        { FilterType::Notch, 2000, 3.0, 5.0, 0, 0.0, 1e-9 },
        { FilterType::Notch, 2000, 3.0, 5.0, 24000, 0.0, 1e-9 },
        { FilterType::BandPass, 700, 2.0, 12.0, 700, 0.0, 1e-9 },
        { FilterType::BandPass, 700, 2.0, 12.0, 0, -180.0, 1e-6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.type, fs, c.f, c.q, c.gainDb) + ", at " + std::to_string (c.probe));
        EXPECT_NEAR (BiquadCoeffs::make (c.type, fs, c.f, c.q, c.gainDb).magnitudeDb (c.probe, fs), c.expectedDb, c.tol);
    }
}

// This ties magnitudeDb to what the recursion does with a signal, including the signs of a1 and
// a2, which a comparison of formulas alone would not exercise.
TEST (BiquadCoeffs, MagnitudeAgreesWithTheSteadyStateGainOfASine)
{
    const double fs = 48000.0;
    for (const auto& d : designs)
    {
        const auto c = BiquadCoeffs::make (d.type, fs, d.f, d.q, d.gainDb);
        for (double ratio : { 0.33, 1.0, 2.5 })
        {
            // The cap keeps the sine below half the rate: 15000 Hz at ratio 2.5 would be 37500 Hz.
            const double f = std::min (d.f * ratio, 20000.0);
            if (d.type == FilterType::Notch && ratio == 1.0)
                continue; // no steady state to fit at the zero
            SCOPED_TRACE (describe (d.type, fs, d.f, d.q, d.gainDb) + ", at " + std::to_string (f));
            EXPECT_NEAR (c.magnitudeDb (f, fs), measuredSineGainDb (c, f, fs), 1e-5);
        }
    }
}

// At 0 dB A is 1 and the numerator equals the denominator. The section is still not the identity
// record, since b1 and b2 keep the values of a1 and a2. The exact comparisons need both sides to
// round alike.
TEST (BiquadCoeffs, ZeroGainTypesAreUnitAllPasses)
{
    for (auto type : { FilterType::Bell, FilterType::LowShelf, FilterType::HighShelf })
        for (double f : { 30.0, 1000.0, 16000.0 })
            for (double q : { 0.3, 0.707, 6.0 })
            {
                SCOPED_TRACE (describe (type, 48000.0, f, q, 0.0));
                const auto c = BiquadCoeffs::make (type, 48000.0, f, q, 0.0);
                EXPECT_EQ (c.b0, 1.0);
                EXPECT_EQ (c.b1, c.a1);
                EXPECT_EQ (c.b2, c.a2);
                for (double probe = 0.0; probe < 24000.0; probe += 997.0)
                    EXPECT_NEAR (c.magnitudeDb (probe, 48000.0), 0.0, 1e-9);
            }
}

TEST (BiquadCoeffs, FrequencyIsGuardedAt10HzAnd49PercentOfTheRate)
{
    for (auto type : allTypes)
    {
        SCOPED_TRACE ((int) type);
        EXPECT_EQ (BiquadCoeffs::make (type, 48000.0, 5.0, 0.9, 4.0), BiquadCoeffs::make (type, 48000.0, 10.0, 0.9, 4.0));
        EXPECT_EQ (BiquadCoeffs::make (type, 48000.0, -20.0, 0.9, 4.0), BiquadCoeffs::make (type, 48000.0, 10.0, 0.9, 4.0));
        EXPECT_EQ (BiquadCoeffs::make (type, 48000.0, 30000.0, 0.9, 4.0), BiquadCoeffs::make (type, 48000.0, 23520.0, 0.9, 4.0));
        EXPECT_EQ (BiquadCoeffs::make (type, 44100.0, 30000.0, 0.9, 4.0), BiquadCoeffs::make (type, 44100.0, 21609.0, 0.9, 4.0));

        // Inside the guarded range the frequency is used as given.
        EXPECT_FALSE (BiquadCoeffs::make (type, 48000.0, 10.5, 0.9, 4.0) == BiquadCoeffs::make (type, 48000.0, 10.0, 0.9, 4.0));
        EXPECT_FALSE (BiquadCoeffs::make (type, 48000.0, 23000.0, 0.9, 4.0) == BiquadCoeffs::make (type, 48000.0, 23520.0, 0.9, 4.0));
    }

    // The guarded design is the one at 23520 Hz, not just any high one.
    const auto bell = BiquadCoeffs::make (FilterType::Bell, 48000.0, 30000.0, 1.0, 6.0);
    // Two designs would also compare equal if both were held to a lower limit, say 23100 Hz. A
    // bell reaches its full gain only at its centre, so this reading fixes where the limit lies.
    EXPECT_NEAR (bell.magnitudeDb (23520.0, 48000.0), 6.0, 1e-9);
}

TEST (BiquadCoeffs, QAtOrBelowZeroBehavesAsTheMinimum)
{
    for (auto type : allTypes)
    {
        SCOPED_TRACE ((int) type);
        const auto minimum = BiquadCoeffs::make (type, 48000.0, 1000.0, 0.05, -6.0);
        EXPECT_EQ (BiquadCoeffs::make (type, 48000.0, 1000.0, 0.0, -6.0), minimum);
        EXPECT_EQ (BiquadCoeffs::make (type, 48000.0, 1000.0, -2.0, -6.0), minimum);
        EXPECT_EQ (BiquadCoeffs::make (type, 48000.0, 1000.0, 0.01, -6.0), minimum);
        // A Q just above the minimum must still change the design, so the limit may not reach as
        // high as 0.06.
        EXPECT_FALSE (BiquadCoeffs::make (type, 48000.0, 1000.0, 0.06, -6.0) == minimum);
    }
}

TEST (BiquadCoeffs, UnknownTypesGiveTheIdentity)
{
    for (int type : { -1, 7, 8, 99, 1000 })
    {
        SCOPED_TRACE (type);
        EXPECT_EQ (BiquadCoeffs::make (type, 48000.0, 1000.0, 0.7, 6.0), BiquadCoeffs {});
    }
    // The integer overload is the choice index of the type parameters.
    for (auto type : allTypes)
        EXPECT_EQ (BiquadCoeffs::make ((int) type, 48000.0, 440.0, 0.7, 3.0), BiquadCoeffs::make (type, 48000.0, 440.0, 0.7, 3.0));
}

TEST (BiquadCoeffs, CutsNotchAndBandPassIgnoreTheGain)
{
    for (auto type : { FilterType::LowCut, FilterType::HighCut, FilterType::Notch, FilterType::BandPass })
        EXPECT_EQ (BiquadCoeffs::make (type, 48000.0, 500.0, 1.3, 0.0), BiquadCoeffs::make (type, 48000.0, 500.0, 1.3, 11.0))
            << (int) type;
}

TEST (BiquadCoeffs, NotchReachesTheFloorAtItsCentre)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (double f : { 50.0, 1000.0, 12345.0 })
        {
            SCOPED_TRACE (describe (FilterType::Notch, fs, f, 4.0, 0.0));
            const double centre = BiquadCoeffs::make (FilterType::Notch, fs, f, 4.0, 0.0).magnitudeDb (f, fs);
            // Rounding can leave a small residue at the zero, so a range is accepted, down to the
            // -180 dB floor.
            EXPECT_LE (centre, -150.0);
            EXPECT_GE (centre, -180.0);
        }
}

TEST (BiquadCoeffs, LowCutAt25HzIsNearButterworth)
{
    const auto c = BiquadCoeffs::make (FilterType::LowCut, 48000.0, 25.0, 0.71, 0.0);
    // The magnitude at the centre equals Q, and 0.71 is -2.97 dB. An exact Butterworth section has
    // a Q of 0.7071 and gives -3.01 dB.
    EXPECT_NEAR (c.magnitudeDb (25.0, 48000.0), -3.0, 0.05);
    // At 10 Hz omega is 0.4 and the prototype gives about -16 dB, so the bound leaves 1 dB to
    // spare.
    EXPECT_LT (c.magnitudeDb (10.0, 48000.0), -15.0);
    for (double f = 200.0; f < 24000.0; f *= 1.1)
        EXPECT_NEAR (c.magnitudeDb (f, 48000.0), 0.0, 0.001) << f;
}
