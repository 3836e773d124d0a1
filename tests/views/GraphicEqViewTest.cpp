/*
 * Drives the graphic EQ view with synthetic mouse events and checks the resulting gains, the
 * automation gestures around them, the drawn response and the smoothed spectrum. Mouse positions
 * come from the view's own mapping, so a test speaks in bars and decibels, and results are read
 * back from the processor's parameters. The response is checked three ways: against the
 * coefficients in the processor, against pixels of the rendered view and against tones sent
 * through the processor. Parameter changes need a little audio to run before the processor's
 * coefficients are read.
 */
#include "ViewTestSupport.h"
#include "ui/ReferenceImage.h"
#include "views/GraphicEqView.h"

#include <gtest/gtest.h>

using morv::ui::GraphicEqView;
using namespace viewtest;

namespace
{
// View and recorder are both built on the processor, so it is declared first and destroyed last.
// The recorder exists before the first mouse event, so its counts cover the whole test.
struct GraphicFixture : ::testing::Test
{
    std::unique_ptr<MorvClipAudioProcessor> processor = makeProcessor();
    GraphicEqView view { *processor };
    GestureRecorder gestures { *processor };

    void SetUp() override { view.setBounds (0, 0, 932, 120); }

    float barX (int i) { return view.mapping (GraphicEqView::rangeDb).xOfFreq (morv::MasterEQ::geqFrequencies()[(size_t) i]); }
    // The y at which a press means `db` on the +-12 dB scale.
    float yFor (float db) { return view.mapping (GraphicEqView::rangeDb).yOfDb (db); }
    // Bars count from 0 in the view and from 1 in the parameter IDs, here and in setGain.
    float gain (int i) { return value (*processor, ID::geq (i + 1)); }
    // Sets the parameter without going through the view. The tests that count gestures do not use
    // it.
    void setGain (int i, float v) { processor->setParam (ID::geq (i + 1), v); }
};
} // namespace

TEST_F (GraphicFixture, PressSetsTheBarToThePointersHeightOnTheTenthDecibelGrid)
{
    struct Case { float y; float expected; };
    const auto m = view.mapping (GraphicEqView::rangeDb);
    // Positions above or below the plot are held at the ends of the scale. The others round to the
    // nearest tenth, so 3.14 gives 3.1 and -3.16 gives -3.2, and half steps go away from zero:
    // 0.05 gives 0.1 and -0.05 gives -0.1.
    for (const auto c : { Case { m.middle(), 0.0f }, Case { m.top, 12.0f }, Case { -40.0f, 12.0f },
                          Case { m.bottom() + 30.0f, -12.0f }, Case { yFor (3.14f), 3.1f }, Case { yFor (-3.16f), -3.2f },
                          Case { yFor (0.05f), 0.1f }, Case { yFor (-0.05f), -0.1f } })
    {
        view.mouseDown (mouseAt (view, { barX (7), c.y }, leftButton));
        view.mouseUp (mouseAt (view, { barX (7), c.y }));
        EXPECT_NEAR (gain (7), c.expected, 1.0e-4f) << "press at y " << c.y;
    }
}

TEST_F (GraphicFixture, FastSweepFillsEveryBarItJumpsOverAndOnePressIsOneGestureOnAllGains)
{
    view.mouseDown (mouseAt (view, { barX (3), yFor (4.0f) }, leftButton));
    // The jump from bar 3 to bar 9 gives bars 4 to 9 the new height, with no slope between the two
    // positions. Bar 3 keeps what the press gave it.
    view.mouseDrag (mouseAt (view, { barX (9), yFor (-5.0f) }, leftButton));
    for (int i = 4; i <= 9; ++i)
        EXPECT_NEAR (gain (i), -5.0f, 1.0e-4f) << "bar " << i;
    EXPECT_NEAR (gain (3), 4.0f, 1.0e-4f);
    EXPECT_EQ (gain (10), 0.0f);
    EXPECT_EQ (gain (2), 0.0f);

    // Back down in one jump: the bars between are set again, the press bar too.
    view.mouseDrag (mouseAt (view, { barX (2), yFor (6.0f) }, leftButton));
    for (int i = 2; i <= 8; ++i)
        EXPECT_NEAR (gain (i), 6.0f, 1.0e-4f) << "bar " << i;
    // Bar 9 is where the previous drag ended, so the way back starts at the bar next to it.
    EXPECT_NEAR (gain (9), -5.0f, 1.0e-4f);
    view.mouseUp (mouseAt (view, { barX (2), yFor (6.0f) }));

    for (int i = 0; i < GraphicEqView::numBars; ++i)
    {
        // The gesture opens on each bar at the press, also on bars the sweep does not reach, since
        // nobody knows yet where it will go. Each one must begin and end exactly once.
        EXPECT_EQ (gestures.begins[ID::geq (i + 1)], 1) << i;
        EXPECT_EQ (gestures.ends[ID::geq (i + 1)], 1) << i;
    }
    // The total equals the number of bars, so no other parameter had a gesture.
    EXPECT_EQ (gestures.totalBegins(), GraphicEqView::numBars);
    EXPECT_TRUE (gestures.allClosed());
    EXPECT_EQ (gestures.changesOutsideGesture, 0);
}

TEST_F (GraphicFixture, ShiftKeepsTheSweepOnThePressBarAndAPressOutsideEveryBarPaintsNothingUntilABarIsReached)
{
    view.mouseDown (mouseAt (view, { barX (5), yFor (2.0f) }, shiftLeft));
    // With Shift the pointer may wander over bar 8 without painting it. Bar 5 ends at the height
    // of the last drag, -1.5 dB.
    view.mouseDrag (mouseAt (view, { barX (8), yFor (7.0f) }, shiftLeft));
    view.mouseDrag (mouseAt (view, { barX (5) + 3.0f, yFor (-1.5f) }, shiftLeft));
    view.mouseUp (mouseAt (view, { barX (5), yFor (-1.5f) }));
    for (int i = 0; i < GraphicEqView::numBars; ++i)
        EXPECT_NEAR (gain (i), i == 5 ? -1.5f : 0.0f, 1.0e-4f) << "bar " << i;

    // The outermost bar answers within one bar width of its centre, not beyond.
    const float barW = view.mapping (GraphicEqView::rangeDb).plotW / 21.5f;
    EXPECT_EQ (view.barAt (barX (0) - barW + 0.5f), 0);
    EXPECT_EQ (view.barAt (barX (0) - barW - 0.5f), -1);
    EXPECT_EQ (view.barAt (barX (19) + barW + 0.5f), -1);
    // Between two bars the border lies halfway, tested half a pixel to either side.
    const float between = 0.5f * (barX (10) + barX (11));
    EXPECT_EQ (view.barAt (between - 0.5f), 10);
    EXPECT_EQ (view.barAt (between + 0.5f), 11);

    const float outside = barX (0) - barW - 5.0f;
    // Shift ties the sweep to the pressed bar. Here that is no bar at all, so dragging over bar 1
    // changes nothing.
    view.mouseDown (mouseAt (view, { outside, yFor (8.0f) }, shiftLeft));
    view.mouseDrag (mouseAt (view, { barX (1), yFor (8.0f) }, shiftLeft));
    view.mouseUp (mouseAt (view, { barX (1), yFor (8.0f) }));
    EXPECT_EQ (gain (0), 0.0f);
    EXPECT_EQ (gain (1), 0.0f) << "with Shift and a press on no bar nothing changes";

    view.mouseDown (mouseAt (view, { outside, yFor (8.0f) }, leftButton));
    EXPECT_EQ (gain (0), 0.0f);
    // The press found no bar, so there is no earlier bar to fill from, and bar 2 is painted alone.
    view.mouseDrag (mouseAt (view, { barX (2), yFor (8.0f) }, leftButton));
    view.mouseUp (mouseAt (view, { barX (2), yFor (8.0f) }));
    EXPECT_EQ (gain (0), 0.0f);
    EXPECT_EQ (gain (1), 0.0f) << "painting starts at the first bar reached, with no fill before it";
    EXPECT_NEAR (gain (2), 8.0f, 1.0e-4f);
    EXPECT_TRUE (gestures.allClosed());
}

TEST_F (GraphicFixture, DoubleClickResetsTheBarAfterTheTwoPressesPaintedIt)
{
    const juce::Point<float> p { barX (12), yFor (9.0f) };
    view.mouseDown (mouseAt (view, p, leftButton));
    view.mouseUp (mouseAt (view, p));
    view.mouseDown (mouseAt (view, p, leftButton, 2));
    EXPECT_NEAR (gain (12), 9.0f, 1.0e-4f);
    // The double click arrives while the second press is still down. The reset must survive the
    // release that follows, so the gain is read after it.
    view.mouseDoubleClick (mouseAt (view, p, leftButton, 2));
    view.mouseUp (mouseAt (view, p, {}, 2));
    EXPECT_EQ (gain (12), 0.0f);
    EXPECT_EQ (gestures.begins[ID::geq (13)], 3) << "two presses and the reset";
    EXPECT_TRUE (gestures.allClosed());
    EXPECT_EQ (gestures.changesOutsideGesture, 0);
}

TEST_F (GraphicFixture, DrawnResponseIsTheAudioPathsBellsClampedAndMatchesTonesThroughTheProcessor)
{
    for (const auto& p : view.responsePoints())
        ASSERT_FLOAT_EQ (p.y, yFor (0.0f)) << "all bands flat: the 0 dB line";

    // The 0.005 dB entry is why the sum below asks geqBandIsActive instead of comparing with 0.
    const float gains[GraphicEqView::numBars] = { 6, 4, 0, -3, 0.005f, 0, 5, -6, 0, 0, 3, 3, 0, -8, 0, 2, 0, 0, 4, -2 };
    for (int i = 0; i < GraphicEqView::numBars; ++i)
        setGain (i, gains[i]);
    // The expected curve is built from the gains and coefficients inside the processor, so some
    // blocks run first to let it take over the new parameters.
    feedSilence (*processor, 0.02);

    const auto m = view.mapping (GraphicEqView::rangeDb);
    const auto& eq = processor->getMasterEq();
    const auto points = view.responsePoints();
    // One point every 1.5 px over 912 px makes 608 steps, and one more point closes the far end.
    ASSERT_EQ (points.size(), (size_t) (912 / 1.5) + 1);
    for (const auto& p : points)
    {
        double expected = 0.0;
        for (int i = 0; i < GraphicEqView::numBars; ++i)
            if (morv::MasterEQ::geqBandIsActive (eq.getGeqGain (i)))
                expected += eq.getGeqCoeffs (i).magnitudeDb (m.freqOfX (p.x), sampleRate);
        ASSERT_NEAR (p.y, m.yOfDb ((float) expected), 1.0e-3f) << "at x " << p.x;
    }

    // The image: the gold line runs through the points (the caps are orange, the curve gold).
    const auto image = morv::test::renderComponent (view);
    int checked = 0;
    for (size_t i = 4; i < points.size(); i += 5)
    {
        const int x = juce::roundToInt (points[i].x);
        // Near the plot's edges the line may be partly cut off, so those columns are skipped.
        if (points[i].y < m.top + 2.0f || points[i].y > m.bottom() - 2.0f)
            continue;
        // Scores how yellow a pixel is: pure yellow gives 1, an orange with half the green gives
        // 0.5 and grey gives 0. The gold line therefore beats the caps and the spectrum.
        const int row = strongestRow (image, x, [] (juce::Colour c)
                                      { return juce::jmin (c.getFloatRed(), c.getFloatGreen()) - c.getFloatBlue(); });
        ASSERT_NEAR ((float) row, points[i].y, 1.5f) << "column " << x;
        ++checked;
    }
    // The loop visits 121 points, so this fails if too many were skipped for the comparison to
    // mean much.
    EXPECT_GT (checked, 100);

    // Measured with tones: output with the graphic EQ on minus output with it off.
    const double tones[] = { 25.0, 71.0, 200.0, 283.0, 1131.0, 2263.0, 4525.0, 12800.0 };
    std::vector<double> on;
    for (const double f : tones)
        on.push_back (toneOutputDb (*processor, f));
    // The tones with the EQ on are already measured. Subtracting the run with it off removes what
    // the rest of the path does to the level.
    processor->setParam (ID::geqOn, 0.0f);
    for (size_t t = 0; t < std::size (tones); ++t)
    {
        const float x = m.xOfFreq ((float) tones[t]);
        // Finds the first point at or beyond the tone's x. Starting at 1 keeps k - 1 valid for the
        // interpolation between the two points.
        size_t k = 1;
        while (k + 1 < points.size() && points[k].x < x)
            ++k;
        const float u = (x - points[k - 1].x) / (points[k].x - points[k - 1].x);
        const float drawn = m.dbOfY (points[k - 1].y + u * (points[k].y - points[k - 1].y));
        EXPECT_NEAR (drawn, on[t] - toneOutputDb (*processor, tones[t]), 0.15) << tones[t] << " Hz";
    }

    for (int i = 0; i < GraphicEqView::numBars; ++i)
        setGain (i, 12.0f);
    // y grows downwards, so not going above 14.4 dB means a y that is at least this large.
    for (const auto& p : view.responsePoints())
        ASSERT_GE (p.y, yFor (14.4f) - 1.0e-3f) << "sums beyond 14.4 dB are drawn flat at 14.4 dB";
    // Point 300 lies 450 px into the plot, near its middle. It shows that the limit is really
    // reached and not merely kept.
    EXPECT_NEAR (view.responsePoints()[300].y, yFor (14.4f), 1.0e-3f);
}

// The spectrum both EQ views draw: 4096-point transform of the newest output,
// rising by 0.6 and falling by 0.12 of the difference per tick, idle while hidden.
TEST_F (GraphicFixture, SpectrumRisesAndFallsAtItsOwnRatesAndIdlesWhileHidden)
{
    feedTone (*processor, 1000.0, 0.25f, 0.2);
    view.timerCallback();
    EXPECT_EQ (view.getSpectrumDb (85), -120.0f) << "a view that is not showing reads nothing";

    // Called directly, this does its work although the view is not showing. The timer callback
    // above checks for that first.
    view.updateSpectrum();
    const float first = view.getSpectrumDb (85); // 1 kHz sits at bin 85.3 of 4096 at 48 kHz
    int loudest = 0;
    for (int k = 1; k < morv::ui::EqViewBase::numBins; ++k)
        if (view.getSpectrumDb (k) > view.getSpectrumDb (loudest))
            loudest = k;
    EXPECT_EQ (loudest, 85);
    EXPECT_GT (first, -60.0f);

    view.updateSpectrum(); // same samples: 0.6 of the remaining way to the same level
    // Solves the first step for the level it was heading to. If that is -20 dB, the first tick
    // reaches -120 + 100 * 0.6 = -60, and -120 + 60 / 0.6 gives -20 again. The second tick then
    // lands on -36.
    const float level = -120.0f + (first + 120.0f) / 0.6f;
    EXPECT_NEAR (view.getSpectrumDb (85), first + (level - first) * 0.6f, 0.01f);
    const float second = view.getSpectrumDb (85);

    // 0.2 s is 9600 samples at 48 kHz, more than the 4096 of the transform, so no tone is left in
    // it and the target is the -120 dB floor. From -36 one tick falls to -36 - 84 * 0.12 = -46.08.
    feedSilence (*processor, 0.2);
    view.updateSpectrum();
    EXPECT_NEAR (view.getSpectrumDb (85), second + (-120.0f - second) * 0.12f, 0.01f);
}
