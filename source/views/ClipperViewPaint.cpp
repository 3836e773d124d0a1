// Painting of the clipper view: panel, titles and clip readout, the transfer
// graph, the OUT fader and the scope.

#include "ClipperView.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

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

// The whole physical pixels that an area in view units covers.
juce::Rectangle<int> deviceArea (juce::Rectangle<float> r, float scale, juce::Rectangle<int> limit)
{
    return (r * scale).getSmallestIntegerContainer().getIntersection (limit);
}

// Switches g to physical pixels for its lifetime: images drawn at whole
// coordinates are then copied without resampling.
struct DevicePixels
{
    DevicePixels (juce::Graphics& gr, float scale) : g (gr), saved (gr)
    {
        g.addTransform (juce::AffineTransform::scale (1.0f / scale));
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (1.0f);
    }
    juce::Graphics& g;
    juce::Graphics::ScopedSaveState saved;
};

} // namespace

// The cached layers are images at exactly the physical pixel size, drawn with a
// whole-pixel translation and no scaling. Only the panel's rounded corners and
// outer edge need blending; everything else is copied from opaque RGB images.
void ClipperView::paint (juce::Graphics& g)
{
    const float scale = physicalScale (g);
    const auto st = state();
    updateLayers (scale, st);

    const auto bounds = layers.panel.getBounds();
    const auto scopeRect = scopeHidden ? juce::Rectangle<int>() : deviceArea (scopeArea, scale, bounds);
    if (! scopeRect.isEmpty())
        renderScope (st, scale, scopeRect);
    {
        const DevicePixels device (g, scale);
        blitPanelLayer (g, layers.panel, layers.composed, scale, scopeRect);
        if (! scopeRect.isEmpty())
            g.drawImageAt (layers.scope, scopeRect.getX(), scopeRect.getY());
    }

    g.setFont (monoFont (14.0f, true));
    g.setColour (clipHold > 0.05f ? col::hot : col::dim);
    g.drawText (clipReadoutText(), juce::Rectangle<float> (scopeArea.getRight() - 220.0f, 8.0f, 220.0f, 20.0f),
                juce::Justification::right, true);

    paintTransfer (g, st);
    paintFader (g, st);
    if (! scopeHidden)
        paintScope (g, st);

    painted = { true, st, hoverHandle, dragHandle, scopeHidden, liveDot (st), clipReadoutText() };
}

void ClipperView::updateLayers (float scale, const State& st)
{
    auto& L = layers;
    if (! L.panel.isValid() || L.bounds != getLocalBounds() || std::abs (L.scale - scale) > 0.01f
        || L.scopeHidden != scopeHidden)
    {
        L.bounds = getLocalBounds();
        L.scale = scale;
        L.scopeHidden = scopeHidden;
        const int w = juce::jmax (1, (int) std::ceil ((float) getWidth() * scale));
        const int h = juce::jmax (1, (int) std::ceil ((float) getHeight() * scale));
        L.panel = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        {
            juce::Graphics lg (L.panel);
            lg.addTransform (juce::AffineTransform::scale (scale));
            paintStatic (lg);
        }
        L.composed = juce::Image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
        juce::Graphics cg (L.composed);
        cg.drawImageAt (L.panel, 0, 0);
        L.curveValid = false;
    }

    if (L.curveValid && L.effectiveDrive == st.effectiveDrive && L.ceiling == st.ceiling
        && L.ceilingGain == st.ceilingGain && L.kneeStart == st.kneeStart)
        return;

    // The curve changed: the graph's part of `composed` starts again from the panel.
    L.curveValid = true;
    L.effectiveDrive = st.effectiveDrive;
    L.ceiling = st.ceiling;
    L.ceilingGain = st.ceilingGain;
    L.kneeStart = st.kneeStart;
    const auto graphRect = deviceArea (graphArea, scale, L.panel.getBounds());
    juce::Graphics cg (L.composed);
    cg.reduceClipRegion (graphRect);
    cg.setColour (juce::Colours::black);
    cg.fillRect (graphRect);
    cg.drawImageAt (L.panel, 0, 0);
    cg.addTransform (juce::AffineTransform::scale (scale));
    paintCurve (cg, st);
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

// Steps of the transfer graph that depend only on the settings: clip zone,
// curve with its fill, dashed ceiling line. Drawn into `layers.composed`.
void ClipperView::paintCurve (juce::Graphics& g, const State& st)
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
}

// The live parts of the transfer graph, over the cached curve: live dot,
// frame, knee guide, handles, tags and the axis caption.
void ClipperView::paintTransfer (juce::Graphics& g, const State& st)
{
    const auto ga = graphArea;
    if (const auto liveAt = liveDot (st))
    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (ga.toNearestInt());
        const float in = juce::jmax (ClipMath::silenceDb, 20.0f * std::log10 (liveInput)) - st.effectiveDrive;
        const auto dot = *liveAt;
        g.setColour (col::text.withAlpha (0.12f));
        g.drawLine (dot.x, ga.getY(), dot.x, ga.getBottom(), 1.0f);
        const auto c = in + st.effectiveDrive > st.kneeStartDb ? col::hot : col::text;
        g.setColour (c.withAlpha (0.35f));
        g.fillEllipse (juce::Rectangle<float> (16.0f, 16.0f).withCentre (dot));
        g.setColour (c);
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (dot));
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

// The scope's backing (copied from `layers.composed`) with the envelopes, the
// knee bands and the ceiling lines, into `layers.scope` at the physical pixels
// `area` covers.
void ClipperView::renderScope (const State& st, float scale, juce::Rectangle<int> area)
{
    auto& img = layers.scope;
    if (img.getWidth() != area.getWidth() || img.getHeight() != area.getHeight())
        img = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false, juce::SoftwareImageType());
    {
        juce::Image::BitmapData dst (img, juce::Image::BitmapData::writeOnly);
        const juce::Image::BitmapData src (layers.composed, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                           juce::Image::BitmapData::readOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), (size_t) (area.getWidth() * src.pixelStride));
        // Before the first column the envelopes are flat lines on the centre: nothing to draw.
        if (ringHasData)
            paintEnvelopes (dst, scale, area.getPosition(), st);
    }

    // The knee bands and the glowing ceiling lines run across the whole scope,
    // so each is one colour per pixel row: blended row by row, each row by
    // the part of it the band (or the union of the two lines' strokes) covers.
    const auto s = scopeArea;
    const float h2 = s.getHeight() / 2.0f;
    const float upperY = upperCeilingY (st), lowerY = lowerCeilingY (st);
    const float band = (st.ceilingGain - st.kneeStart) / scopeFullScale * h2;
    juce::Image::BitmapData d (img, juce::Image::BitmapData::readWrite);
    const auto toRow = [&] (float y) { return y * scale - (float) area.getY(); };
    const auto overlap = [] (float a0, float a1, float b0, float b1) { return juce::jmax (0.0f, juce::jmin (a1, b1) - juce::jmax (a0, b0)); };
    // Blends colour c over every row, by the cover of the union of [a0, a1) and [b0, b1) (view units).
    const auto blendRows = [&] (juce::Colour c, float a0, float a1, float b0, float b1)
    {
        a0 = toRow (a0), a1 = toRow (a1), b0 = toRow (b0), b1 = toRow (b1);
        const auto px = c.getPixelARGB();
        const int y0 = juce::jmax (0, (int) std::floor (juce::jmin (a0, b0)));
        const int y1 = juce::jmin (d.height, (int) std::ceil (juce::jmax (a1, b1)));
        for (int y = y0; y < y1; ++y)
        {
            const float r0 = (float) y, r1 = r0 + 1.0f;
            const float cover = overlap (r0, r1, a0, a1) + overlap (r0, r1, b0, b1)
                                - overlap (r0, r1, juce::jmax (a0, b0), juce::jmin (a1, b1));
            const auto alpha = (juce::uint32) juce::jlimit (0, 255, juce::roundToInt (cover * 255.0f));
            if (alpha == 0)
                continue;
            auto* p = reinterpret_cast<juce::PixelRGB*> (d.getLinePointer (y));
            for (int x = 0; x < d.width; ++x, p = juce::addBytesToPointer (p, d.pixelStride))
                p->blend (px, alpha);
        }
    };
    const auto gold = col::gold.withAlpha (0.06f);
    blendRows (gold, upperY, upperY + band, upperY, upperY);
    blendRows (gold, lowerY - band, lowerY, lowerY, lowerY);
    for (const auto& [width, colour] : { std::pair (1.3f + 5.0f, col::hot.withAlpha (0.16f)), std::pair (1.3f, col::hot) })
        blendRows (colour, upperY - width / 2.0f, upperY + width / 2.0f, lowerY - width / 2.0f, lowerY + width / 2.0f);
}

// The two envelopes, one physical pixel column at a time. Each column shows the
// mean of the envelope over its width (so a pixel holding 1.5 scope columns
// shows what the joined points cover there), half covered from there up to
// the highest point within it (so a transient keeps its height); partial rows
// at the ends of a span are blended by the part they cover. Per column: the input envelope in
// `hot` at 0.75 where it reaches beyond the output, the output envelope in its
// opaque gradient (bg0 tinted with `cyan` from 0.85 at the ceiling to 0.25 at
// the centre), and its 0.8-unit outline in `cyan` at 0.9, joined to the
// neighbouring columns and closed by vertical edges at both ends.
void ClipperView::paintEnvelopes (juce::Image::BitmapData& d, float scale, juce::Point<int> origin, const State& st) const
{
    using Column = MorvClipAudioProcessor::ScopeColumn;
    const auto s = scopeArea;
    const float cy = s.getCentreY() * scale - (float) origin.y;
    const float unit = s.getHeight() / 2.0f * scale / scopeFullScale; // pixels per unit of magnitude
    const float x0 = s.getX() * scale - (float) origin.x;             // column 0, in image pixels
    const float step = s.getWidth() / (float) ringSize * scale;
    const float xLast = x0 + (float) (ringSize - 1) * step;
    const float halfLine = 0.4f * scale;

    std::array<float, ringSize> inLevel, outLevel;
    for (int i = 0; i < ringSize; ++i)
    {
        const Column c = scopeColumn (i);
        inLevel[(size_t) i] = juce::jlimit (0.0f, scopeFullScale, c.inPeak) * unit;
        outLevel[(size_t) i] = juce::jlimit (0.0f, scopeFullScale, c.outPeak) * unit;
    }
    // Mean and highest height of an envelope over image column x (0 outside it).
    struct Extent { float mean = 0.0f, peak = 0.0f; };
    const auto extentOver = [&] (const std::array<float, ringSize>& level, int x)
    {
        const auto at = [&] (float u)
        {
            const int i = juce::jlimit (0, ringSize - 2, (int) u);
            return level[(size_t) i] + (u - (float) i) * (level[(size_t) i + 1] - level[(size_t) i]);
        };
        Extent e;
        for (const float f : { 1.0f / 6.0f, 0.5f, 5.0f / 6.0f })
        {
            const float u = ((float) x + f - x0) / step;
            if (u >= 0.0f && u <= (float) (ringSize - 1))
                e.mean += at (u) / 3.0f;
        }
        const float u0 = juce::jmax (0.0f, ((float) x - x0) / step);
        const float u1 = juce::jmin ((float) (ringSize - 1), ((float) x + 1.0f - x0) / step);
        if (u1 >= u0)
        {
            e.peak = juce::jmax (at (u0), at (u1));
            for (int i = (int) std::ceil (u0); (float) i <= u1; ++i)
                e.peak = juce::jmax (e.peak, level[(size_t) i]);
        }
        e.peak = juce::jmax (e.peak, e.mean);
        return e;
    };

    const auto red = col::hot.withAlpha (0.75f).getPixelARGB();
    const auto line = col::cyan.withAlpha (0.9f).getPixelARGB();
    const float upperY = cy - st.ceilingGain * unit;
    const auto top = col::bg0.interpolatedWith (col::cyan, 0.85f), centre = col::bg0.interpolatedWith (col::cyan, 0.25f);
    std::vector<juce::PixelARGB> fillRows ((size_t) d.height);
    for (int y = 0; y < d.height; ++y)
    {
        const float yc = (float) y + 0.5f;
        const float t = yc > cy ? 1.0f : (cy <= upperY ? 1.0f : juce::jlimit (0.0f, 1.0f, (yc - upperY) / (cy - upperY)));
        fillRows[(size_t) y] = top.interpolatedWith (centre, t).getPixelARGB();
    }

    // Blends rows [y0, y1) of column x with colourAt (row), the partial rows at
    // the ends by the part they cover; whole rows of an opaque colour are
    // simply replaced.
    const auto span = [&d] (int x, float y0, float y1, float cover, auto&& colourAt)
    {
        y0 = juce::jmax (0.0f, y0);
        y1 = juce::jmin ((float) d.height, y1);
        if (y1 <= y0)
            return;
        const auto pixel = [&d, x] (int y) { return reinterpret_cast<juce::PixelRGB*> (d.getPixelPointer (x, y)); };
        const auto blendPart = [&] (int y, float part)
        {
            pixel (y)->blend (colourAt (y), (juce::uint32) juce::jlimit (0, 255, juce::roundToInt (part * cover * 255.0f)));
        };
        const int r0 = (int) y0, r1 = (int) std::ceil (y1) - 1;
        if (r0 == r1)
        {
            blendPart (r0, y1 - y0);
            return;
        }
        blendPart (r0, (float) (r0 + 1) - y0);
        blendPart (r1, y1 - (float) r1);
        if (cover < 1.0f)
        {
            for (int y = r0 + 1; y < r1; ++y)
                blendPart (y, 1.0f);
            return;
        }
        auto* p = pixel (r0 + 1);
        const auto first = colourAt (r0 + 1);
        if (first.getAlpha() == 255)
        {
            // Opaque colours (the output envelope's gradient) replace the pixels.
            for (int y = r0 + 1; y < r1; ++y, p = juce::addBytesToPointer (p, d.lineStride))
                p->set (colourAt (y));
        }
        else
        {
            for (int y = r0 + 1; y < r1; ++y, p = juce::addBytesToPointer (p, d.lineStride))
                p->blend (colourAt (y));
        }
    };
    const auto solid = [] (juce::PixelARGB c) { return [c] (int) { return c; }; };

    const int first = juce::jmax (0, (int) std::floor (x0)), last = juce::jmin (d.width - 1, (int) std::floor (xLast));
    // Between the mean and the peak a column is drawn at half cover: where a
    // thin spike crosses the pixel, the joined points cover only part of it.
    Extent prevOut = first > 0 ? extentOver (outLevel, first - 1) : Extent {};
    Extent out = extentOver (outLevel, first);
    for (int x = first; x <= last; ++x)
    {
        const Extent in = extentOver (inLevel, x);
        const Extent next = x < last ? extentOver (outLevel, x + 1) : out;
        if (in.peak > out.peak)
        {
            // Red only where the input reaches beyond the output.
            const float from = juce::jmin (out.peak, in.mean);
            span (x, cy - in.peak, cy - in.mean, 0.5f, solid (red));
            span (x, cy - in.mean, cy - from, 1.0f, solid (red));
            span (x, cy + from, cy + in.mean, 1.0f, solid (red));
            span (x, cy + in.mean, cy + in.peak, 0.5f, solid (red));
        }
        const auto gradient = [&fillRows] (int y) { return fillRows[(size_t) y]; };
        span (x, cy - out.peak, cy - out.mean, 0.5f, gradient);
        span (x, cy - out.mean, cy + out.mean, 1.0f, gradient);
        span (x, cy + out.mean, cy + out.peak, 0.5f, gradient);

        // Outline: from this column's peak down to halfway to each neighbour, as wide as the stroke.
        const float hi = out.peak + halfLine;
        const float lo = juce::jmin (out.mean, 0.5f * (out.mean + prevOut.mean), 0.5f * (out.mean + next.mean)) - halfLine;
        if (x == last || x == first)
        {
            // The closing edges at both ends run through the whole envelope.
            const float cover = x == first ? juce::jmin (1.0f, halfLine) : juce::jmin (1.0f, 2.0f * halfLine);
            span (x, cy - hi, cy + hi, cover, solid (line));
        }
        else if (lo <= 0.0f)
        {
            span (x, cy - hi, cy + hi, 1.0f, solid (line));
        }
        else
        {
            span (x, cy - hi, cy - lo, 1.0f, solid (line));
            span (x, cy + lo, cy + hi, 1.0f, solid (line));
        }
        prevOut = out;
        out = next;
    }
}

// The live parts of the scope, over its rendered layer: frame, ceiling blocks, label.
void ClipperView::paintScope (juce::Graphics& g, const State& st)
{
    const auto s = scopeArea;
    const float upperY = upperCeilingY (st), lowerY = lowerCeilingY (st);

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
