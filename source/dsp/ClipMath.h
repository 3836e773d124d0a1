#pragma once

#include <cmath>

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

    static float shape (float x, float kneeStartGain, float ceilingGain) noexcept
    {
        const float ax = std::abs (x);
        const float w = ceilingGain - kneeStartGain;

        if (w <= closedKneeWidth)
            return ax > kneeStartGain ? std::copysign (std::abs (ceilingGain), x) : x;

        if (ax <= kneeStartGain)
            return x;

        float m = kneeStartGain + w * std::tanh ((ax - kneeStartGain) / w);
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
