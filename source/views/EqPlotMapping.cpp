/*
 * Converts between pixels and frequency or decibels for the EQ plot; within a plot of nonzero
 * size, each pair of functions undoes the other.
 */
#include "EqPlotMapping.h"

#include <cmath>

namespace morv::ui
{
namespace
{
constexpr float ln1000 = 6.9077554f;
}

EqPlotMapping EqPlotMapping::forView (float width, float height, float rangeDb) noexcept
{
    EqPlotMapping m;
    m.plotW = juce::jmax (width - 20.0f, 0.0f);
    m.plotH = juce::jmax (juce::jmax (height - 16.0f, 0.0f) - 14.0f, 0.0f);
    m.range = rangeDb;
    return m;
}

float EqPlotMapping::xOfFreq (float freq) const noexcept
{
    // 200 Hz gives ln 10 / ln 1000 = 1/3, a third of the way across. The logarithm needs freq
    // above zero.
    return left + plotW * std::log (freq / 20.0f) / ln1000;
}

float EqPlotMapping::freqOfX (float x) const noexcept
{
    const float t = plotW > 0.0f ? juce::jlimit (0.0f, 1.0f, (x - left) / plotW) : 0.0f;
    return 20.0f * std::pow (1000.0f, t);
}

float EqPlotMapping::yOfDb (float db) const noexcept
{
    return middle() - (db / range) * plotH / 2.0f;
}

float EqPlotMapping::dbOfY (float y) const noexcept
{
    return plotH > 0.0f ? (middle() - y) / (plotH / 2.0f) * range : 0.0f;
}
} // namespace morv::ui
