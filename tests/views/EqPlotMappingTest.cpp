/*
 * Checks the conversion between pixels and the EQ plot's frequency and decibel axes, in both
 * directions. Each test builds a mapping from a view size and a decibel range, then compares it
 * with positions worked out by hand.
 */
#include "views/EqPlotMapping.h"

#include <gtest/gtest.h>

using morv::ui::EqPlotMapping;

// The editor's EQ area is 932 x 120: plot (10, 8, 912, 90).
TEST (EqPlotMapping, PlotOfTheEditorsEqAreaAndOfDegenerateSizes)
{
    const auto m = EqPlotMapping::forView (932.0f, 120.0f, 18.0f);
    EXPECT_EQ (m.plotArea(), juce::Rectangle<float> (10.0f, 8.0f, 912.0f, 90.0f));
    EXPECT_FLOAT_EQ (m.middle(), 53.0f);

    // The margins take 20 px of width and 30 px of height, so 20 x 30 leaves exactly nothing and
    // smaller sizes must not go negative.
    for (const auto& [w, h] : { std::pair { 5.0f, 10.0f }, std::pair { 0.0f, 0.0f }, std::pair { 20.0f, 30.0f } })
    {
        const auto d = EqPlotMapping::forView (w, h, 12.0f);
        EXPECT_EQ (d.plotW, 0.0f);
        EXPECT_EQ (d.plotH, 0.0f);
        EXPECT_FLOAT_EQ (d.freqOfX (100.0f), 20.0f) << "an empty plot maps every x to 20 Hz";
        EXPECT_FLOAT_EQ (d.dbOfY (3.0f), 0.0f);
    }
}

TEST (EqPlotMapping, FrequencyAndDecibelMappingsAreLogarithmicLinearAndInverse)
{
    const auto m = EqPlotMapping::forView (932.0f, 120.0f, 18.0f);
    struct Case { float freq, x; };
    // Three decades share 912 px, 304 px each: 200 Hz lies at 10 + 304 = 314.
    for (const auto c : { Case { 20.0f, 10.0f }, Case { 20000.0f, 922.0f }, Case { 632.455532f, 466.0f }, Case { 200.0f, 314.0f } })
    {
        EXPECT_NEAR (m.xOfFreq (c.freq), c.x, 1.0e-3f) << c.freq;
        EXPECT_NEAR (m.freqOfX (c.x), c.freq, c.freq * 1.0e-5f) << c.x;
    }
    EXPECT_FLOAT_EQ (m.freqOfX (-50.0f), 20.0f);
    EXPECT_FLOAT_EQ (m.freqOfX (5000.0f), 20000.0f);
    EXPECT_LT (m.xOfFreq (10.0f), m.left) << "frequencies are not clamped on the way to x";

    EXPECT_FLOAT_EQ (m.yOfDb (18.0f), m.top);
    EXPECT_FLOAT_EQ (m.yOfDb (-18.0f), m.bottom());
    EXPECT_FLOAT_EQ (m.yOfDb (0.0f), m.middle());
    // 90 px cover 36 dB, so 36 dB lies 45 px above the top: decibels are not clamped.
    EXPECT_FLOAT_EQ (m.yOfDb (36.0f), m.top - m.plotH / 2.0f);
    for (const float db : { -18.0f, -3.3f, 0.0f, 7.5f, 25.0f })
        EXPECT_NEAR (m.dbOfY (m.yOfDb (db)), db, 1.0e-4f);

    const auto g = EqPlotMapping::forView (932.0f, 120.0f, 12.0f);
    EXPECT_FLOAT_EQ (g.yOfDb (12.0f), g.top);
    EXPECT_FLOAT_EQ (g.yOfDb (-6.0f), g.middle() + g.plotH / 4.0f);
}
