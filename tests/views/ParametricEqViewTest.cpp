/*
 * Drives the parametric EQ view with made-up mouse events and menu results, then reads back the
 * processor's parameters to see what each action changed. A recorder listens along, so the tests
 * can also check that changes arrive inside properly closed gestures. The drawn curve is compared
 * three ways: with the filters of the audio path, with the rendered image and with tones sent
 * through the processor. New settings reach those filters only when a block is processed, so audio
 * has to run between setting parameters and reading coefficients.
 */
#include "ViewTestSupport.h"
#include "ui/ReferenceImage.h"
#include "views/ParametricEqView.h"

#include <gtest/gtest.h>

using morv::ui::ParametricEqView;
using namespace viewtest;

namespace
{
// The view at the editor's size of the EQ area: plot (10, 8, 912, 90), 0 dB at y 53.
struct ParametricFixture : ::testing::Test
{
    // Declared first because the view and the recorder hold references to it; members are
    // destroyed in reverse order, so it outlives both.
    std::unique_ptr<MorvClipAudioProcessor> processor = makeProcessor();
    ParametricEqView view { *processor };
    GestureRecorder gestures { *processor };

    void SetUp() override { view.setBounds (0, 0, 932, 120); }

    // Computed from the band's current settings at each call. A position kept from before a change
    // is where the node used to be.
    juce::Point<float> node (int band) { return view.nodePos (view.readBand (band)); }
    // The view counts bands from 0 and the parameter ids from 1, so band 4 here is the fifth band
    // in the ids. The gesture checks below use the ids directly and thus show one number higher.
    float get (int band, const char* suffix) { return value (*processor, ID::peq (band + 1, suffix)); }
    void set (int band, const char* suffix, float v) { processor->setParam (ID::peq (band + 1, suffix), v); }

    // Linear interpolation of the drawn curve at x, back in dB.
    float curveDbAt (const std::vector<juce::Point<float>>& points, float x)
    {
        const auto m = view.mapping (ParametricEqView::rangeDb);
        for (size_t i = 1; i < points.size(); ++i)
            if (points[i].x >= x)
            {
                // The share of the way between two neighbouring points: with points 1.5 pixels
                // apart, an x 0.75 past the left one gives 0.5. Beyond the last point the curve
                // keeps its final value.
                const float t = (x - points[i - 1].x) / (points[i].x - points[i - 1].x);
                return m.dbOfY (points[i - 1].y + t * (points[i].y - points[i - 1].y));
            }
        return m.dbOfY (points.back().y);
    }
};
} // namespace

// A setting that uses every kind of band: shelves, bells, a cut, one band off.
static void setMixedBands (MorvClipAudioProcessor& p)
{
    // These are parameter ids, counted from 1. Bands not mentioned keep their defaults.
    p.setParam (ID::peq (2, "_gain"), 4.0f);      // Low Shelf 60 Hz
    p.setParam (ID::peq (4, "_gain"), -6.0f);     // Bell 300 Hz
    p.setParam (ID::peq (4, "_q"), 1.4f);
    p.setParam (ID::peq (6, "_gain"), 5.0f);      // Bell 3 kHz
    p.setParam (ID::peq (6, "_q"), 0.7f);
    p.setParam (ID::peq (8, "_on"), 1.0f);        // High Cut
    p.setParam (ID::peq (8, "_freq"), 12000.0f);
    // A band with gain that is switched off must not show in the sum; it exposes a curve that
    // ignores the on/off state.
    p.setParam (ID::peq (7, "_gain"), 3.0f);      // High Shelf 10 kHz, switched off below
    p.setParam (ID::peq (7, "_on"), 0.0f);
}

TEST_F (ParametricFixture, DrawnResponseIsTheAudioPathsFiltersAtEveryPlotColumnAndMatchesTonesThroughTheProcessor)
{
    const auto flat = view.combinedResponsePoints();
    ASSERT_FALSE (flat.empty());
    for (const auto& p : flat)
        ASSERT_FLOAT_EQ (p.y, 53.0f) << "bands that are on but flat draw the 0 dB line";

    setMixedBands (*processor);
    feedSilence (*processor, 0.02); // the audio path takes the new settings at its next block

    const auto m = view.mapping (ParametricEqView::rangeDb);
    const auto& eq = processor->getMasterEq();
    const auto points = view.combinedResponsePoints();
    // The plot is 912 pixels wide with a point every 1.5 pixels: 608 steps, so 609 points
    // including both ends.
    ASSERT_EQ (points.size(), (size_t) (912 / 1.5) + 1);
    for (const auto& p : points)
    {
        double expected = 0.0;
        // The bands work in series, so their gains multiply, which is a sum in dB. Inactive bands
        // are left out.
        for (int b = 0; b < morv::MasterEQ::numPeqBands; ++b)
            if (morv::MasterEQ::peqBandIsActive (eq.getPeqBand (b)))
                expected += eq.getPeqCoeffs (b).magnitudeDb (m.freqOfX (p.x), sampleRate);
        ASSERT_NEAR (p.y, m.yOfDb ((float) expected), 1.0e-3f) << "at x " << p.x;
    }

    // The image: in every column away from the nodes the cyan line runs through the point.
    const auto image = morv::test::renderComponent (view);
    // Every fifth point is enough here, one column per 7.5 pixels.
    for (size_t i = 4; i < points.size(); i += 5)
    {
        const int x = juce::roundToInt (points[i].x);
        bool nearNode = false;
        // Columns within 26 pixels of a node are skipped, because what is drawn for the node could
        // be taken for the line.
        for (int b = 0; b < morv::MasterEQ::numPeqBands; ++b)
            nearNode = nearNode || std::abs (node (b).x - (float) x) < 26.0f;
        if (nearNode || points[i].y < m.top + 2.0f || points[i].y > m.bottom() - 2.0f)
            continue;
        // The score is 1 for pure cyan and 0 for white, grey or black, so the grid and other
        // neutral colours do not compete with the line.
        const int row = strongestRow (image, x, [] (juce::Colour c) { return juce::jmin (c.getFloatGreen(), c.getFloatBlue()) - c.getFloatRed(); });
        ASSERT_NEAR ((float) row, points[i].y, 1.5f) << "column " << x;
    }

    std::vector<std::pair<double, float>> withEq;
    // All levels with the EQ on are measured before it is switched off below. The difference
    // between both runs is the EQ's own gain, without whatever the rest of the chain adds equally
    // to both.
    for (const double f : { 40.0, 120.0, 300.0, 1000.0, 3000.0, 9000.0, 15000.0 })
        withEq.push_back ({ f, (float) toneOutputDb (*processor, f) });
    processor->setParam (ID::peqOn, 0.0f);
    for (const auto& [f, level] : withEq)
    {
        const float measured = level - (float) toneOutputDb (*processor, f);
        EXPECT_NEAR (curveDbAt (points, m.xOfFreq ((float) f)), measured, 0.15f) << f << " Hz";
    }
}

TEST_F (ParametricFixture, DragMovesFrequencyAndGainInOneGestureEachAndShiftIsAFifthWithAJumpOnRelease)
{
    const auto m = view.mapping (ParametricEqView::rangeDb);
    const auto start = node (4); // Bell 1 kHz, 0 dB
    view.mouseDown (mouseAt (view, start, leftButton));
    view.mouseDrag (mouseAt (view, start + juce::Point<float> (50.0f, -22.5f), leftButton));
    // The plot shows 36 dB over 90 pixels, or 2.5 pixels per dB, so 22.5 pixels upwards is +9 dB.
    EXPECT_NEAR (get (4, "_freq"), m.freqOfX (start.x + 50.0f), 0.1f);
    EXPECT_NEAR (get (4, "_gain"), 9.0f, 0.01f);

    // The pointer stays where it was and only Shift is added. A fifth of the offset is 10 pixels
    // sideways and 9 / 5 = 1.8 dB.
    view.mouseDrag (mouseAt (view, start + juce::Point<float> (50.0f, -22.5f), shiftLeft));
    EXPECT_NEAR (get (4, "_freq"), m.freqOfX (start.x + 10.0f), 0.1f) << "Shift scales the whole offset from the press";
    EXPECT_NEAR (get (4, "_gain"), 1.8f, 0.01f);
    view.mouseDrag (mouseAt (view, start + juce::Point<float> (50.0f, -22.5f), leftButton));
    EXPECT_NEAR (get (4, "_freq"), m.freqOfX (start.x + 50.0f), 0.1f) << "releasing Shift jumps to the unscaled place";
    EXPECT_NEAR (get (4, "_gain"), 9.0f, 0.01f);

    // Far outside the plot both values stop at their limits, and the drag goes on; the next event
    // takes them to the opposite ends.
    view.mouseDrag (mouseAt (view, { 2000.0f, -400.0f }, leftButton));
    EXPECT_FLOAT_EQ (get (4, "_freq"), 20000.0f);
    EXPECT_FLOAT_EQ (get (4, "_gain"), 18.0f);
    view.mouseDrag (mouseAt (view, { -500.0f, 900.0f }, leftButton));
    EXPECT_FLOAT_EQ (get (4, "_freq"), 20.0f);
    EXPECT_FLOAT_EQ (get (4, "_gain"), -18.0f);
    EXPECT_EQ (view.getDragBand(), 4);
    view.mouseUp (mouseAt (view, { -500.0f, 900.0f }));
    EXPECT_EQ (view.getDragBand(), -1);

    EXPECT_EQ (gestures.begins[ID::peq (5, "_freq")], 1);
    EXPECT_EQ (gestures.begins[ID::peq (5, "_gain")], 1);
    EXPECT_EQ (gestures.totalBegins(), 2) << "the band was on: no on/off gesture";
    EXPECT_EQ (gestures.totalEnds(), 2);
    EXPECT_TRUE (gestures.allClosed());
    EXPECT_EQ (gestures.changesOutsideGesture, 0);
    // The five drag events above each lead to another frequency, so at least four changes must
    // have been reported within the single gesture.
    EXPECT_GE (gestures.changes[ID::peq (5, "_freq")], 4);
}

TEST_F (ParametricFixture, CutNodesSitOnTheZeroLineAndDraggingThemChangesOnlyFrequency)
{
    // If the gain were used, the node would sit 7 * 2.5 = 17.5 pixels above the zero line.
    set (0, "_gain", 7.0f); // Low Cut 25 Hz, off: its gain is not used
    const auto p = node (0);
    EXPECT_FLOAT_EQ (p.y, 53.0f);
    view.mouseDown (mouseAt (view, p, leftButton));
    EXPECT_GT (get (0, "_on"), 0.5f) << "pressing a band that is off switches it on before any movement";
    EXPECT_EQ (gestures.begins[ID::peq (1, "_on")], 1);
    // The on/off gesture is already closed at this point, before the drag starts.
    EXPECT_EQ (gestures.ends[ID::peq (1, "_on")], 1);
    // For a bell, 30 pixels upwards would mean +12 dB; a cut has to ignore the vertical part and
    // keep its stored gain.
    view.mouseDrag (mouseAt (view, p + juce::Point<float> (30.0f, -30.0f), leftButton));
    view.mouseUp (mouseAt (view, p + juce::Point<float> (30.0f, -30.0f)));
    EXPECT_GT (get (0, "_freq"), 30.0f);
    EXPECT_FLOAT_EQ (get (0, "_gain"), 7.0f);
    EXPECT_TRUE (gestures.allClosed());
}

TEST_F (ParametricFixture, DoubleClickTogglesAndEndsOffOnABandThatWasOff)
{
    // The framework's order for a double-click: down, up, down (2 clicks), double-click, up.
    auto doubleClick = [this] (juce::Point<float> p)
    {
        view.mouseDown (mouseAt (view, p, leftButton));
        view.mouseUp (mouseAt (view, p));
        view.mouseDown (mouseAt (view, p, leftButton, 2));
        view.mouseDoubleClick (mouseAt (view, p, leftButton, 2));
        view.mouseUp (mouseAt (view, p, {}, 2));
    };
    // The first press switches the band on and the double-click toggles it off again. A band that
    // was already on is not changed by the presses, so it ends off as well.
    doubleClick (node (7)); // High Cut, off
    EXPECT_LT (get (7, "_on"), 0.5f);
    doubleClick (node (2)); // Bell, on
    EXPECT_LT (get (2, "_on"), 0.5f);
    EXPECT_TRUE (gestures.allClosed());
    EXPECT_EQ (gestures.changesOutsideGesture, 0);

    const float before = get (3, "_on");
    // This point lies above the plot, 48 pixels from the zero line where the untouched nodes sit,
    // well outside the reach of a hit.
    view.mouseDoubleClick (mouseAt (view, { 466.0f, 5.0f }, leftButton, 2));
    EXPECT_EQ (get (3, "_on"), before) << "a double-click away from every node changes nothing";
}

TEST_F (ParametricFixture, HitPicksTheNearestNodeWithinSixteenPixelsAndTheLowerBandOnATie)
{
    const auto p = node (4);
    EXPECT_EQ (view.hit (p + juce::Point<float> (0.0f, 15.9f)), 4);
    // The limit itself is excluded: 15.9 pixels is a hit and 16 is a miss.
    EXPECT_EQ (view.hit (p + juce::Point<float> (0.0f, 16.0f)), -1);
    set (5, "_freq", 1000.0f); // band 6 onto band 5's node
    EXPECT_EQ (view.hit (p), 4);
    set (6, "_freq", 1040.0f);
    set (6, "_type", 0.0f);
    // Band 6 has the highest index of the three neighbours, so it can only be found by distance
    // and not by the order of the search.
    EXPECT_EQ (view.hit (node (6) + juce::Point<float> (1.0f, 0.0f)), 6) << "the nearest node wins";
}

TEST_F (ParametricFixture, WheelStepsQOnTheNodeOrTheHoveredBandAndClampsAtTheLimits)
{
    const auto p = node (2);
    view.mouseWheelMove (mouseAt (view, p), wheel (0.1f));
    // One wheel event is one step by a factor of 1.12, however small its delta: 0.71 becomes about
    // 0.795.
    EXPECT_NEAR (get (2, "_q"), 0.71f * 1.12f, 0.002f);
    view.mouseWheelMove (mouseAt (view, p), wheel (0.0f, 0.3f));
    EXPECT_NEAR (get (2, "_q"), 0.71f, 0.002f) << "a horizontal-only event lowers Q";

    // Moving over the node sets the hovered band. The wheel events below happen away from every
    // node and still go to that band.
    view.mouseMove (mouseAt (view, p));
    EXPECT_EQ (view.getHoverBand(), 2);
    // More steps than needed: about 25 take Q from 0.71 to 12, and about 43 bring it from 12 down
    // to 0.1. The rest push against the limit.
    for (int i = 0; i < 60; ++i)
        view.mouseWheelMove (mouseAt (view, { 466.0f, 5.0f }), wheel (1.0f));
    EXPECT_FLOAT_EQ (get (2, "_q"), 12.0f);
    for (int i = 0; i < 80; ++i)
        view.mouseWheelMove (mouseAt (view, { 466.0f, 5.0f }), wheel (-1.0f));
    EXPECT_FLOAT_EQ (get (2, "_q"), 0.1f);
    // 2 + 60 + 80 steps; those at a limit open and close a gesture too, although the value stays
    // the same.
    EXPECT_EQ (gestures.begins[ID::peq (3, "_q")], 142) << "one gesture per wheel step";
    EXPECT_TRUE (gestures.allClosed());

    view.mouseExit (mouseAt (view, { -1.0f, -1.0f }));
    const float q = get (4, "_q");
    view.mouseWheelMove (mouseAt (view, { 466.0f, 5.0f }), wheel (1.0f));
    EXPECT_EQ (get (4, "_q"), q);
    EXPECT_EQ (gestures.totalBegins(), 142) << "no node and no hover: nothing";
}

TEST_F (ParametricFixture, MenuListsTypesAndOnOffAndItsResultsWriteOneGestureEach)
{
    const auto menu = view.buildMenu (2);
    std::vector<std::tuple<int, juce::String, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            items.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isTicked });
    const std::vector<std::tuple<int, juce::String, bool>> expected {
        { 1, "Bell", true }, { 2, "Low Shelf", false }, { 3, "High Shelf", false }, { 4, "Low Cut", false },
        { 5, "High Cut", false }, { 6, "Notch", false }, { 100, "Band off", false }, { 101, "Reset band", false }
    };
    EXPECT_EQ (items, expected);

    // Menu ids 1 to 6 are the type index plus one, so result 6 selects type 5, Notch. Zero is what
    // a dismissed menu returns.
    view.applyMenuResult (2, 6);
    EXPECT_EQ (get (2, "_type"), 5.0f);
    view.applyMenuResult (2, 0);
    EXPECT_EQ (get (2, "_type"), 5.0f) << "a dismissed menu does nothing";
    view.applyMenuResult (2, 100);
    EXPECT_LT (get (2, "_on"), 0.5f);
    const auto offMenu = view.buildMenu (2); // the iterator only refers to the menu
    juce::PopupMenu::MenuItemIterator off (offMenu);
    // The iterator also stops at the separator: six types, the separator, and then the on/off item
    // as the eighth.
    for (int i = 0; i < 8; ++i)
        off.next();
    EXPECT_EQ (off.getItem().text, "Band on");

    set (2, "_gain", 5.0f);
    set (2, "_q", 3.0f);
    set (2, "_freq", 4000.0f);
    // Forgets the gestures of the steps above, so that the counts below belong to the reset alone.
    gestures.clear();
    view.applyMenuResult (2, 101);
    EXPECT_LT (get (2, "_on"), 0.5f) << "a reset leaves a band that is off off";
    EXPECT_FLOAT_EQ (get (2, "_gain"), 0.0f);
    EXPECT_NEAR (get (2, "_q"), 0.71f, 1.0e-4f);
    // A reset returns to this band's own default frequency, 120 Hz, not to one shared by all
    // bands.
    EXPECT_NEAR (get (2, "_freq"), 120.0f, 0.01f);
    EXPECT_EQ (get (2, "_type"), 0.0f);
    for (const char* s : { "_gain", "_q", "_freq", "_type" })
    {
        EXPECT_EQ (gestures.begins[ID::peq (3, s)], 1) << s;
        EXPECT_EQ (gestures.ends[ID::peq (3, s)], 1) << s;
    }
    EXPECT_EQ (gestures.changesOutsideGesture, 0);
}
