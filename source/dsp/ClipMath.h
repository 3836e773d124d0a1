#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace morv
{

// The clipper's transfer curve and its helpers. Pure functions, shared by the
// audio path and the transfer graph so that what is drawn is what is applied.
struct ClipMath
{
    static constexpr float driveDbPerGrade  = 1.5f;
    static constexpr float kneeFactor       = 0.9f;
    static constexpr float maxKneeAmount    = 0.9f;
    static constexpr float closedKneeWidth  = 1.0e-7f;
    static constexpr float tpSafeStart      = 0.94f;
    static constexpr float silenceDb        = -100.0f;

    static constexpr const char* gradeNames[5] = { "ZACHT", "WARM", "PUNCH", "HARD", "BRUUT" };

    static int clampGrade (int grade) noexcept
    {
        return grade < 2 ? 1 : (grade > 5 ? 5 : grade);
    }

    static float gradeKneeScale (int grade) noexcept
    {
        static constexpr float scale[5] = { 1.0f, 0.82f, 0.64f, 0.44f, 0.24f };
        return scale[clampGrade (grade) - 1];
    }

    static float effectiveDriveDb (float driveDb, int grade) noexcept
    {
        return driveDb + driveDbPerGrade * (float) (clampGrade (grade) - 1);
    }

    static float dbToGain (float db) noexcept
    {
        return db > silenceDb ? std::pow (10.0f, db * 0.05f) : 0.0f;
    }

    static float gainToDb (float gain) noexcept
    {
        if (! (gain > 0.0f))
            return silenceDb;
        const float db = 20.0f * std::log10 (gain);
        return db > silenceDb ? db : silenceDb;
    }

    static float kneeAmount (float knee, int grade) noexcept
    {
        const float k = knee * kneeFactor * gradeKneeScale (grade);
        return k < 0.0f ? 0.0f : (k > maxKneeAmount ? maxKneeAmount : k);
    }

    static float kneeStart (float ceilingGain, float kneeAmt) noexcept
    {
        return (1.0f - kneeAmt) * ceilingGain;
    }

    // tanh for the curve's argument u >= 0, to float rounding: an odd polynomial
    // below 0.625, 1 - 2 / (exp(2u) + 1) above, 1 from 9 on. Written as plain float
    // operations in a fixed order, so that the vector kernels (ClipKernel), which
    // perform the same operations lane by lane, give the same bits.
    static float curveTanh (float u) noexcept
    {
        if (u < 0.625f)
        {
            const float z = u * u;
            const float p = (((-5.70498872745e-3f * z + 2.06390887954e-2f) * z - 5.37397155531e-2f) * z
                             + 1.33314422036e-1f) * z - 3.33332819422e-1f;
            return p * z * u + u;
        }
        if (! (u < 9.0f))
            return u == u ? 1.0f : u;
        return 1.0f - 2.0f / (expPositive (u + u) + 1.0f);
    }

    // exp(x) for 1.25 <= x < 18: range reduction by ln 2 and a degree-5 polynomial.
    static float expPositive (float x) noexcept
    {
        const int n = (int) (x * 1.44269504088896341f + 0.5f);
        const float fn = (float) n;
        float r = x - fn * 0.693359375f;
        r = r - fn * -2.12194440e-4f;
        const float z = r * r;
        const float y = (((((1.9875691500e-4f * r + 1.3981999507e-3f) * r + 8.3334519073e-3f) * r
                           + 4.1665795894e-2f) * r + 1.6666665459e-1f) * r + 5.0000001201e-1f) * z + r + 1.0f;
        return y * powerOfTwo (n);
    }

    static float powerOfTwo (int n) noexcept
    {
        const std::uint32_t bits = (std::uint32_t) (n + 127) << 23;
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    }

    static float shape (float x, float kneeStartGain, float ceilingGain) noexcept
    {
        const float ax = std::abs (x);
        const float w = ceilingGain - kneeStartGain;

        if (w <= closedKneeWidth)
            return ax > kneeStartGain ? std::copysign (std::abs (ceilingGain), x) : x;

        if (ax <= kneeStartGain)
            return x;

        // Scaled by the reciprocal of the knee width, which the vector kernels work
        // out once per chunk.
        float m = kneeStartGain + w * curveTanh ((ax - kneeStartGain) * (1.0f / w));
        if (m > ceilingGain)
            m = ceilingGain;
        return std::copysign (m, x);
    }

    static float tpSafeShape (float x, float ceilingGain) noexcept
    {
        const float s = tpSafeStart * ceilingGain;
        const float ax = std::abs (x);

        if (ax <= s)
            return x;

        const float w = ceilingGain - s;
        float m = w <= closedKneeWidth ? ceilingGain : s + w * std::tanh ((ax - s) / w);
        if (m > ceilingGain)
            m = ceilingGain;
        return std::copysign (m, x);
    }
};

} // namespace morv
