// Reference images of the two EQ views in their main states, with the editor's
// look and feel installed.

#include "ViewTestSupport.h"
#include "ui/ReferenceImage.h"
#include "views/GraphicEqView.h"
#include "editor/Palette.h"
#include "views/ParametricEqView.h"

#include <gtest/gtest.h>

using morv::test::matchesReference;
using morv::test::renderComponent;
using morv::ui::GraphicEqView;
using morv::ui::ParametricEqView;
using namespace viewtest;

namespace
{
// The editor's EQ panel colour behind the view, which paints only its plot.
struct Backdrop : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (morv::ui::col::panel); }
};

// Drives one EQ view without a window. The processor is declared before the view because the view
// is built on a reference to it. The look and feel is set on the backdrop, and the view inherits
// it as a child component.
template <typename View>
struct ImageFixture
{
    std::unique_ptr<MorvClipAudioProcessor> processor = makeProcessor();
    View view { *processor };
    Backdrop backdrop;
    LookAndFeelScope lookAndFeel { backdrop };

    ImageFixture()
    {
        // Backdrop and view have the same bounds, so a position in the view is the same position
        // in the rendered image.
        backdrop.setBounds (0, 0, 932, 120);
        view.setBounds (0, 0, 932, 120);
        backdrop.addAndMakeVisible (view);
    }
    // Members are destroyed in reverse order, so the backdrop goes before the view it holds.
    // Detaching the view first keeps the two independent.
    ~ImageFixture() { backdrop.removeChildComponent (&view); }

    juce::Image render (float scale = 1.0f) { return renderComponent (backdrop, scale); }

    // Runs spectrum ticks by hand instead of waiting for the timer. Eight ticks rising by 0.6 of
    // the difference leave 0.4^8, about 0.07 percent, of a rise. Falling at 0.12 still leaves
    // 0.88^8, about 36 percent, so a picture also depends on the signal analysed before it.
    void analyse (int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            view.updateSpectrum();
    }
};

// A popup menu drawn item by item through the look and feel, as its window would
// draw it (the menu window itself needs a display).
juce::Image renderMenu (const juce::PopupMenu& menu, juce::LookAndFeel& lf, int highlightedId)
{
    const juce::PopupMenu::Options options;
    const int border = lf.getPopupMenuBorderSizeWithOptions (options);
    // The first pass finds the widest item and the summed heights, because the image must have its
    // final size before anything is drawn.
    int width = 0, height = 0;
    std::vector<std::pair<juce::PopupMenu::Item, int>> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        int w = 0, h = 0;
        lf.getIdealPopupMenuItemSizeWithOptions (it.getItem().text, it.getItem().isSeparator, -1, w, h, options);
        width = juce::jmax (width, w);
        rows.push_back ({ it.getItem(), h });
        height += h;
    }
    juce::Image image (juce::Image::ARGB, width + 2 * border, height + 2 * border, true);
    juce::Graphics g (image);
    lf.drawPopupMenuBackgroundWithOptions (g, image.getWidth(), image.getHeight(), options);
    int y = border;
    for (const auto& [item, h] : rows)
    {
        // Each row gets the common width, so a highlight spans the whole menu and not just its own
        // text.
        lf.drawPopupMenuItemWithOptions (g, { border, y, width, h }, item.itemID == highlightedId, item, options);
        y += h;
    }
    return image;
}
} // namespace

TEST (ParametricEqViewImages, MainStates)
{
    // One fixture serves the whole test, and each picture builds on the state left by the ones
    // before. Moving a block changes the later references.
    ImageFixture<ParametricEqView> f;
    auto& view = f.view;
    EXPECT_TRUE (matchesReference (f.render(), "peq-default-no-audio"));

    feedTone (*f.processor, 1000.0, 0.5f, 0.2);
    f.analyse (8);
    EXPECT_TRUE (matchesReference (f.render(), "peq-tone-1k"));

    feedPinkNoise (*f.processor, 0.5f, 0.2);
    f.analyse (8);
    auto& p = *f.processor;
    p.setParam (ID::peq (2, "_gain"), 4.0f);
    p.setParam (ID::peq (4, "_gain"), -6.0f);
    p.setParam (ID::peq (4, "_q"), 1.4f);
    p.setParam (ID::peq (6, "_gain"), 5.0f);
    p.setParam (ID::peq (1, "_on"), 1.0f);
    p.setParam (ID::peq (1, "_freq"), 35.0f);
    EXPECT_TRUE (matchesReference (f.render(), "peq-pink-bands"));

    // Each type on band 5, hovered, so its own curve and value line show.
    for (int type = 0; type < 6; ++type)
    {
        // Parameter IDs count bands from 1 while the view counts from 0, so peq (5, ...) here is
        // readBand (4) below.
        p.setParam (ID::peq (5, "_type"), (float) type);
        p.setParam (ID::peq (5, "_freq"), 1500.0f);
        p.setParam (ID::peq (5, "_gain"), 7.5f);
        p.setParam (ID::peq (5, "_q"), 2.0f);
        // The node moves with the band's settings, so its position is read after they are set.
        view.mouseMove (mouseAt (view, view.nodePos (view.readBand (4))));
        ASSERT_EQ (view.getHoverBand(), 4);
        const juce::String name = juce::String ("peq-type-") + juce::String (ParametricEqView::typeName (type)).toLowerCase().replace (" ", "-");
        EXPECT_TRUE (matchesReference (f.render(), name.toStdString()));
    }
    // The loop leaves its last type selected and hovered, so this is the same state at another
    // scale.
    EXPECT_TRUE (matchesReference (f.render (1.5f), "peq-type-notch-x1.5"));

    // Band 5 off while hovered: its node is hollow and the value line says so.
    p.setParam (ID::peq (5, "_on"), 0.0f);
    p.setParam (ID::peqOn, 0.0f);
    EXPECT_TRUE (matchesReference (f.render(), "peq-eq-off"));

    // The band is switched on again for its menu. The menu is built for index 4, which is band 5,
    // with item 101 drawn as highlighted.
    p.setParam (ID::peq (5, "_on"), 1.0f);
    EXPECT_TRUE (matchesReference (renderMenu (view.buildMenu (4), f.lookAndFeel.lookAndFeel, 101), "peq-menu"));
}

TEST (GraphicEqViewImages, MainStates)
{
    ImageFixture<GraphicEqView> f;
    auto& view = f.view;
    auto& p = *f.processor;
    EXPECT_TRUE (matchesReference (f.render(), "geq-default-no-audio"));

    feedTone (p, 1000.0, 0.5f, 0.2);
    f.analyse (8);
    EXPECT_TRUE (matchesReference (f.render(), "geq-tone-1k"));

    feedPinkNoise (p, 0.5f, 0.2);
    f.analyse (8);
    // Bar 4 has a gain too small to earn a label, and the last two bars stand at the two ends of
    // the scale.
    const float gains[GraphicEqView::numBars] = { 6, 4, 0, -3, 0.04f, 0, 5, -6, 0, 0, 3, 3, 0, -8, 0, 2, 0, 0, 12, -12 };
    for (int i = 0; i < GraphicEqView::numBars; ++i)
        p.setParam (ID::geq (i + 1), gains[i]);
    EXPECT_TRUE (matchesReference (f.render(), "geq-pink-gains"));

    // The +0.04 dB bar gets its label only when marked.
    const float x4 = view.mapping (GraphicEqView::rangeDb).xOfFreq (morv::MasterEQ::geqFrequencies()[4]);
    view.mouseMove (mouseAt (view, { x4, 40.0f }));
    ASSERT_EQ (view.getHoverBar(), 4);
    EXPECT_TRUE (matchesReference (f.render(), "geq-hover"));
    EXPECT_TRUE (matchesReference (f.render (1.5f), "geq-hover-x1.5"));

    // No mouse exit has been sent, so bar 4 is still hovered in this picture.
    p.setParam (ID::geqOn, 0.0f);
    EXPECT_TRUE (matchesReference (f.render(), "geq-eq-off"));
}
