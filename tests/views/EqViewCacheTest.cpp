// What the EQ views keep between paints: the cached layers must give the image a
// straight paint gives, follow every change of what they show, and the shared
// cosine evaluation of the curves must give what the filter design gives.

#include "ViewTestSupport.h"
#include "ui/ReferenceImage.h"
#include "editor/Palette.h"
#include "views/GraphicEqView.h"
#include "views/ParametricEqView.h"

#include <gtest/gtest.h>

using morv::ui::CachedLayer;
using morv::ui::EqViewBase;
using morv::ui::GraphicEqView;
using morv::ui::ParametricEqView;
using namespace viewtest;

namespace
{
// Largest difference of any channel between two images of one size.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    EXPECT_EQ (a.getBounds(), b.getBounds());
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

struct Backdrop : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (morv::ui::col::panel); }
};

// A view on a backdrop, placed like the editor's EQ views at a position that
// lands between device pixels at zoom 1.5.
template <typename View>
struct Placed
{
    Backdrop backdrop;
    LookAndFeelScope lookAndFeel { backdrop };
    View view;

    explicit Placed (MorvClipAudioProcessor& p) : view (p)
    {
        backdrop.setBounds (0, 0, 940, 130);
        view.setBounds (5, 7, 932, 120);
        backdrop.addAndMakeVisible (view);
        for (int i = 0; i < 8; ++i)
            view.updateSpectrum();
    }
    ~Placed() { backdrop.removeChildComponent (&view); }

    juce::Image render (float scale, juce::Point<float> hover)
    {
        if (hover.x >= 0.0f)
            view.mouseMove (mouseAt (view, hover));
        return morv::test::renderComponent (backdrop, scale);
    }
};

// One view lives through all steps at one zoom. After each step its first paint
// of the changed state, the next ones (served from the layer) and the first
// paint of a new view in the same state (nothing cached) agree; at zoom 1 and 1.5.
template <typename View, typename Steps>
void cachedPaintsFollowEveryChange (const Steps& steps)
{
    for (const float scale : { 1.0f, 1.5f })
    {
        morv::i18n::setCurrent (morv::i18n::english);
        auto processor = makeProcessor();
        feedPinkNoise (*processor, 0.5f, 0.2);
        Placed<View> kept (*processor);
        juce::Point<float> hover { -1.0f, -1.0f }; // stays where a step put it
        for (const auto& [what, change, newHover] : steps)
        {
            SCOPED_TRACE (what);
            change (*processor);
            if (newHover.x >= 0.0f)
                hover = newHover;
            const auto first = kept.render (scale, hover);
            const auto second = kept.render (scale, hover);
            const auto third = kept.render (scale, hover);
            const auto straight = Placed<View> (*processor).render (scale, hover);
            EXPECT_LE (largestDifference (first, straight), 2) << "zoom " << scale;
            EXPECT_LE (largestDifference (second, straight), 2) << "zoom " << scale;
            EXPECT_LE (largestDifference (third, straight), 2) << "zoom " << scale;
        }
    }
    morv::i18n::setCurrent (morv::i18n::english);
}

using P = MorvClipAudioProcessor;

struct Step
{
    const char* what;
    std::function<void (MorvClipAudioProcessor&)> change;
    juce::Point<float> hover;
};
} // namespace

TEST (EqViewCache, ParametricLayerFollowsBandsHoverMasterSwitchAndLanguage)
{
    const juce::Point<float> none { -1.0f, -1.0f };
    const std::vector<Step> steps {
        { "defaults", [] (P&) {}, none },
        { "gain of band 3", [] (P& p) { p.setParam (ID::peq (3, "_gain"), 6.0f); }, none },
        { "type of band 3", [] (P& p) { p.setParam (ID::peq (3, "_type"), 5.0f); }, none },
        { "band 3 off", [] (P& p) { p.setParam (ID::peq (3, "_on"), 0.0f); }, none },
        { "hover on band 6", [] (P&) {}, { 0.0f, 0.0f } },
        { "master off", [] (P& p) { p.setParam (ID::peqOn, 0.0f); }, none },
        { "language: German", [] (P&) { morv::i18n::setCurrent (2); }, none },
    };
    // The hover step points at band 6's node, wherever it is for that view.
    auto withNode = steps;
    {
        auto processor = makeProcessor();
        ParametricEqView probe (*processor);
        probe.setBounds (5, 7, 932, 120);
        withNode[4].hover = probe.nodePos (probe.readBand (5));
    }
    cachedPaintsFollowEveryChange<ParametricEqView> (withNode);
}

TEST (EqViewCache, GraphicLayerFollowsGainsHoverAndMasterSwitch)
{
    const juce::Point<float> none { -1.0f, -1.0f };
    auto processor = makeProcessor();
    GraphicEqView probe (*processor);
    probe.setBounds (5, 7, 932, 120);
    const float x7 = probe.mapping (GraphicEqView::rangeDb).xOfFreq (morv::MasterEQ::geqFrequencies()[7]);
    const std::vector<Step> steps {
        { "defaults", [] (P&) {}, none },
        { "gain of band 10", [] (P& p) { p.setParam (ID::geq (10), 5.0f); }, none },
        { "a gain below the active threshold", [] (P& p) { p.setParam (ID::geq (4), 0.005f); }, none },
        { "hover on bar 8", [] (P&) {}, { x7, 40.0f } },
        { "master off", [] (P& p) { p.setParam (ID::geqOn, 0.0f); }, none },
    };
    cachedPaintsFollowEveryChange<GraphicEqView> (steps);
}

// Pieces of a layer: empty, opaque and partly covered tiles, at a device offset
// with a fractional part, against the same drawing made straight.
TEST (EqViewCache, LayerBlitEqualsStraightDrawingAtFractionalDeviceOffsets)
{
    struct Painter : juce::Component
    {
        bool useLayer = false;
        CachedLayer layer;
        static void content (juce::Graphics& g)
        {
            g.setColour (juce::Colours::orange);
            g.fillRect (juce::Rectangle<float> (3.3f, 2.2f, 60.0f, 30.0f)); // opaque inside, soft edges
            g.setColour (juce::Colours::cyan.withAlpha (0.3f));
            g.fillEllipse (80.0f, 10.0f, 25.0f, 25.0f);                     // translucent only
            g.setColour (juce::Colours::white);
            g.drawLine (0.0f, 45.0f, 119.0f, 41.0f, 1.3f);                    // thin and slanted
        }
        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colours::red.withAlpha (0.5f)); // the blit must not take this opacity
            if (! useLayer)
                return content (g);
            const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
            if (! layer.fits (*this, getLocalBounds().toFloat(), s))
                layer.render (*this, getLocalBounds().toFloat(), s, content);
            layer.draw (g);
        }
    };

    for (const float scale : { 0.75f, 1.0f, 1.25f, 1.5f, 1.75f })
        for (const int x : { 0, 1, 3 })
        {
            // A size that every scale maps to whole pixels: the snapshot scales
            // each axis to a rounded image size, which a view never meets.
            Backdrop backdrop;
            backdrop.setBounds (0, 0, 140, 72);
            Painter painter;
            painter.setBounds (x, 3, 120, 50);
            backdrop.addAndMakeVisible (painter);
            const auto straight = morv::test::renderComponent (backdrop, scale);
            painter.useLayer = true;
            const auto first = morv::test::renderComponent (backdrop, scale);
            const auto again = morv::test::renderComponent (backdrop, scale);
            EXPECT_LE (largestDifference (first, straight), 2) << "scale " << scale << ", x " << x;
            EXPECT_LE (largestDifference (again, straight), 2) << "scale " << scale << ", x " << x;
            EXPECT_FALSE (painter.layer.pieces.empty());
            backdrop.removeChildComponent (&painter);
        }
}

TEST (EqViewCache, SharedCosineMagnitudeIsTheFilterDesignsMagnitude)
{
    struct Case
    {
        morv::FilterType type;
        double freq, q, gain;
    };
    const Case cases[] = {
        { morv::FilterType::Bell, 1000.0, 2.87, 12.0 },    { morv::FilterType::Bell, 63.0, 0.3, -12.0 },
        { morv::FilterType::LowShelf, 80.0, 0.71, 6.0 },   { morv::FilterType::HighShelf, 9000.0, 0.71, -9.0 },
        { morv::FilterType::LowCut, 30.0, 0.71, 0.0 },     { morv::FilterType::HighCut, 15000.0, 2.0, 0.0 },
        { morv::FilterType::Notch, 1500.0, 8.0, 0.0 },
    };
    for (const double fs : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            const auto coeffs = morv::BiquadCoeffs::make (c.type, fs, c.freq, c.q, c.gain);
            for (double f = 20.0; f <= 20000.0; f *= 1.07)
            {
                const double expected = coeffs.magnitudeDb (f, fs);
                const double got = EqViewBase::magnitudeDbAt (coeffs, EqViewBase::phiOf (f, fs));
                // Only rounding differs, and deep in a cut or a notch it grows.
                ASSERT_NEAR (got, expected, expected > -60.0 ? 1.0e-6 : 0.5)
                    << "type " << (int) c.type << " at " << f << " Hz, fs " << fs;
            }
        }

    // At a notch's centre the rounding of the numerator may even go below zero:
    // the value stays deep and finite, floored at |H| = 1e-9 (-180 dB).
    const auto notch = morv::BiquadCoeffs::make (morv::FilterType::Notch, 48000.0, 1000.0, 4.0, 0.0);
    const double centre = EqViewBase::magnitudeDbAt (notch, EqViewBase::phiOf (1000.0, 48000.0));
    EXPECT_TRUE (std::isfinite (centre));
    EXPECT_GE (centre, -180.0 - 1.0e-9);
    EXPECT_LT (centre, -60.0);
}
