// Reference images of the clipper view and the loudness panel: before any
// audio, a steady -20 dBFS tone, heavy clipping at 8x with DELTA off and on,
// and every handle of the clipper view hovered and dragged; the clipper
// view's cached layers against a new view's after each change.

#include "ClipperViewTestSupport.h"
#include "ui/ReferenceImage.h"

using namespace viewtest;
using morv::ui::ClipperView;

namespace
{
// gtest builds a new fixture for each test, so settings, meters and scope contents never carry
// over from one test to the next.
struct ViewsImageTest : ::testing::Test
{
    // Declared first because both views are built from *p; members are destroyed in reverse order,
    // so the processor outlives them.
    std::unique_ptr<MorvClipAudioProcessor> p = makeProcessor();
    ShownClipperView clipper { *p };
    morv::ui::LoudnessPanel panel { *p };
    EditorLook clipperLook { clipper }, panelLook { panel };

    void SetUp() override
    {
        // These sizes are part of the references: another size fails the comparison before a pixel
        // is read.
        clipper.setSize (940, 372);
        panel.setSize (296, 712);
    }

    // Only the clipper view is ticked during playback; the panel gets no timer callback from here.
    void play (double seconds, Player& player)
    {
        player.play (seconds, [this] { clipper.timerCallback(); });
    }

    // One name stands for two files: "heavy-8x" is compared with clipper-heavy-8x.png and
    // loudness-heavy-8x.png. EXPECT lets the second comparison run when the first fails.
    void expectImages (const std::string& name)
    {
        EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper), "clipper-" + name));
        EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (panel), "loudness-" + name));
    }
};
} // namespace

TEST_F (ViewsImageTest, BeforeAnyAudio)
{
    clipper.timerCallback();
    // The text checks also hold while references are being rewritten, when the image checks
    // succeed as long as the file can be written.
    EXPECT_EQ (clipper.clipReadoutText(), "0.0 dB CLIP");
    EXPECT_EQ (clipper.getLiveInput(), 0.0f);
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper), "clipper-no-audio"));
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper, 1.5f), "clipper-no-audio-zoom1.5"));
}

TEST_F (ViewsImageTest, SteadyToneAfterTheMetersSettle)
{
    Player player (*p);
    player.sine (-20.0f, 1000.0);
    play (6.0, player);
    EXPECT_EQ (clipper.clipReadoutText(), "0.0 dB CLIP");
    expectImages ("tone-20dbfs");
}

TEST_F (ViewsImageTest, HeavyClippingAt8xDeltaOffAndOn)
{
    // The value is a step, not the factor: 0 is 1x and 3 is 8x.
    testutil::set (*p, ID::os, 3.0f);
    testutil::set (*p, ID::drive, 8.0f);
    // Both passes share one processor and one pair of views, so the second starts from what the
    // first left, apart from what is reset here.
    for (bool delta : { false, true })
    {
        SCOPED_TRACE (delta);
        testutil::set (*p, ID::delta, delta ? 1.0f : 0.0f);
        p->outputMeter.requestReset(); // each image shows its own run's loudness
        p->inputMeter.requestReset();
        Player player (*p);
        player.music (0.3f);
        play (5.0, player);
        EXPECT_NE (clipper.clipReadoutText(), "0.0 dB CLIP");
        expectImages (delta ? "heavy-8x-delta" : "heavy-8x");
    }
}

// Audio plays once, before the loop, and nothing ticks the view inside it, so the ten images
// differ through settings and handles and not through new audio.
TEST_F (ViewsImageTest, EachHandleHoveredAndDragged)
{
    Player player (*p);
    player.music (0.5f);
    play (5.0, player);

    struct Case { const char* name; int handle; juce::Point<float> by; };
    // Offsets are in view pixels with y growing downwards: the fader's -40 drags it up, and the
    // two blocks move towards each other by 12 each.
    const Case cases[] = {
        { "clip-point", ClipperView::clipPoint, { -30.0f, -20.0f } },
        { "knee", ClipperView::kneeDiamond, { 25.0f, 0.0f } },
        { "fader", ClipperView::faderHandle, { 0.0f, -40.0f } },
        { "upper-block", ClipperView::upperBlock, { 0.0f, 12.0f } },
        { "lower-block", ClipperView::lowerBlock, { 0.0f, -12.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Earlier drags change these parameters, so each case puts them back before the state is
        // read; the grab points below are worked out from that state.
        testutil::set (*p, ID::drive, 0.0f);
        testutil::set (*p, ID::ceiling, -3.0f);
        testutil::set (*p, ID::knee, 0.5f);
        testutil::set (*p, ID::output, 0.0f);
        const auto st = clipper.state();
        // The blocks are grabbed 16 pixels inside the scope's right edge. The last branch takes
        // whatever is left, so a handle added to the table needs its own branch or it would be
        // grabbed at the lower ceiling.
        const juce::Point<float> at = c.handle == ClipperView::clipPoint     ? clipper.clipPointPos (st)
                                      : c.handle == ClipperView::kneeDiamond ? clipper.kneeDiamondPos (st)
                                      : c.handle == ClipperView::faderHandle ? juce::Point<float> (clipper.getFaderArea().getCentreX(), clipper.faderHandleY (st.output))
                                      : c.handle == ClipperView::upperBlock  ? juce::Point<float> (clipper.scopeArea.getRight() - 16.0f, clipper.upperCeilingY (st))
                                                                             : juce::Point<float> (clipper.scopeArea.getRight() - 16.0f, clipper.lowerCeilingY (st));

        clipper.mouseMove (mouse (clipper, at));
        // Stops the test if the point missed its handle, since the images after it would show
        // something else.
        ASSERT_EQ (clipper.getHoverHandle(), c.handle);
        EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper), std::string ("clipper-hover-") + c.name));

        clipper.mouseDown (mouse (clipper, at));
        // Gets the point reached and the point where the drag began: for the clip point that is 30
        // left and 20 up from the start.
        clipper.mouseDrag (mouse (clipper, at + c.by, at));
        ASSERT_EQ (clipper.getDragHandle(), c.handle);
        // Painted before mouseUp, while the drag is still in progress.
        EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper), std::string ("clipper-drag-") + c.name));
        clipper.mouseUp (mouse (clipper, at + c.by, at));
        // A point outside the view, so the pointer has left before the next case begins.
        clipper.mouseExit (mouse (clipper, { -5.0f, -5.0f }));
    }
}

TEST_F (ViewsImageTest, CoveredScopeIsNotPainted)
{
    Player player (*p);
    player.music (0.5f);
    play (2.0, player);
    // Set after playback, so there is scope content that the flag has to keep out of the image.
    clipper.scopeHidden = true;
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper), "clipper-scope-hidden"));
}

namespace
{
// Pixels where two renders differ at all.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    // Images of different size can't be paired pixel by pixel, so all of the first one's pixels
    // count: 940 by 372 returns 349680.
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}
} // namespace

// The view keeps its panel, its transfer curve and its scope backing in
// images between paints. After each change of what they show, a view that has
// painted before must paint exactly what a new view paints in the same state.
TEST_F (ViewsImageTest, CachedLayersFollowEveryChangeOfWhatTheyShow)
{
    // A step with an empty apply changes at most the scale it is painted at.
    struct Change { const char* name; std::function<void()> apply; float scale; };
    // The steps build on each other: at "ceiling at zoom 1.5" drive is still 6, knee 0.8 and grade
    // 4. Moving a step changes what the later ones are painted with.
    const Change changes[] = {
        { "first paint", [] {}, 1.0f },
        { "drive", [this] { testutil::set (*p, ID::drive, 6.0f); }, 1.0f },
        { "ceiling", [this] { testutil::set (*p, ID::ceiling, -6.0f); }, 1.0f },
        { "knee", [this] { testutil::set (*p, ID::knee, 0.8f); }, 1.0f },
        { "grade", [this] { testutil::set (*p, ID::grade, 4.0f); }, 1.0f },
        { "zoom 1.5", [] {}, 1.5f },
        { "ceiling at zoom 1.5", [this] { testutil::set (*p, ID::ceiling, -1.0f); }, 1.5f },
        { "back to zoom 1", [] {}, 1.0f },
        { "scope covered", [this] { clipper.scopeHidden = true; }, 1.0f },
        { "scope shown", [this] { clipper.scopeHidden = false; }, 1.0f },
        { "smaller", [this] { clipper.setSize (700, 300); }, 1.0f },
        { "editor size again", [this] { clipper.setSize (940, 372); }, 1.0f },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        c.apply();
        // Built after the change, so it has no image from an earlier state. Parameters reach it
        // through the shared processor, but size and scopeHidden belong to the view and are copied
        // below. No audio plays in this test, because a new view's scope starts empty and would
        // differ from one that had already read some.
        ShownClipperView fresh { *p };
        EditorLook freshLook { fresh };
        fresh.setSize (clipper.getWidth(), clipper.getHeight());
        fresh.scopeHidden = clipper.scopeHidden;
        // Painting the long-lived view here also fills the layers that the next step has to
        // replace, so each step needs its paint. The match is exact, without the tolerance of the
        // reference images.
        EXPECT_EQ (differingPixels (morv::test::renderComponent (clipper, c.scale), morv::test::renderComponent (fresh, c.scale)), 0);
    }
}
