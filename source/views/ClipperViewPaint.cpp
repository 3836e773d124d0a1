// Painting of the clipper view: panel, titles and clip readout, the transfer
// graph, the OUT fader and the scope.

#include "ClipperView.h"

#include <array>
#include <cmath>

namespace morv::ui
{
namespace
{
constexpr float scopeFullScale = 1.6f;

juce::Font monoFont (float size, bool bold)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font sansFont (float size, bool bold)
{
    return juce::Font (size, bold ? juce::Font::bold : juce::Font::plain);
}

// Whether b lies on the straight line from a to c (to a thousandth of a unit).
bool collinear (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c) noexcept
{
    const float cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return std::abs (cross) <= 1.0e-3f * a.getDistanceFrom (c);
}

juce::String signedOneDecimal (float v)
{
    return (v > 0.0f ? "+" : "") + juce::String (v, 1);
}
} // namespace

void ClipperView::paint (juce::Graphics& g)
{
    const float scale = physicalScale (g);
    auto& layer = staticLayer;
    if (! layer.image.isValid() || layer.bounds != getLocalBounds() || std::abs (layer.scale - scale) > 0.01f
        || layer.scopeHidden != scopeHidden)
    {
        layer.bounds = getLocalBounds();
        layer.scale = scale;
        layer.scopeHidden = scopeHidden;
        layer.image = juce::Image (juce::Image::ARGB, juce::jmax (1, (int) std::ceil ((float) getWidth() * scale)),
                                   juce::jmax (1, (int) std::ceil ((float) getHeight() * scale)), true);
        juce::Graphics lg (layer.image);
        lg.addTransform (juce::AffineTransform::scale (scale));
        paintStatic (lg);
    }
    g.drawImage (layer.image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, false);

    const auto st = state();

    g.setFont (monoFont (14.0f, true));
    g.setColour (clipHold > 0.05f ? col::hot : col::dim);
    g.drawText (clipReadoutText(), juce::Rectangle<float> (scopeArea.getRight() - 220.0f, 8.0f, 220.0f, 20.0f),
                juce::Justification::right, true);

    paintTransfer (g, st);
    paintFader (g, st);
    if (! scopeHidden)
        paintScope (g, st);
}

void ClipperView::paintStatic (juce::Graphics& g)
{
    drawPanel (g, getLocalBounds().toFloat(), 14.0f, col::panel);

    g.setFont (sansFont (12.0f, true));
    g.setColour (col::dim);
    g.drawText ("TRANSFER", juce::Rectangle<float> (graphArea.getX(), 10.0f, 200.0f, 18.0f), juce::Justification::left, false);

    // Transfer graph: backing, grid with its labels, unity line.
    const auto ga = graphArea;
    g.setColour (col::bg0.withAlpha (0.6f));
    g.fillRoundedRectangle (ga, 8.0f);

    g.setFont (monoFont (10.0f, false));
    for (int d = -30; d <= 6; d += 6)
    {
        const float y = yForOutput ((float) d);
        g.setColour (col::line);
        g.drawHorizontalLine ((int) y, ga.getX(), ga.getRight());
        g.drawVerticalLine ((int) xForInput ((float) d), ga.getY(), ga.getBottom());
        g.setColour (col::dim.withAlpha (0.6f));
        g.drawText (juce::String (d), juce::Rectangle<float> (ga.getX() + 3.0f, y - 12.0f, 30.0f, 11.0f),
                    juce::Justification::left, true);
    }

    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.drawLine (ga.getX(), ga.getBottom(), ga.getX() + 0.875f * ga.getWidth(), ga.getY(), 1.0f);

    // Fader track.
    const auto f = faderArea;
    g.setColour (col::bg0);
    g.fillRoundedRectangle (juce::Rectangle<float> (f.getX() + (f.getWidth() - 6.0f) / 2.0f, f.getY() + 12.0f, 6.0f,
                                                    juce::jmax (0.0f, f.getHeight() - 24.0f)), 3.0f);

    if (scopeHidden)
        return;

    // Scope: backing, grid, centre line.
    const auto s = scopeArea;
    const float cy = s.getCentreY(), h2 = s.getHeight() / 2.0f;
    g.setColour (col::bg0.withAlpha (0.6f));
    g.fillRoundedRectangle (s, 8.0f);

    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (s.toNearestInt());
    g.setColour (col::line);
    for (int k = 1; k <= 6; ++k)
    {
        const float a = 0.25f * (float) k / scopeFullScale * h2;
        g.drawHorizontalLine ((int) (cy - a), s.getX(), s.getRight());
        g.drawHorizontalLine ((int) (cy + a), s.getX(), s.getRight());
    }
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawHorizontalLine ((int) cy, s.getX(), s.getRight());
}

void ClipperView::paintTransfer (juce::Graphics& g, const State& st)
{
    const auto ga = graphArea;
    const float ceilY = yForOutput (st.ceiling);
    g.setGradientFill (juce::ColourGradient::vertical (col::hot.withAlpha (0.18f), ga.getY(), col::hot.withAlpha (0.02f), ceilY));
    g.fillRect (juce::Rectangle<float> (ga.getX(), ga.getY(), ga.getWidth(), juce::jmax (0.0f, ceilY - ga.getY())));

    // Points on a straight stretch (below the knee, above the ceiling) change
    // nothing in the picture; leaving them out keeps the stroking cheap.
    std::array<juce::Point<float>, curvePoints> pts;
    for (int i = 0; i < curvePoints; ++i)
        pts[(size_t) i] = curvePoint (st, i);

    juce::Path curve, fill;
    fill.startNewSubPath (ga.getX(), ga.getBottom());
    for (int i = 0; i < curvePoints; ++i)
    {
        const auto p = pts[(size_t) i];
        if (i > 0 && i < curvePoints - 1 && collinear (pts[(size_t) i - 1], p, pts[(size_t) i + 1]))
            continue;
        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
        fill.lineTo (p);
    }
    fill.lineTo (ga.getRight(), ga.getBottom());
    fill.closeSubPath();

    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (ga.toNearestInt());

        g.setGradientFill (juce::ColourGradient::vertical (col::cyan.withAlpha (0.28f), ga.getY(), col::cyan.withAlpha (0.0f), ga.getBottom()));
        g.fillPath (fill);
        strokeGlow (g, curve, col::cyan, 2.2f);

        juce::Path ceilingLine, dashed;
        ceilingLine.startNewSubPath (ga.getX(), ceilY);
        ceilingLine.lineTo (ga.getRight(), ceilY);
        const float dashes[] = { 5.0f, 4.0f };
        juce::PathStrokeType (1.2f).createDashedStroke (dashed, ceilingLine, dashes, 2);
        g.setColour (col::hot.withAlpha (0.8f));
        g.fillPath (dashed);

        if (liveInput > 0.00001f)
        {
            const float in = juce::jmax (ClipMath::silenceDb, 20.0f * std::log10 (liveInput)) - st.effectiveDrive;
            const juce::Point<float> dot (xForInput (in), yForOutput (curveOutputDb (st, in)));
            g.setColour (col::text.withAlpha (0.12f));
            g.drawLine (dot.x, ga.getY(), dot.x, ga.getBottom(), 1.0f);
            const auto c = in + st.effectiveDrive > st.kneeStartDb ? col::hot : col::text;
            g.setColour (c.withAlpha (0.35f));
            g.fillEllipse (juce::Rectangle<float> (16.0f, 16.0f).withCentre (dot));
            g.setColour (c);
            g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (dot));
        }
    }

    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawRoundedRectangle (ga, 8.0f, 1.0f);

    const auto cp = clipPointPos (st);
    const auto kp = kneeDiamondPos (st);
    g.setColour (col::gold.withAlpha (0.35f));
    g.drawLine ({ cp, kp }, 1.0f);

    drawHandle (g, cp, col::cyan, isActive (clipPoint), 0);
    drawHandle (g, kp, col::gold, isActive (kneeDiamond), 1);

    if (isActive (clipPoint))
        drawTag (g, cp, "DRIVE " + signedOneDecimal (st.drive) + "  |  CEIL " + juce::String (st.ceiling, 1), col::cyan);
    else if (isActive (kneeDiamond))
        drawTag (g, kp, "KNEE " + juce::String (juce::roundToInt (st.knee * 100.0f)) + "%", col::gold);

    g.setFont (sansFont (10.0f, false));
    g.setColour (col::dim);
    g.drawText ("IN dB", juce::Rectangle<float> (ga.getRight() - 60.0f, ga.getBottom() - 16.0f, 56.0f, 14.0f),
                juce::Justification::right, false);
}

void ClipperView::paintFader (juce::Graphics& g, const State& st)
{
    const auto f = faderArea;
    const float trackX = f.getX() + (f.getWidth() - 6.0f) / 2.0f;
    const float y0 = faderHandleY (0.0f), yOut = faderHandleY (st.output);

    g.setColour (col::violet.withAlpha (0.85f));
    g.fillRoundedRectangle (juce::Rectangle<float> (trackX, juce::jmin (y0, yOut), 6.0f, std::abs (yOut - y0)), 3.0f);

    g.setColour (col::dim.withAlpha (0.5f));
    g.drawHorizontalLine ((int) y0, f.getX() + 4.0f, f.getRight() - 4.0f);

    const juce::Rectangle<float> handle (f.getX(), yOut - 8.0f, f.getWidth(), 16.0f);
    juce::DropShadow (col::violet.withAlpha (isActive (faderHandle) ? 0.6f : 0.3f), 10, {}).drawForRectangle (g, handle.toNearestInt());
    g.setColour (col::panelHi.brighter (0.2f));
    g.fillRoundedRectangle (handle, 4.0f);
    g.setColour (col::violet);
    g.drawRoundedRectangle (handle, 4.0f, 1.5f);
    g.fillRect (juce::Rectangle<float> (f.getX() + 5.0f, handle.getY() + 7.0f, juce::jmax (0.0f, f.getWidth() - 10.0f), 2.0f));

    g.setFont (sansFont (10.0f, true));
    g.setColour (col::dim);
    g.drawText ("OUT", juce::Rectangle<float> (f.getX() - 10.0f, f.getY() - 4.0f, f.getWidth() + 20.0f, 14.0f),
                juce::Justification::centred, false);
    g.setColour (col::violet);
    g.drawText (signedOneDecimal (st.output), juce::Rectangle<float> (f.getX() - 12.0f, f.getBottom() - 10.0f, f.getWidth() + 24.0f, 14.0f),
                juce::Justification::centred, false);
}

void ClipperView::paintScope (juce::Graphics& g, const State& st)
{
    const auto s = scopeArea;
    const float cy = s.getCentreY(), h2 = s.getHeight() / 2.0f;

    const float upperY = upperCeilingY (st), lowerY = lowerCeilingY (st);
    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (s.toNearestInt());

        juce::Path inEnv, outEnv;
        // Upper edge left to right, then the mirrored lower edge back; points
        // on flat stretches (steady levels, silence) are left out.
        std::array<float, ringSize> level;
        const auto envelope = [&] (juce::Path& path, float MorvClipAudioProcessor::ScopeColumn::*value)
        {
            for (int i = 0; i < ringSize; ++i)
                level[(size_t) i] = juce::jmin (scopeFullScale, scopeColumn (i).*value);
            const float step = s.getWidth() / (float) ringSize;
            const auto point = [&] (int i, float side)
            {
                return juce::Point<float> (s.getX() + (float) i * step, cy + side * level[(size_t) i] / scopeFullScale * h2);
            };
            const auto needed = [&] (int i, float side)
            {
                return i == 0 || i == ringSize - 1 || ! collinear (point (i - 1, side), point (i, side), point (i + 1, side));
            };
            path.preallocateSpace (3 * (2 * ringSize + 2));
            path.startNewSubPath (s.getX(), cy);
            for (int i = 0; i < ringSize; ++i)
                if (needed (i, -1.0f))
                    path.lineTo (point (i, -1.0f));
            for (int i = ringSize; --i >= 0;)
                if (needed (i, 1.0f))
                    path.lineTo (point (i, 1.0f));
            path.closeSubPath();
        };
        // Before the first column the envelopes are flat lines on the centre: nothing to draw.
        if (ringHasData)
        {
            envelope (inEnv, &MorvClipAudioProcessor::ScopeColumn::inPeak);
            envelope (outEnv, &MorvClipAudioProcessor::ScopeColumn::outPeak);

            g.setColour (col::hot.withAlpha (0.75f));
            g.fillPath (inEnv);
            // The output envelope covers the red in bg0 and is then tinted cyan
            // (0.85 at the ceiling to 0.25 at the centre): one fill with the
            // blended, opaque colours gives the same pixels.
            g.setGradientFill (juce::ColourGradient::vertical (col::bg0.interpolatedWith (col::cyan, 0.85f), upperY,
                                                               col::bg0.interpolatedWith (col::cyan, 0.25f), cy));
            g.fillPath (outEnv);
            g.setColour (col::cyan.withAlpha (0.9f));
            g.strokePath (outEnv, juce::PathStrokeType (0.8f));
        }

        g.setColour (col::gold.withAlpha (0.06f));
        const float band = (st.ceilingGain - st.kneeStart) / scopeFullScale * h2;
        g.fillRect (juce::Rectangle<float> (s.getX(), upperY, s.getWidth(), band));
        g.fillRect (juce::Rectangle<float> (s.getX(), lowerY - band, s.getWidth(), band));

        juce::Path ceilings;
        ceilings.startNewSubPath (s.getX(), upperY);
        ceilings.lineTo (s.getRight(), upperY);
        ceilings.startNewSubPath (s.getX(), lowerY);
        ceilings.lineTo (s.getRight(), lowerY);
        strokeGlow (g, ceilings, col::hot, 1.3f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawRoundedRectangle (s, 8.0f, 1.0f);

    drawHandle (g, { s.getRight() - 16.0f, upperY }, col::hot, isActive (upperBlock), 2);
    drawHandle (g, { s.getRight() - 16.0f, lowerY }, col::hot, isActive (lowerBlock), 2);

    g.setFont (monoFont (11.0f, true));
    g.setColour (col::hot);
    g.drawText ("CEILING " + juce::String (st.ceiling, 2) + " dB",
                juce::Rectangle<float> (s.getRight() - 190.0f, upperY - 20.0f, 160.0f, 16.0f),
                juce::Justification::right, true);
}

void ClipperView::drawHandle (juce::Graphics& g, juce::Point<float> p, juce::Colour c, bool highlighted, int shape)
{
    const float r = highlighted ? 9.0f : 7.0f;
    juce::Path outline;
    if (shape == 0)
    {
        outline.addEllipse (p.x - r, p.y - r, 2.0f * r, 2.0f * r);
    }
    else if (shape == 1)
    {
        outline.startNewSubPath (p.x, p.y - r);
        outline.lineTo (p.x + r, p.y);
        outline.lineTo (p.x, p.y + r);
        outline.lineTo (p.x - r, p.y);
        outline.closeSubPath();
    }
    else
    {
        outline.addRoundedRectangle (p.x - r, p.y - 0.8f * r, 2.0f * r, 1.6f * r, 3.0f);
    }

    const float halo = 2.2f * r;
    g.setColour (c.withAlpha (highlighted ? 0.35f : 0.18f));
    g.fillEllipse (p.x - halo, p.y - halo, 2.0f * halo, 2.0f * halo);
    g.setColour (col::bg0);
    g.fillPath (outline);
    g.setColour (c);
    g.strokePath (outline, juce::PathStrokeType (2.0f));
    g.fillEllipse (p.x - 2.5f, p.y - 2.5f, 5.0f, 5.0f);
}

void ClipperView::drawTag (juce::Graphics& g, juce::Point<float> p, const juce::String& text, juce::Colour c)
{
    const auto font = monoFont (12.0f, true);
    const auto inset = getLocalBounds().toFloat().reduced (4.0f);
    const float w = juce::jmin (font.getStringWidthFloat (text) + 14.0f, inset.getWidth());
    const float h = juce::jmin (20.0f, inset.getHeight());
    const float x = juce::jlimit (inset.getX(), inset.getRight() - w, p.x - w / 2.0f);
    const float y = juce::jlimit (inset.getY(), inset.getBottom() - h, p.y - 34.0f);
    const juce::Rectangle<float> box (x, y, w, h);

    g.setColour (col::bg0.withAlpha (0.92f));
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (c.withAlpha (0.8f));
    g.drawRoundedRectangle (box, 5.0f, 1.0f);
    g.setFont (font);
    g.setColour (col::text);
    g.drawText (text, box, juce::Justification::centred, true);
}
} // namespace morv::ui
