#pragma once

#include <juce_graphics/juce_graphics.h>

namespace morv::ui
{
// The plot rectangle of the EQ views and its two mappings: frequency (20 Hz to
// 20 kHz, logarithmic) to x and back, and decibels (-range..+range) to y and back.
struct EqPlotMapping
{
    float left = 10.0f, top = 8.0f, plotW = 0.0f, plotH = 0.0f;
    float range = 18.0f;

    // The plot inside a view of the given size: 10 px either side, 8 px above,
    // 8 px plus a 14 px label row below.
    static EqPlotMapping forView (float width, float height, float rangeDb) noexcept;

    float right() const noexcept { return left + plotW; }
    float bottom() const noexcept { return top + plotH; }
    float middle() const noexcept { return top + plotH / 2.0f; }
    juce::Rectangle<float> plotArea() const noexcept { return { left, top, plotW, plotH }; }

    // Not clamped: frequencies outside 20 Hz..20 kHz land outside the plot.
    float xOfFreq (float freq) const noexcept;
    // Clamped to the plot: 20 Hz at or left of the plot, 20 kHz at or right of it.
    float freqOfX (float x) const noexcept;
    // Not clamped: values beyond the range land outside the plot.
    float yOfDb (float db) const noexcept;
    float dbOfY (float y) const noexcept;
};
} // namespace morv::ui
