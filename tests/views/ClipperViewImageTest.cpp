// Reference images of the clipper view and the loudness panel: before any
// audio, a steady -20 dBFS tone, heavy clipping at 8x with DELTA off and on,
// and every handle of the clipper view hovered and dragged.

#include "ClipperViewTestSupport.h"
#include "ui/ReferenceImage.h"

using namespace viewtest;
using morv::ui::ClipperView;

namespace
{
struct ViewsImageTest : ::testing::Test
{
    std::unique_ptr<MorvClipAudioProcessor> p = makeProcessor();
    ShownClipperView clipper { *p };
    morv::ui::LoudnessPanel panel { *p };
    EditorLook clipperLook { clipper }, panelLook { panel };

    void SetUp() override
    {
        clipper.setSize (940, 372);
        panel.setSize (296, 712);
    }

    void play (double seconds, Player& player)
    {
        player.play (seconds, [this] { clipper.timerCallback(); });
    }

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
    testutil::set (*p, ID::os, 3.0f);
    testutil::set (*p, ID::drive, 8.0f);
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

TEST_F (ViewsImageTest, EachHandleHoveredAndDragged)
{
    Player player (*p);
    player.music (0.5f);
    play (5.0, player);

    struct Case { const char* name; int handle; juce::Point<float> by; };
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
        testutil::set (*p, ID::drive, 0.0f);
        testutil::set (*p, ID::ceiling, -3.0f);
        testutil::set (*p, ID::knee, 0.5f);
        testutil::set (*p, ID::output, 0.0f);
        const auto st = clipper.state();
        const juce::Point<float> at = c.handle == ClipperView::clipPoint     ? clipper.clipPointPos (st)
                                      : c.handle == ClipperView::kneeDiamond ? clipper.kneeDiamondPos (st)
                                      : c.handle == ClipperView::faderHandle ? juce::Point<float> (clipper.getFaderArea().getCentreX(), clipper.faderHandleY (st.output))
                                      : c.handle == ClipperView::upperBlock  ? juce::Point<float> (clipper.scopeArea.getRight() - 16.0f, clipper.upperCeilingY (st))
                                                                             : juce::Point<float> (clipper.scopeArea.getRight() - 16.0f, clipper.lowerCeilingY (st));

        clipper.mouseMove (mouse (clipper, at));
        ASSERT_EQ (clipper.getHoverHandle(), c.handle);
        EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper), std::string ("clipper-hover-") + c.name));

        clipper.mouseDown (mouse (clipper, at));
        clipper.mouseDrag (mouse (clipper, at + c.by, at));
        ASSERT_EQ (clipper.getDragHandle(), c.handle);
        EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper), std::string ("clipper-drag-") + c.name));
        clipper.mouseUp (mouse (clipper, at + c.by, at));
        clipper.mouseExit (mouse (clipper, { -5.0f, -5.0f }));
    }
}

TEST_F (ViewsImageTest, CoveredScopeIsNotPainted)
{
    Player player (*p);
    player.music (0.5f);
    play (2.0, player);
    clipper.scopeHidden = true;
    EXPECT_TRUE (morv::test::matchesReference (morv::test::renderComponent (clipper), "clipper-scope-hidden"));
}
