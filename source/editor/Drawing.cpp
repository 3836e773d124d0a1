/*
 * Paints the raised panels and glowing lines, and works with rendered panels as images, so that a
 * repaint can copy pixels instead of redoing shadows and gradients. PanelCache::draw asks
 * physicalScale for the pixel density, has drawPanel render again only when one of its stored keys
 * has changed, and then draws the image. blitPanelLayer takes two finished images of one panel and
 * blends only the parts that may be transparent.
 */
#include "Drawing.h"

#include <cmath>
#include <initializer_list>

namespace morv::ui
{
namespace
{
// x and y move the origin while w and h come off the size, so an even inset of 1 passes 1, 1, 2,
// 2. A rectangle smaller than that ends at size 0, not below.
juce::Rectangle<float> insetClamped (juce::Rectangle<float> r, float x, float y, float w, float h)
{
    return { r.getX() + x, r.getY() + y, juce::jmax (0.0f, r.getWidth() - w), juce::jmax (0.0f, r.getHeight() - h) };
}
} // namespace

void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, float radius, juce::Colour base)
{
    juce::Path shape;
    shape.addRoundedRectangle (r, radius);

    juce::DropShadow (juce::Colours::black.withAlpha (0.55f), 18, { 0, 6 }).drawForRectangle (g, r.toNearestInt());

    g.setGradientFill (juce::ColourGradient::vertical (base.brighter (0.12f), r.getY(), base.darker (0.35f), r.getBottom()));
    g.fillRoundedRectangle (r, radius);

    g.setColour (juce::Colours::white.withAlpha (0.06f));
    // A stroke is centred on its outline, so the half-unit inset keeps this 1-unit line wholly
    // inside r.
    g.drawRoundedRectangle (insetClamped (r, 0.5f, 0.5f, 1.0f, 1.0f), radius, 1.0f);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.07f), r.getY(),
                                                       juce::Colours::white.withAlpha (0.0f), r.getY() + 28.0f));
    g.fillRoundedRectangle (insetClamped (r, 1.0f, 1.0f, 2.0f, 2.0f), radius);
}

void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::rounded;
    // The faint wide stroke goes first so that the sharp line lies on top. The halo reaches 2.5
    // units past the line on each side: a width of 3.5 gives a halo of 8.5.
    g.setColour (colour.withAlpha (0.16f));
    g.strokePath (path, juce::PathStrokeType (width + 5.0f, joint, cap));
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (width, joint, cap));
}

float physicalScale (const juce::Graphics& g)
{
    return juce::jmax (0.25f, g.getInternalContext().getPhysicalPixelScaleFactor());
}

void PanelCache::draw (juce::Graphics& g, juce::Rectangle<float> area, float newRadius, juce::Colour base)
{
    const float s = physicalScale (g);
    // The scale may drift by 0.01 before a new render; the final stretch absorbs the difference.
    // The area is compared with its position, so a panel that only moves is rendered again too.
    const bool reusable = image.isValid() && area == bounds && std::abs (s - scale) <= 0.01f
                          && newRadius == radius && base == colour;
    if (! reusable)
    {
        bounds = area;
        scale = s;
        radius = newRadius;
        colour = base;
        // Rounding up keeps a partly covered last pixel: 100.5 units at scale 1.5 are 150.75, so
        // 151 pixels. The minimum of 1 keeps the image valid for an empty area.
        const int w = juce::jmax (1, (int) std::ceil (area.getWidth() * s));
        const int h = juce::jmax (1, (int) std::ceil (area.getHeight() * s));
        image = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics ig (image);
        ig.addTransform (juce::AffineTransform::scale (s));
        drawPanel (ig, { 0.0f, 0.0f, area.getWidth(), area.getHeight() }, radius, colour);
    }
    g.drawImage (image, area, juce::RectanglePlacement::stretchToFit, false);
}
void blitPanelLayer (juce::Graphics& g, const juce::Image& panel, const juce::Image& opaque, float scale,
                     juce::Rectangle<int> skip)
{
    const auto all = panel.getBounds();
    const int c = (int) std::ceil (15.0f * scale);
    if (all.getWidth() <= 2 * c || all.getHeight() <= 2 * c)
    {
        g.drawImageAt (panel, 0, 0);
        return;
    }
    const int w = all.getWidth(), h = all.getHeight();
    // The corners and the outermost pixels (the edge of the panel's fill
    // need not be fully opaque) are blended.
    const int e = 2;
    for (const auto& r : { juce::Rectangle<int> (0, 0, c, c), juce::Rectangle<int> (w - c, 0, c, c),
                           juce::Rectangle<int> (0, h - c, c, c), juce::Rectangle<int> (w - c, h - c, c, c),
                           juce::Rectangle<int> (c, 0, w - 2 * c, e), juce::Rectangle<int> (c, h - e, w - 2 * c, e),
                           juce::Rectangle<int> (0, c, e, h - 2 * c), juce::Rectangle<int> (w - e, c, e, h - 2 * c) })
        g.drawImageAt (panel.getClippedImage (r), r.getX(), r.getY());

    // These three areas tile exactly what the blended edge left open. For 100 x 60 pixels with c =
    // 15 they are 70 x 13 at (15, 2), 96 x 30 at (2, 15) and 70 x 13 at (15, 45).
    juce::RectangleList<int> rest;
    rest.add ({ c, e, w - 2 * c, c - e });
    rest.add ({ e, c, w - 2 * e, h - 2 * c });
    rest.add ({ c, h - c, w - 2 * c, c - e });
    // Only the opaque copy honours skip, which is in image pixels; the blended edge is already
    // drawn by now.
    rest.subtract (skip);
    for (const auto& r : rest)
        g.drawImageAt (opaque.getClippedImage (r), r.getX(), r.getY());
}
} // namespace morv::ui
