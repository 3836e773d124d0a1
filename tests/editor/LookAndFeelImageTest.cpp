/*
 * Draws controls into off-screen images and compares them with named references, or probes single
 * pixels where one spot decides. Knobs and combo boxes are rendered as children of OnCanvas, which
 * lends them its look-and-feel, while buttons, menus and panels are drawn by calling the drawing
 * functions directly through paintInto. The cache tests instead look at the image that PanelCache
 * keeps: whether it is the same one after a repeated draw, what size it has, and whether blitting
 * it matches a direct drawing.
 */
#include <gtest/gtest.h>

#include "editor/Drawing.h"
#include "editor/MorvLookAndFeel.h"
#include "ui/ReferenceImage.h"

#include <cmath>

// Each custom-drawn control in its main states against reference images, plus
// the panel cache's rules. Rendered at scale 2 so that small faults show.

namespace
{
namespace col = morv::ui::col;
using morv::test::matchesReference;

// Sizes are in unscaled units: w and h are multiplied by scale and rounded up, so a fraction never
// cuts off the last row or column. The image starts out transparent.
juce::Image paintInto (int w, int h, float scale, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) w * scale), (int) std::ceil ((float) h * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

// A component on the canvas background, so that transparent parts show as in the editor.
struct OnCanvas : juce::Component
{
    // The child finds the look-and-feel through its parent, and sits 8 units in from each edge so
    // that the background shows all round it. The child is not owned: callers declare it before
    // the canvas, so it outlives it.
    explicit OnCanvas (juce::Component& c, int w, int h)
    {
        setLookAndFeel (&laf);
        setSize (w + 16, h + 16);
        addAndMakeVisible (c);
        c.setBounds (8, 8, w, h);
    }
    // laf is a member and is destroyed before the Component base, so the child is detached and the
    // pointer cleared while laf still exists.
    ~OnCanvas() override
    {
        removeAllChildren();
        setLookAndFeel (nullptr);
    }
    void paint (juce::Graphics& g) override { g.fillAll (col::panel); }
    morv::ui::MorvLookAndFeel laf;
};

juce::Image renderKnob (double value, bool bipolar, juce::Colour fill)
{
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    OnCanvas canvas (knob, 96, 76);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
    // Angles run clockwise from 12 o'clock: 1.25 pi to 2.75 pi is a sweep of 270 degrees, and its
    // middle, 2 pi, is straight up. With the range below, the value 0 therefore points to 12
    // o'clock.
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    knob.setColour (juce::Slider::rotarySliderFillColourId, fill);
    knob.getProperties().set ("bipolar", bipolar);
    // The range has to come before the value, because setValue clamps to the range in force: -12
    // would not survive the slider's default range.
    knob.setRange (-12.0, 12.0, 0.1);
    knob.setTextValueSuffix (" dB");
    knob.setValue (value, juce::dontSendNotification);
    return morv::test::renderComponent (canvas, 2.0f);
}

TEST (LookAndFeelImages, KnobAtMinimumMiddleAndMaximum)
{
    EXPECT_TRUE (matchesReference (renderKnob (-12.0, false, col::hot), "knob-min"));
    EXPECT_TRUE (matchesReference (renderKnob (0.0, false, col::hot), "knob-middle"));
    EXPECT_TRUE (matchesReference (renderKnob (12.0, false, col::hot), "knob-max"));
}

TEST (LookAndFeelImages, BipolarKnobGrowsFromTheMiddleEitherWay)
{
    EXPECT_TRUE (matchesReference (renderKnob (-6.0, true, col::cyan), "knob-bipolar-below"));
    EXPECT_TRUE (matchesReference (renderKnob (6.0, true, col::cyan), "knob-bipolar-above"));

    // At the middle there is no value arc: the track above the centre stays unlit.
    // (The knob is 96 x 76 at (8, 8) above an 18-pixel text box: arc radius 20 around
    // (56, 37); probed 10 degrees clockwise of 12 o'clock, at scale 2.)
    const auto middle = renderKnob (0.0, true, col::cyan);
    // The value 3 lies at (3 + 12) / 24 = 0.625 of the sweep, which is 33.75 degrees past the top,
    // so the probe at 10 degrees falls inside the lit arc.
    const auto above = renderKnob (3.0, true, col::cyan);
    const auto atTop = [] (const juce::Image& im) { return im.getPixelAt (119, 35); };
    EXPECT_LT (atTop (middle).getBlue(), 120);
    EXPECT_GT (atTop (above).getBlue(), 200);
}

// The hover and press states are passed straight to the drawing methods, so no mouse events are
// needed. The canvas is not painted here; it gives the button its size and supplies laf.
juce::Image renderButton (bool lit, bool highlighted, bool down, int height = 30)
{
    juce::TextButton b ("MATCH");
    OnCanvas canvas (b, 100, height);
    b.setColour (juce::TextButton::buttonOnColourId, col::gold);
    b.setToggleState (lit, juce::dontSendNotification);
    // The framework asks for highlighted exactly while the mouse is over the button.
    return paintInto (canvas.getWidth(), canvas.getHeight(), 2.0f, [&] (juce::Graphics& g) {
        g.fillAll (col::panel);
        // Same offset as the child has inside OnCanvas, since the drawing methods work from the
        // button's own top left corner.
        g.setOrigin (8, 8);
        canvas.laf.drawButtonBackground (g, b, col::panelHi, highlighted, down);
        canvas.laf.drawButtonText (g, b, highlighted, down);
    });
}

TEST (LookAndFeelImages, ButtonLitUnlitAndHovered)
{
    EXPECT_TRUE (matchesReference (renderButton (true, false, false), "button-lit"));
    EXPECT_TRUE (matchesReference (renderButton (false, false, false), "button-unlit"));
    EXPECT_TRUE (matchesReference (renderButton (false, true, false), "button-hovered"));

    // A lit button looks the same whatever the mouse does.
    EXPECT_TRUE (matchesReference (renderButton (true, true, true), "button-lit"));
}

TEST (LookAndFeelImages, ButtonCornerRadiusFollowsItsHeight)
{
    // The function takes the button height less 2, and the expected radius is half of that, up to
    // 8: a height of 14 gives 12 and a radius of 6, while 30 gives 28 and stays at 8.
    const struct
    {
        float height, radius;
    } cases[] = { { 10.0f, 4.0f }, { 14.0f, 6.0f }, { 18.0f, 8.0f }, { 30.0f, 8.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (morv::ui::MorvLookAndFeel::buttonCornerRadius (c.height - 2.0f), c.radius) << c.height;

    // The 10-pixel button in pixels: its rounded corner leaves the corner pixel of r empty.
    EXPECT_TRUE (matchesReference (renderButton (false, false, false, 10), "button-unlit-10px"));
}

TEST (LookAndFeelImages, ComboBoxAndOpenPopupMenu)
{
    juce::ComboBox box;
    OnCanvas canvas (box, 150, 30);
    // Item ids count up from 1, as a combo box reserves 0 for no selection; id 1 is the first
    // entry.
    box.addItemList ({ "Beatport / Club", "Spotify" }, 1);
    box.setSelectedId (1, juce::dontSendNotification);
    EXPECT_TRUE (matchesReference (morv::test::renderComponent (canvas, 2.0f), "combo-box"));

    // The open menu as its window paints it: background, items, the highlighted one, a tick.
    auto& laf = canvas.laf;
    // Four rows of 24 with 4 units above and below make the menu 104 units high, or 208 pixels at
    // scale 2.
    const int w = 180, itemH = 24;
    const juce::StringArray items { "1x", "2x", "4x", "8x" };
    const auto menu = paintInto (w, itemH * items.size() + 8, 2.0f, [&] (juce::Graphics& g) {
        laf.drawPopupMenuBackground (g, w, itemH * items.size() + 8);
        // The highlight (4x) and the tick (2x) are on different rows, so that each can be seen by
        // itself.
        for (int i = 0; i < items.size(); ++i)
            laf.drawPopupMenuItem (g, { 0, 4 + itemH * i, w, itemH }, false, true, i == 2, i == 1, false, items[i], {}, nullptr,
                                   nullptr);
    });
    EXPECT_TRUE (matchesReference (menu, "popup-menu"));
}

TEST (LookAndFeelImages, Panel)
{
    const auto image = paintInto (140, 90, 2.0f, [] (juce::Graphics& g) {
        g.fillAll (col::bg0);
        // Leaves 20 units of background at the left, right and bottom and 14 at the top, so
        // anything drawn beyond the panel's edge is compared too.
        morv::ui::drawPanel (g, { 20.0f, 14.0f, 100.0f, 56.0f }, 12.0f, col::panel);
    });
    EXPECT_TRUE (matchesReference (image, "panel"));
}

// Comparing two juce::Image objects with == asks whether they share the same pixel data, not
// whether they look alike. Equal therefore means the cache kept its image, and unequal means it
// made a new one.
TEST (PanelCache, RendersOncePerAreaScaleRadiusAndColour)
{
    morv::ui::PanelCache cache;
    const juce::Rectangle<float> area (4.0f, 4.0f, 60.0f, 30.0f);
    juce::Image target (juce::Image::ARGB, 200, 100, true);
    const auto drawAt = [&] (float scale, juce::Rectangle<float> a, float radius, juce::Colour c)
    {
        // A new Graphics for each call keeps the scales from multiplying. The returned copy holds
        // on to the pixel data, so a later image cannot be mistaken for it.
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        cache.draw (g, a, radius, c);
        return cache.image;
    };

    const auto first = drawAt (1.5f, area, 12.0f, col::panel);
    // 60 x 30 units at scale 1.5 are 90 x 45 pixels.
    EXPECT_EQ (first.getWidth(), 90);
    EXPECT_EQ (first.getHeight(), 45);
    EXPECT_TRUE (drawAt (1.5f, area, 12.0f, col::panel) == first);
    EXPECT_TRUE (drawAt (1.505f, area, 12.0f, col::panel) == first); // within 0.01 of the stored scale

    // Each row keeps the changes of the rows before it, so only the named property differs from
    // what the cache holds at that moment.
    const struct
    {
        const char* name;
        float scale;
        juce::Rectangle<float> area;
        float radius;
        juce::Colour colour;
    } changes[] = {
        { "scale", 2.0f, area, 12.0f, col::panel },
        { "area", 2.0f, area.translated (0.5f, 0.0f), 12.0f, col::panel },
        { "radius", 2.0f, area.translated (0.5f, 0.0f), 8.0f, col::panel },
        { "colour", 2.0f, area.translated (0.5f, 0.0f), 8.0f, col::panelHi },
    };
    auto previous = cache.image;
    for (const auto& c : changes)
    {
        const auto now = drawAt (c.scale, c.area, c.radius, c.colour);
        EXPECT_FALSE (now == previous) << c.name;
        previous = now;
    }

    // The cached panel is the panel itself, blitted into its area.
    juce::Image direct (juce::Image::ARGB, 200, 100, true), cached (juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g (direct);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        juce::Graphics::ScopedSaveState s (g);
        // A cached image ends at the area's edge, so the direct drawing is clipped to the same
        // rectangle before the two are compared.
        g.reduceClipRegion (area.getSmallestIntegerContainer());
        morv::ui::drawPanel (g, area, 12.0f, col::panel);
    }
    {
        // A new cache, so that the panel is rendered for this call and not left over from the
        // draws above.
        morv::ui::PanelCache fresh;
        juce::Graphics g (cached);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        fresh.draw (g, area, 12.0f, col::panel);
    }
    // Blitting may round a few edge pixels differently: fewer than 10 of the 20000 may differ in
    // brightness by more than 0.04.
    int different = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (std::abs (direct.getPixelAt (x, y).getBrightness() - cached.getPixelAt (x, y).getBrightness()) > 0.04f)
                ++different;
    EXPECT_LT (different, 10);
}

TEST (PanelCache, AreaBelowOnePixelStillGetsAnImage)
{
    morv::ui::PanelCache cache;
    juce::Image target (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (target);
    // At scale 1 this area is 0.3 x 0.2 pixels. An image needs at least one pixel each way, so
    // both sides are raised to 1.
    cache.draw (g, { 1.0f, 1.0f, 0.3f, 0.2f }, 2.0f, col::panel);
    EXPECT_EQ (cache.image.getWidth(), 1);
    EXPECT_EQ (cache.image.getHeight(), 1);

    // Scales below 0.25 count as 0.25.
    juce::Graphics tiny (target);
    tiny.addTransform (juce::AffineTransform::scale (0.1f));
    cache.draw (tiny, { 0.0f, 0.0f, 40.0f, 40.0f }, 2.0f, col::panel);
    EXPECT_FLOAT_EQ (cache.scale, 0.25f);
    // 40 units at 0.25 give 10 pixels; the real scale of 0.1 would have given 4.
    EXPECT_EQ (cache.image.getWidth(), 10);
}
} // namespace
