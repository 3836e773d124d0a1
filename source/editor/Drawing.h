#pragma once

#include <juce_graphics/juce_graphics.h>

#include "Palette.h"

namespace morv::ui
{
// The raised, shaded panel behind each area of the window.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, float radius, juce::Colour base);

// A path stroked with a soft halo: every glowing line of the interface.
void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width);

// Physical pixels per unit of g's current transform (zoom and display scale), at least 0.25.
float physicalScale (const juce::Graphics& g);

// Draws a view-sized layer in physical pixels at (0, 0), with no scaling: the four
// corner squares (where a panel's rounded corners are transparent, radius up to 15
// units at `scale`) and the outermost 2 pixels are blended from `panel`; the rest is
// copied from its opaque copy `opaque`, leaving out `skip`.
void blitPanelLayer (juce::Graphics& g, const juce::Image& panel, const juce::Image& opaque, float scale,
                     juce::Rectangle<int> skip = {});

// A panel rendered once per area, pixel scale, radius and colour, then only blitted.
struct PanelCache
{
    juce::Image image;
    juce::Rectangle<float> bounds;
    float scale = 0.0f;
    float radius = 0.0f;
    juce::Colour colour;

    void draw (juce::Graphics& g, juce::Rectangle<float> area, float radius, juce::Colour base);
};
} // namespace morv::ui
