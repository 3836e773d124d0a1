/*
 * Shows the graphic EQ as one bar per band with the combined response curve on top, and lets the
 * user paint gains by dragging across the bars. The pointer's x picks a band and its y a gain,
 * which goes straight into the parameters; painting reads the parameters back, so changes made
 * elsewhere show up as well. A press opens a change gesture on every band, and the release closes
 * them. The curve is cached by responsePoints, and bars and curve together go through the overlay
 * cache above the live background.
 */
#include "GraphicEqView.h"

#include "../editor/Drawing.h"
#include "../editor/Palette.h"
#include "../i18n/I18n.h"
#include "../processor/PluginProcessor.h"

#include <cmath>

namespace morv::ui
{
GraphicEqView::GraphicEqView (MorvClipAudioProcessor& p) : EqViewBase (p)
{
    // Parameter IDs count from 1 while the arrays count from 0. Entry i has to belong to frequency
    // i of geqFrequencies, since bars, hit test and curve all pair them by index. An unknown ID
    // yields a null pointer, hence the checks in the mouse handlers.
    for (int i = 0; i < numBars; ++i)
        gainParams[(size_t) i] = p.apvts.getParameter (ID::geq (i + 1));
    masterOn = p.apvts.getParameter (ID::geqOn);
}

GraphicEqView::~GraphicEqView() = default;

float GraphicEqView::barWidth() const noexcept
{
    return mapping (rangeDb).plotW / 21.5f;
}

// Finds the nearest band centre in pixels; a tie goes to the lower band. The reach is a full bar
// width to each side, twice that of the drawn bar: with 40 px bars, 39 px away still hits and 40
// px gives -1. A plot without width never hits.
int GraphicEqView::barAt (float x) const noexcept
{
    const auto m = mapping (rangeDb);
    const auto& freqs = morv::MasterEQ::geqFrequencies();
    int best = 0;
    float bestDistance = std::abs (x - m.xOfFreq (freqs[0]));
    for (int i = 1; i < numBars; ++i)
    {
        const float d = std::abs (x - m.xOfFreq (freqs[(size_t) i]));
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    return bestDistance < barWidth() ? best : -1;
}

void GraphicEqView::paintTo (const juce::MouseEvent& e)
{
    const int b = barAt (e.position.x);
    if (b < 0)
        return;
    const auto m = mapping (rangeDb);
    if (m.plotH <= 0.0f)
        return;
    // Half the plot height spans rangeDb, so a point a quarter of the height above the middle
    // gives half the range. The value is rounded to 0.1 dB, 3.14 becoming 3.1, and positions
    // beyond the plot are clamped to the range.
    const float raw = (m.middle() - e.position.y) / (m.plotH / 2.0f) * rangeDb;
    const float v = juce::jlimit (-rangeDb, rangeDb, (float) std::round (raw * 10.0f) / 10.0f);
    // Shift locks the drag to the bar where it began, so sideways drift can't touch the
    // neighbours.
    if (e.mods.isShiftDown() && b != startBar)
        return;

    // A fast drag can jump over bars between two mouse events. Going from bar 3 to bar 7 gives 4,
    // 5 and 6 the new value too, not a ramp.
    if (lastBar >= 0 && std::abs (lastBar - b) >= 2)
        for (int i = juce::jmin (lastBar, b) + 1; i < juce::jmax (lastBar, b); ++i)
            setParamInGesture (gainParams[(size_t) i], v);
    setParamInGesture (gainParams[(size_t) b], v);
    lastBar = b;
    hoverBar = b;
    repaint();
}

void GraphicEqView::mouseMove (const juce::MouseEvent& e)
{
    const int b = barAt (e.position.x);
    if (b != hoverBar)
    {
        hoverBar = b;
        repaint();
    }
}

void GraphicEqView::mouseExit (const juce::MouseEvent&)
{
    if (hoverBar != -1)
    {
        hoverBar = -1;
        repaint();
    }
}

void GraphicEqView::mouseDown (const juce::MouseEvent& e)
{
    // The drag may reach any band, and setParamInGesture relies on an open gesture, so all are
    // opened before the first write.
    for (auto* p : gainParams)
        if (p != nullptr)
            p->beginChangeGesture();
    // Set before paintTo, which compares against startBar under Shift and would otherwise fill
    // from an old lastBar.
    startBar = lastBar = barAt (e.position.x);
    paintTo (e);
}

void GraphicEqView::mouseDrag (const juce::MouseEvent& e)
{
    paintTo (e);
}

void GraphicEqView::mouseUp (const juce::MouseEvent&)
{
    for (auto* p : gainParams)
        if (p != nullptr)
            p->endChangeGesture();
    startBar = lastBar = -1;
    repaint();
}

// JUCE calls this after the second click's mouseUp, so the drag gestures are closed and writeParam
// can make its own. The zero replaces the gain the clicks painted.
void GraphicEqView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int b = barAt (e.position.x);
    if (b >= 0)
        writeParam (gainParams[(size_t) b], 0.0f);
    repaint();
}

// Recomputes the curve only when a gain, the sample rate or the view size differs from the last
// call. The points and responsePath are cleared and rebuilt together, so the path always matches
// the returned points.
const std::vector<juce::Point<float>>& GraphicEqView::responsePoints() const
{
    ResponseKey key;
    for (int i = 0; i < numBars; ++i)
        key.gains[(size_t) i] = readParam (gainParams[(size_t) i]);
    key.sampleRate = processor.currentSampleRate.load();
    key.width = getWidth();
    key.height = getHeight();
    if (key == responseKey)
        return responseCache;

    responseKey = key;
    responseCache.clear();
    responsePath.clear();
    const auto m = mapping (rangeDb);
    if (m.plotW <= 0.0f)
        return responseCache;

    const double fs = key.sampleRate;
    const auto& freqs = morv::MasterEQ::geqFrequencies();
    std::array<morv::BiquadCoeffs, numBars> coeffs;
    std::array<bool, numBars> active {};
    for (size_t i = 0; i < (size_t) numBars; ++i)
    {
        // Inactive bands get no coefficients and are left out of the sum below, which saves work
        // at every point of the curve.
        active[i] = morv::MasterEQ::geqBandIsActive (key.gains[i]);
        if (active[i])
            coeffs[i] = morv::BiquadCoeffs::make (morv::FilterType::Bell, fs, freqs[i], morv::MasterEQ::geqQ, key.gains[i]);
    }

    // The curve may run a fifth beyond the scale; the clip in paintBarsAndResponse cuts what lies
    // outside the plot.
    const float limit = 1.2f * rangeDb;
    responseCache.reserve ((size_t) (m.plotW / 1.5f) + 2);
    for (float x = m.left; x <= m.right(); x += 1.5f)
    {
        // Filters in series multiply their magnitudes, so their decibels add: +3 and +2 dB at one
        // frequency make +5.
        const double phi = phiOf (m.freqOfX (x), fs);
        double s = 0.0;
        for (size_t i = 0; i < (size_t) numBars; ++i)
            if (active[i])
                s += magnitudeDbAt (coeffs[i], phi);
        responseCache.push_back ({ x, m.yOfDb (juce::jlimit (-limit, limit, (float) s)) });
    }
    responsePath = pathThrough (responseCache);
    return responseCache;
}

void GraphicEqView::paint (juce::Graphics& g)
{
    paintBackground (g, rangeDb);

    // The key has to hold whatever paintBarsAndResponse shows, or a stale image would stay up. The
    // translated text is included so that a language change redraws it; the view's size is left to
    // the layer's own check.
    OverlayKey key;
    for (int i = 0; i < numBars; ++i)
        key.gains[(size_t) i] = readParam (gainParams[(size_t) i]);
    key.hoverBar = hoverBar;
    key.startBar = startBar;
    key.eqOn = readParam (masterOn) > 0.5f;
    key.sampleRate = processor.currentSampleRate.load();
    if (! key.eqOn)
        key.offText = morv::i18n::tr ("eq.off.g");
    overlay.paint (g, *this, getLocalBounds().toFloat(), physicalScale (g), key,
                   [this, eqOn = key.eqOn] (juce::Graphics& lg) { paintBarsAndResponse (lg, eqOn); });
}

void GraphicEqView::paintBarsAndResponse (juce::Graphics& g, bool eqOn)
{
    const auto m = mapping (rangeDb);
    const auto& freqs = morv::MasterEQ::geqFrequencies();
    const float barW = barWidth();
    const juce::Font plainFont (juce::Font::getDefaultMonospacedFontName(), 9.5f, juce::Font::plain);
    const juce::Font boldFont (juce::Font::getDefaultMonospacedFontName(), 9.5f, juce::Font::bold);

    for (int i = 0; i < numBars; ++i)
    {
        const float gain = readParam (gainParams[(size_t) i]);
        const bool marked = i == hoverBar || i == startBar;
        const float xc = m.xOfFreq (freqs[(size_t) i]);

        g.setColour (juce::Colours::white.withAlpha (marked ? 0.06f : 0.025f));
        g.fillRoundedRectangle (xc - barW / 2.0f, m.top + 18.0f, barW, juce::jmax (0.0f, m.plotH - 36.0f), 4.0f);

        const float yv = m.yOfDb (gain);
        const float ym = m.middle();
        const auto c = gain >= 0.0f ? col::orange : col::cyan;
        // A fill under half a pixel is skipped, but the cap below is always drawn, so a band at 0
        // dB keeps a visible handle.
        if (std::abs (yv - ym) > 0.5f)
        {
            g.setGradientFill (juce::ColourGradient (c.withAlpha (0.95f), 0.0f, yv, c.withAlpha (0.35f), 0.0f, ym, false));
            g.fillRoundedRectangle (xc - barW / 2.0f + 0.22f * barW, juce::jmin (yv, ym), 0.56f * barW, std::abs (yv - ym), 3.0f);
        }

        g.setColour (marked ? col::text : c);
        g.fillRoundedRectangle (xc - 0.35f * barW, yv - 2.0f, 0.7f * barW, 4.0f, 2.0f);

        if (std::abs (gain) > 0.05f || marked)
        {
            g.setFont (marked ? boldFont : plainFont);
            g.setColour (marked ? col::text : col::dim);
            const auto text = (gain > 0.0f ? "+" : "") + juce::String (gain, 1);
            // The number sits on the far side of the cap from the middle line, 2 px clear of it
            // either way.
            const float boxY = gain >= 0.0f ? yv - 16.0f : yv + 4.0f;
            g.drawText (text, juce::Rectangle<float> (xc - (barW + 10.0f) / 2.0f, boxY, barW + 10.0f, 12.0f),
                        juce::Justification::centred, true);
        }
    }

    // Called for its side effect: it brings responsePath up to date before the stroke.
    responsePoints();
    if (m.plotW > 0.0f && m.plotH > 0.0f)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (m.plotArea().getSmallestIntegerContainer());
        strokeGlow (g, responsePath, eqOn ? col::gold : col::dim, 1.8f);
    }

    // Painted last so that the veil dims the bars and curve as well as the spectrum beneath them.
    if (! eqOn)
    {
        g.setColour (col::bg0.withAlpha (0.45f));
        g.fillRoundedRectangle (m.plotArea(), 8.0f);
        g.setColour (col::dim);
        g.setFont (juce::Font (18.0f, juce::Font::bold));
        g.drawText (morv::i18n::tr ("eq.off.g"), m.plotArea(), juce::Justification::centred, false);
    }
}
} // namespace morv::ui
