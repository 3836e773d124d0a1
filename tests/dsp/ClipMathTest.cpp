/*
 * Checks the clipping curve sample by sample: decibel conversion, grade tables, the knee and the
 * true-peak-safe bend. Most curve tests build a Curve from a ceiling, knee and grade, which become
 * linear levels, and feed inputs through it. Exact comparison is used where a sample must pass
 * untouched or land on the ceiling, and a tolerance where tanh or a decibel conversion rounds. The
 * tests share only the constant curve list, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "dsp/ClipMath.h"

#include <cmath>
#include <string>
#include <vector>

using morv::ClipMath;

namespace
{

// The curve's linear levels as the audio path and the transfer graph derive them.
struct Curve
{
    // Raw settings: the ceiling is in dB, and knee and grade may lie out of range, since
    // kneeAmount does the limiting.
    float ceilingDb, knee;
    int grade;

    float ceiling() const { return ClipMath::dbToGain (ceilingDb); }
    // The knee amount is the fraction of the ceiling that the bend takes up, so amount 0 puts the
    // start on the ceiling itself.
    float start() const { return ClipMath::kneeStart (ceiling(), ClipMath::kneeAmount (knee, grade)); }
    float operator() (float x) const { return ClipMath::shape (x, start(), ceiling()); }
};

std::string describe (const Curve& c)
{
    return "ceiling " + std::to_string (c.ceilingDb) + " dB, knee " + std::to_string (c.knee)
         + ", grade " + std::to_string (c.grade);
}

// Open knees from wide to narrow, plus closed ones.
const std::vector<Curve> curves {
    { -0.5f, 0.35f, 3 }, { 0.0f, 1.0f, 1 }, { -12.0f, 1.0f, 1 }, { -3.0f, 0.5f, 5 },
    { -0.1f, 0.01f, 2 }, { -6.0f, 0.8f, 4 }, { -1.0f, 0.0f, 3 }, { -20.0f, 0.0f, 1 },
};

} // namespace

TEST (ClipMath, InitPresetWorkedValues)
{
    const Curve init { -0.5f, 0.35f, 3 };

    EXPECT_FLOAT_EQ (ClipMath::effectiveDriveDb (0.0f, 3), 3.0f);
    EXPECT_NEAR (ClipMath::dbToGain (ClipMath::effectiveDriveDb (0.0f, 3)), 1.4125f, 1e-4f);
    EXPECT_NEAR (init.ceiling(), 0.9441f, 1e-4f);
    EXPECT_FLOAT_EQ (ClipMath::kneeAmount (0.35f, 3), 0.35f * 0.9f * 0.64f);
    // The amount is 0.35 * 0.9 * 0.64 = 0.2016, so the start is 0.9441 * (1 - 0.2016) = 0.754.
    EXPECT_NEAR (init.start(), 0.754f, 5e-4f);
    EXPECT_NEAR (ClipMath::gainToDb (init.start()), -2.46f, 5e-3f);
    EXPECT_NEAR (init (1.0f), 0.917f, 5e-4f);
    // Input 2 lies about 6.5 knee widths above the start, where tanh is within a few millionths of
    // 1.
    EXPECT_NEAR (init (2.0f), init.ceiling(), 1e-5f);
    EXPECT_NEAR (init (-1.0f), -0.917f, 5e-4f);
}

TEST (ClipMath, GradeTablesAndClamping)
{
    // Out-of-range grades repeat the row of the nearest valid one: -3 and 0 read as 1, 9 reads as
    // 5.
    struct Case { int grade, clamped; float scale, addedDriveDb; const char* name; };
    const Case cases[] {
        { -3, 1, 1.0f, 0.0f, "ZACHT" }, { 0, 1, 1.0f, 0.0f, "ZACHT" }, { 1, 1, 1.0f, 0.0f, "ZACHT" },
        { 2, 2, 0.82f, 1.5f, "WARM" },  { 3, 3, 0.64f, 3.0f, "PUNCH" }, { 4, 4, 0.44f, 4.5f, "HARD" },
        { 5, 5, 0.24f, 6.0f, "BRUUT" }, { 9, 5, 0.24f, 6.0f, "BRUUT" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.grade);
        EXPECT_EQ (ClipMath::clampGrade (c.grade), c.clamped);
        EXPECT_EQ (ClipMath::gradeKneeScale (c.grade), c.scale);
        EXPECT_FLOAT_EQ (ClipMath::effectiveDriveDb (-2.0f, c.grade), -2.0f + c.addedDriveDb);
        // Grades count from 1 but the name table from 0, so the clamped grade is needed before
        // subtracting one.
        EXPECT_STREQ (ClipMath::gradeNames[c.clamped - 1], c.name);
        // The knee narrows with the grade by exactly the table's scale.
        EXPECT_FLOAT_EQ (ClipMath::kneeAmount (0.5f, c.grade), 0.5f * 0.9f * c.scale);
    }
}

TEST (ClipMath, KneeAmountIsLimitedToItsRange)
{
    EXPECT_FLOAT_EQ (ClipMath::kneeAmount (1.0f, 1), 0.9f);
    EXPECT_FLOAT_EQ (ClipMath::kneeAmount (1.0f, 5), 0.216f);
    EXPECT_FLOAT_EQ (ClipMath::kneeAmount (3.0f, 1), 0.9f);
    EXPECT_EQ (ClipMath::kneeAmount (-0.5f, 2), 0.0f);
    EXPECT_EQ (ClipMath::kneeAmount (0.0f, 9), 0.0f);

    // Knee 1 at grade 1: the knee starts at a tenth of the ceiling, 20 dB below it.
    const float ceiling = ClipMath::dbToGain (-12.0f);
    const float start = ClipMath::kneeStart (ceiling, ClipMath::kneeAmount (1.0f, 1));
    EXPECT_NEAR (start, 0.1f * ceiling, 1e-7f);
    EXPECT_NEAR (ClipMath::gainToDb (start), -32.0f, 1e-3f);
}

TEST (ClipMath, DecibelRule)
{
    EXPECT_EQ (ClipMath::dbToGain (-100.0f), 0.0f);
    EXPECT_EQ (ClipMath::dbToGain (-250.0f), 0.0f);
    // The cut to zero includes -100 dB itself; just above it the normal power law must still
    // apply.
    EXPECT_GT (ClipMath::dbToGain (-99.99f), 0.0f);
    EXPECT_NEAR (ClipMath::dbToGain (-99.99f), 1.00115e-5f, 1e-10f);
    EXPECT_EQ (ClipMath::dbToGain (0.0f), 1.0f);

    EXPECT_EQ (ClipMath::gainToDb (0.0f), -100.0f);
    EXPECT_EQ (ClipMath::gainToDb (-0.5f), -100.0f);
    EXPECT_EQ (ClipMath::gainToDb (1.0e-7f), -100.0f); // -140 dB, floored
    EXPECT_EQ (ClipMath::gainToDb (1.0f), 0.0f);
    EXPECT_NEAR (ClipMath::gainToDb (0.5f), -6.0206f, 1e-4f);

    for (float db : { -99.0f, -60.0f, -12.0f, -0.5f, 0.0f, 3.0f, 12.0f, 24.0f })
        EXPECT_NEAR (ClipMath::gainToDb (ClipMath::dbToGain (db)), db, 1e-4f) << db;
}

TEST (ClipMath, ClosedKneeIsAHardClipAtEveryGrade)
{
    for (int grade : { 0, 1, 2, 3, 4, 5, 9 })
        for (float ceilingDb : { 0.0f, -0.5f, -6.0f, -18.0f })
        {
            SCOPED_TRACE ("grade " + std::to_string (grade) + ", ceiling " + std::to_string (ceilingDb));
            const Curve hard { ceilingDb, 0.0f, grade };
            const float c = hard.ceiling();
            // Must hold first: the checks below expect the bend to have no width at all.
            ASSERT_EQ (hard.start(), c);

            EXPECT_EQ (hard (c), c);
            EXPECT_EQ (hard (-c), -c);
            EXPECT_EQ (hard (0.999f * c), 0.999f * c);
            // The smallest float above the ceiling already has to come back as the ceiling,
            // without rounding past it.
            EXPECT_EQ (hard (std::nextafter (c, 2.0f)), c);
            EXPECT_EQ (hard (1.5f * c), c);
            EXPECT_EQ (hard (-8.0f), -c);
            EXPECT_EQ (hard (0.0f), 0.0f);
        }
}

TEST (ClipMath, KneeNarrowerThanTheLimitCountsAsClosed)
{
    // Near 0.8 one float step is about 6e-8, so a tanh bend this narrow would be mostly rounding
    // error.
    const float c = 0.8f, s = std::nextafter (c, 0.0f); // a knee one step wide
    ASSERT_LE (c - s, ClipMath::closedKneeWidth);
    EXPECT_EQ (ClipMath::shape (s, s, c), s);
    EXPECT_EQ (ClipMath::shape (-s, s, c), -s);
    EXPECT_EQ (ClipMath::shape (c, s, c), c);
    EXPECT_EQ (ClipMath::shape (1.2f, s, c), c);
    EXPECT_EQ (ClipMath::shape (-1.2f, s, c), -c);

    // Two hundred steps wide is open: the bend runs and stays below the ceiling.
    const float open = c - 200.0f * (c - s);
    ASSERT_GT (c - open, ClipMath::closedKneeWidth);
    // Tells an open knee from a hard clip, which would return this input unchanged. At the
    // midpoint tanh (0.5) is 0.462, so the output falls about 0.038 of the width, some 7 to 8
    // float steps, below the input.
    EXPECT_LT (ClipMath::shape (open + 0.5f * (c - open), open, c), open + 0.5f * (c - open));
    EXPECT_LE (ClipMath::shape (1.2f, open, c), c);
}

TEST (ClipMath, InputAtTheKneeStartPassesUnchanged)
{
    for (const auto& curve : curves)
    {
        SCOPED_TRACE (describe (curve));
        const float s = curve.start();
        EXPECT_EQ (curve (s), s);
        EXPECT_EQ (curve (-s), -s);
        EXPECT_EQ (curve (0.5f * s), 0.5f * s);
        // One float step into the bend, rounding must not lift the result over the ceiling; with a
        // closed knee this is the first clipped input.
        EXPECT_LE (curve (std::nextafter (s, 10.0f)), curve.ceiling());
    }
}

TEST (ClipMath, CurveIsMonotonicOddBoundedAndReachesTheCeiling)
{
    for (const auto& curve : curves)
    {
        SCOPED_TRACE (describe (curve));
        const float c = curve.ceiling();
        float previous = 0.0f;
        for (int i = 0; i <= 40000; ++i)
        {
            const float x = 4.0f * c * (float) i / 40000.0f;
            const float y = curve (x);
            ASSERT_GE (y, previous) << "x = " << x;
            ASSERT_LE (y, c) << "x = " << x;
            ASSERT_LE (y, x) << "x = " << x;
            // Exact equality, so both polarities have to go through the same arithmetic.
            ASSERT_EQ (curve (-x), -y) << "x = " << x;
            previous = y;
        }
        // The sweep's end at four times the ceiling is too low for this: with the widest knee tanh
        // is still about 3e-4 short of 1 there.
        EXPECT_NEAR (curve (20.0f * c), c, 1e-5f * c);
        EXPECT_NEAR (curve (-20.0f * c), -c, 1e-5f * c);
    }
}

TEST (ClipMath, BendIsContinuousInValueAndSlopeAtTheKneeStart)
{
    for (const auto& curve : curves)
    {
        const float s = curve.start(), c = curve.ceiling();
        // These curves also have zero width, which would make h zero and the slope a division by
        // zero.
        if (c - s <= ClipMath::closedKneeWidth)
            continue; // a hard clip has a corner by design

        SCOPED_TRACE (describe (curve));
        // Two percent of the width keeps the tanh droop near 1.3e-4 of h, well inside the
        // tolerances, yet leaves h large enough for float differences in the narrowest knee.
        const float h = 2.0e-2f * (c - s);
        const float slopeAbove = (curve (s + h) - curve (s)) / h;
        EXPECT_NEAR (curve (s + h), s + h, 1e-3f * h + 2e-7f);
        EXPECT_NEAR (slopeAbove, 1.0f, 5e-3f);

        // Half-way into the knee the slope of tanh has visibly dropped.
        const float mid = s + 0.5f * (c - s);
        // A difference taken evenly around the midpoint; the expected slope is 1 - 0.462 * 0.462 =
        // 0.786.
        const float slopeMid = (curve (mid + h) - curve (mid - h)) / (2.0f * h);
        const float expected = 1.0f - std::tanh (0.5f) * std::tanh (0.5f);
        EXPECT_NEAR (slopeMid, expected, 0.01f);
    }
}

TEST (ClipMath, TruePeakSafeBendStartsAt94PercentAndNeverExceedsTheCeiling)
{
    for (float ceilingDb : { 0.0f, -0.5f, -1.0f, -6.0f, -24.0f })
    {
        SCOPED_TRACE (ceilingDb);
        const float c = ClipMath::dbToGain (ceilingDb);
        const float s = 0.94f * c;

        float previous = 0.0f;
        for (int i = 0; i <= 20000; ++i)
        {
            const float x = 3.0f * c * (float) i / 20000.0f;
            const float y = ClipMath::tpSafeShape (x, c);
            // Up to and including the start the sample must be bit-exact; beyond it the bend may
            // only lower it.
            if (x <= s)
                ASSERT_EQ (y, x) << "x = " << x;
            else
                ASSERT_LE (y, x) << "x = " << x;
            ASSERT_LE (y, c) << "x = " << x;
            ASSERT_GE (y, previous) << "x = " << x;
            ASSERT_EQ (ClipMath::tpSafeShape (-x, c), -y) << "x = " << x;
            previous = y;
        }
        EXPECT_EQ (ClipMath::tpSafeShape (s, c), s);
        // An input at the ceiling is already one width into the bend: 0.94 + 0.06 * tanh (1) gives
        // about 0.986 of the ceiling.
        EXPECT_LT (ClipMath::tpSafeShape (c, c), 0.99f * c);
        EXPECT_NEAR (ClipMath::tpSafeShape (1.01f * s, c), 1.01f * s, 1e-4f * s);
        EXPECT_NEAR (ClipMath::tpSafeShape (4.0f * c, c), c, 1e-6f);
        EXPECT_LE (ClipMath::tpSafeShape (1000.0f, c), c);
    }

    // A zero ceiling leaves nothing through.
    EXPECT_EQ (ClipMath::tpSafeShape (0.5f, 0.0f), 0.0f);
    // Start and width are both zero here, so dividing by the width would be 0 / 0; a NaN would
    // fail this comparison.
    EXPECT_EQ (ClipMath::tpSafeShape (0.0f, 0.0f), 0.0f);
}
