/*
 * Drives a Spectrum3DView without a window or a running message loop: audio is pushed through a
 * real processor, computeFrame() is called by hand, and mouse events are built and passed straight
 * to the handlers. Each test gets its own processor and view, so angles, zoom, band levels and
 * frame history carry over between the steps of one test but not between tests. Audio has to be
 * fed before the computeFrame() that should see it. Results are checked through the view's
 * getters, against stored reference images, or against a second view.
 */
#include "ViewTestSupport.h"
#include "ui/ReferenceImage.h"
#include "views/Spectrum3DView.h"

#include <gtest/gtest.h>

using morv::ui::Spectrum3DView;
using namespace viewtest;

namespace
{
// The view at the editor's size of the scope area.
struct SpectrumFixture : ::testing::Test
{
    // Member order matters: the view takes a reference to the processor, and the look and feel
    // must be taken off the view while the view still exists. Destruction in reverse order gives
    // both.
    std::unique_ptr<MorvClipAudioProcessor> processor = makeProcessor();
    Spectrum3DView view { *processor };
    LookAndFeelScope lookAndFeel { view };

    void SetUp() override { view.setBounds (0, 0, 400, 320); }

    // Advances the view without its timer, so the number of frames is exact. No audio is fed here,
    // so the frames all work on what the processor last received.
    void frames (int n)
    {
        for (int i = 0; i < n; ++i)
            view.computeFrame();
    }
    // The strict comparison keeps the lowest index on a tie, so an all-silent view gives 0.
    int loudestBand()
    {
        int best = 0;
        for (int i = 1; i < Spectrum3DView::numBands; ++i)
            if (view.getBand (i) > view.getBand (best))
                best = i;
        return best;
    }
};
} // namespace

TEST_F (SpectrumFixture, DragRotatesWithinTheLimitsWheelZoomsWithinTheLimitsDoubleClickResets)
{
    struct Case { juce::Point<float> drag; float yaw, pitch; };
    const juce::Point<float> press { 200.0f, 160.0f };
    // The expected angles follow from 0.006 per pixel across and 0.005 per pixel down: 50 px gives
    // 0.3 yaw and 20 px gives 0.1 pitch. The 900 px drags overshoot, so they land on the limits
    // -1.4 and 1.4 for yaw, 0.05 and 1.25 for pitch.
    for (const auto c : { Case { { 50.0f, 20.0f }, -0.38f + 0.3f, 0.62f + 0.1f }, Case { { -900.0f, 0.0f }, -1.4f, 0.62f },
                          Case { { 900.0f, 0.0f }, 1.4f, 0.62f }, Case { { 0.0f, -900.0f }, -0.38f, 0.05f },
                          Case { { 0.0f, 900.0f }, -0.38f, 1.25f } })
    {
        // Back to the default angles, so that each case is measured from -0.38 and 0.62 and not
        // from the previous case.
        view.mouseDoubleClick (mouseAt (view, press, leftButton, 2));
        view.mouseDown (mouseAt (view, press, leftButton));
        // The halfway event shows that a drag counts from the press point. If events were added
        // up, the first case would turn by 75 px, or 0.45, instead of 0.3.
        view.mouseDrag (mouseAt (view, press + c.drag * 0.5f, leftButton));
        view.mouseDrag (mouseAt (view, press + c.drag, leftButton));
        EXPECT_NEAR (view.getYaw(), c.yaw, 1.0e-5f) << c.drag.toString();
        EXPECT_NEAR (view.getPitch(), c.pitch, 1.0e-5f) << c.drag.toString();
    }

    // A second drag starts from where the first one left the angles.
    view.mouseDown (mouseAt (view, press, leftButton));
    view.mouseDrag (mouseAt (view, press + juce::Point<float> (-100.0f, -100.0f), leftButton));
    EXPECT_NEAR (view.getYaw(), -0.38f - 0.6f, 1.0e-5f);
    // The last case left the pitch at its limit of 1.25, and 100 px upwards takes off 0.5.
    EXPECT_NEAR (view.getPitch(), 0.75f, 1.0e-5f);

    view.mouseWheelMove (mouseAt (view, press), wheel (0.2f));
    EXPECT_NEAR (view.getZoom(), 1.08f, 1.0e-5f);
    for (int i = 0; i < 10; ++i)
        view.mouseWheelMove (mouseAt (view, press), wheel (0.2f));
    EXPECT_FLOAT_EQ (view.getZoom(), 1.8f);
    for (int i = 0; i < 20; ++i)
        view.mouseWheelMove (mouseAt (view, press), wheel (-0.2f));
    EXPECT_FLOAT_EQ (view.getZoom(), 0.6f);
    view.mouseWheelMove (mouseAt (view, press), wheel (0.0f, 1.0f));
    EXPECT_FLOAT_EQ (view.getZoom(), 0.6f) << "a horizontal-only event counts as a step down";

    view.mouseDoubleClick (mouseAt (view, press, leftButton, 2));
    EXPECT_FLOAT_EQ (view.getYaw(), -0.38f);
    EXPECT_FLOAT_EQ (view.getPitch(), 0.62f);
    EXPECT_FLOAT_EQ (view.getZoom(), 1.0f);
}

TEST_F (SpectrumFixture, ToneLiftsItsBandRisesBySevenTenthsFallsByAQuarterAndAgesTowardsTheBack)
{
    frames (3);
    for (int i = 0; i < Spectrum3DView::numBands; ++i)
        ASSERT_EQ (view.getBand (i), 0.0f) << "silence leaves every band on the floor";

    feedTone (*processor, 1000.0, 0.5f, 0.2);
    view.computeFrame();
    EXPECT_EQ (loudestBand(), 45) << "band 45 spans " << Spectrum3DView::bandEdge (45) << " to " << Spectrum3DView::bandEdge (46);
    const float first = view.getBand (45);
    EXPECT_GT (first, 0.3f);
    view.computeFrame(); // same samples: v again, so the band moves 0.7 of the remaining way
    // The band started at 0, so the first frame reached 0.7 of v. The second adds 0.7 of the
    // remaining 0.3 v, which makes 0.91 v.
    const float v = first / 0.7f;
    EXPECT_NEAR (view.getBand (45), first + (v - first) * 0.7f, 1.0e-4f);
    const float second = view.getBand (45);

    feedSilence (*processor, 0.2);
    view.computeFrame();
    EXPECT_NEAR (view.getBand (45), 0.75f * second, 1.0e-5f) << "a fall moves a quarter of the way";
    // Age 0 is the newest frame. Ages 1 and 2 are the two tone frames, and age 3 is the last frame
    // of the opening silence.
    EXPECT_NEAR (view.getHistory (0, 45), 0.75f * second, 1.0e-5f);
    EXPECT_FLOAT_EQ (view.getHistory (1, 45), second);
    EXPECT_FLOAT_EQ (view.getHistory (2, 45), first);
    EXPECT_EQ (view.getHistory (3, 45), 0.0f);

    // The history is a ring of 56 frames: after 56 more the tone frames are gone.
    frames (Spectrum3DView::numFrames);
    // Even the oldest entry left has fallen twice from the second tone frame: 0.75 * 0.75 * 0.91 v
    // is about 0.51 v, below the 0.7 v of the first.
    for (int age = 0; age < Spectrum3DView::numFrames; ++age)
        EXPECT_LT (view.getHistory (age, 45), first) << age;
}

TEST_F (SpectrumFixture, TimerRunsOnlyWhileVisible)
{
    juce::Component parent;
    parent.setBounds (0, 0, 400, 320);
    view.setVisible (false);
    EXPECT_FALSE (view.isTimerRunning());
    parent.addAndMakeVisible (view);
    // The parent is not on the desktop, so the timer follows the view's own visible flag and not
    // whether it can be seen.
    EXPECT_TRUE (view.isTimerRunning());
    EXPECT_EQ (view.getTimerInterval(), 40);
    view.setVisible (false);
    EXPECT_FALSE (view.isTimerRunning());

    // Not on screen: a tick computes nothing.
    view.setVisible (true);
    feedTone (*processor, 1000.0, 0.5f, 0.1);
    const int index = view.getFrameIndex();
    // Called directly, as no message loop delivers ticks here. An unchanged frame index shows that
    // no frame was added although new audio was waiting.
    view.timerCallback();
    EXPECT_EQ (view.getFrameIndex(), index);
    // The view belongs to the fixture and outlives this local parent.
    parent.removeChildComponent (&view);
}

TEST_F (SpectrumFixture, ReferenceImages)
{
    frames (4);
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (view), "spectrum3d-silence"));

    for (int i = 0; i < 20; ++i)
    {
        // 0.04 s matches the 40 ms timer interval, rounded up to four blocks of 512 samples.
        feedTone (*processor, 1000.0, 0.5f, 0.04);
        view.computeFrame();
    }
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (view), "spectrum3d-tone-1k"));

    processor->setParam (ID::target, 0.0f);
    // A full history of frames, so that no line of the tone is left in the picture. The noise
    // generator restarts with the same seed on every call, which keeps the image repeatable.
    for (int i = 0; i < Spectrum3DView::numFrames; ++i)
    {
        feedPinkNoise (*processor, 0.5f, 0.04);
        view.computeFrame();
    }
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (view), "spectrum3d-pink"));

    const juce::Point<float> press { 200.0f, 160.0f };
    view.mouseDown (mouseAt (view, press, leftButton));
    // Turns to yaw 0.70 and pitch 0.92, both inside the limits.
    view.mouseDrag (mouseAt (view, press + juce::Point<float> (180.0f, 60.0f), leftButton));
    for (int i = 0; i < 5; ++i)
        view.mouseWheelMove (mouseAt (view, press), wheel (1.0f));
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (view), "spectrum3d-rotated-zoomed"));
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (view, 1.5f), "spectrum3d-rotated-zoomed-x1.5"));
}

// Largest gap in any colour or alpha channel of any pixel, from 0 to 255. Images of different size
// give 255, so they fail any smaller tolerance, and the loops below can use the bounds of one
// image for both.
static int largestDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 255;
    int worst = 0;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = da.getPixelColour (x, y), cb = db.getPixelColour (x, y);
            worst = juce::jmax (worst, juce::jmax (std::abs (ca.getRed() - cb.getRed()), std::abs (ca.getGreen() - cb.getGreen()),
                                                   std::abs (ca.getBlue() - cb.getBlue()), std::abs (ca.getAlpha() - cb.getAlpha())));
        }
    return worst;
}

// The background, floor and wall are kept in layers while the scene holds still.
// A kept view painted several times per step must match a twin fed the same
// frames and steered the same way, painted once per step (so it never serves a
// layer made for an earlier step).
TEST_F (SpectrumFixture, CachedSceneFollowsEveryTurnZoomAndResize)
{
    Spectrum3DView twin (*processor);
    LookAndFeelScope twinLook { twin };
    twin.setBounds (view.getBounds());
    // Feeds each stretch of audio once and then lets both views compute from it. Feeding per view
    // would give them different samples and their histories would drift apart.
    const auto bothFrames = [&] (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            feedPinkNoise (*processor, 0.5f, 0.04);
            view.computeFrame();
            twin.computeFrame();
        }
    };
    const juce::Point<float> press { 200.0f, 160.0f };
    struct Step
    {
        const char* what;
        std::function<void (Spectrum3DView&)> steer;
    };
    // The steps build on each other and the views are not rebuilt between scales. "still" at 1.5
    // therefore follows "resized" at 1.0, and there the paint scale is what changes, at 360 by
    // 300.
    const Step steps[] = {
        { "still", [] (Spectrum3DView&) {} },
        { "turned", [&] (Spectrum3DView& v) { v.mouseDown (mouseAt (v, press, leftButton));
                                              v.mouseDrag (mouseAt (v, press + juce::Point<float> (-90.0f, 40.0f), leftButton)); } },
        { "zoomed", [&] (Spectrum3DView& v) { v.mouseWheelMove (mouseAt (v, press), wheel (1.0f)); } },
        { "new frames only", [] (Spectrum3DView&) {} },
        { "reset", [&] (Spectrum3DView& v) { v.mouseDoubleClick (mouseAt (v, press, leftButton, 2)); } },
        { "resized", [] (Spectrum3DView& v) { v.setBounds (0, 0, 360, 300); } },
    };
    for (const float scale : { 1.0f, 1.5f })
        for (const auto& step : steps)
        {
            // The "zoom" in this message is the paint scale, not the view's own zoom.
            SCOPED_TRACE (juce::String (step.what) + " at zoom " + juce::String (scale));
            step.steer (view);
            step.steer (twin);
            bothFrames (2);
            const auto once = morv::test::renderComponent (twin, scale);
            // No frame or steering comes between these paints, so all three must show the same
            // scene. A difference of up to 2 out of 255 per channel is accepted.
            for (int paint = 0; paint < 3; ++paint)
                ASSERT_LE (largestDifference (morv::test::renderComponent (view, scale), once), 2) << "paint " << paint;
        }
}
