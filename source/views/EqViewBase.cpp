/*
 * Keeps a smoothed spectrum of the processor's recent output and draws it behind the EQ views. A
 * 20 Hz timer refreshes spectrumDb and requests a repaint; paintBackground then draws the grid and
 * lays the spectrum over it. Timer and painting both run on the message thread, so they share
 * spectrumDb without a lock. Grid and spectrum take their geometry from mapping(), which keeps
 * them aligned at any view size.
 */
#include "EqViewBase.h"

#include "../editor/Palette.h"
#include "../processor/PluginProcessor.h"

#include <cmath>

namespace morv::ui
{
EqViewBase::EqViewBase (MorvClipAudioProcessor& p) : processor (p)
{
    spectrumDb.fill (-120.0f);
    startTimerHz (20);
}

EqViewBase::~EqViewBase() = default;

void EqViewBase::timerCallback()
{
    // While the view is hidden the spectrum stands still, and it resumes from its old levels.
    if (! isShowing())
        return;
    updateSpectrum();
    repaint();
}

void EqViewBase::updateSpectrum() noexcept
{
    processor.copyRecentOutput (fftData.data(), fftSize);
    // The transform works in place, so the part above fftSize still holds results of the previous
    // run.
    std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);
    window.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data());

    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        const float m = fftData[k] / 1024.0f;
        float level = -120.0f;
        // log10 of zero is minus infinity, which the smoothing below could never recover from.
        if (m > 0.0f)
            level = juce::jmax (-120.0f, 20.0f * std::log10 (m));
        auto& s = spectrumDb[k];
        // Fast rise, slow fall: from -120 towards -20 dB the first update reaches -60, the next
        // -36; falling back from -20 towards -120 it reaches only -32.
        s += (level - s) * (level > s ? 0.6f : 0.12f);
    }
}

EqPlotMapping EqViewBase::mapping (float rangeDb) const noexcept
{
    return EqPlotMapping::forView ((float) getWidth(), (float) getHeight(), rangeDb);
}

// Squared magnitude of the biquad as a polynomial in phi = sin^2(w/2), with a0 normalised to 1. At
// phi = 0 it reduces to the DC gain, at phi = 1 to the Nyquist gain.
double EqViewBase::magnitudeDbAt (const morv::BiquadCoeffs& c, double phi) noexcept
{
    const double nSum = c.b0 + c.b1 + c.b2, dSum = 1.0 + c.a1 + c.a2;
    const double num = nSum * nSum - 4.0 * (c.b0 * c.b1 + c.b1 * c.b2 + 4.0 * c.b0 * c.b2) * phi + 16.0 * c.b0 * c.b2 * phi * phi;
    const double den = dSum * dSum - 4.0 * (c.a1 + c.a1 * c.a2 + 4.0 * c.a2) * phi + 16.0 * c.a2 * phi * phi;
    // 10 rather than 20, as num / den is already squared. The floor caps a perfect notch at -180
    // dB.
    return 10.0 * std::log10 (std::max (num / den, 1.0e-18));
}

juce::Path EqViewBase::pathThrough (const std::vector<juce::Point<float>>& points)
{
    juce::Path path;
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (i == 0)
            path.startNewSubPath (points[i]);
        else
            path.lineTo (points[i]);
    }
    return path;
}

float EqViewBase::readParam (const juce::RangedAudioParameter* p) noexcept
{
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

// Takes the value in the parameter's own units and clamps it to its range. The caller opens and
// closes the change gesture, so a whole drag can be one gesture; writeParam wraps a single change.
void EqViewBase::setParamInGesture (juce::RangedAudioParameter* p, float value)
{
    if (p == nullptr)
        return;
    const auto& range = p->getNormalisableRange();
    p->setValueNotifyingHost (p->convertTo0to1 (juce::jlimit (range.start, range.end, value)));
}

void EqViewBase::writeParam (juce::RangedAudioParameter* p, float value)
{
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    setParamInGesture (p, value);
    p->endChangeGesture();
}

void EqViewBase::paintBackground (juce::Graphics& g, float rangeDb)
{
    const auto m = mapping (rangeDb);
    const auto plot = m.plotArea();

    // Drawn straight every time: the panel covers the whole plot with a
    // translucent colour, and blending a cached image of it costs more than that.
    paintGrid (g, rangeDb);

    if (m.right() < m.left || m.plotW <= 0.0f || m.plotH <= 0.0f)
        return;

    const float fs = (float) processor.currentSampleRate.load();
    spectrumPath.clear();
    spectrumPath.startNewSubPath (m.left, m.bottom());
    for (float x = m.left; x <= m.right(); x += 2.0f)
    {
        const float f = m.freqOfX (x);
        const float b = f / fs * (float) fftSize;
        // Stopping at numBins - 2 keeps bin i + 1 readable. Below bin 1, u clamps to 0 and the
        // curve holds that bin's level.
        const int i = juce::jlimit (1, numBins - 2, (int) b);
        const float u = juce::jlimit (0.0f, 1.0f, b - (float) i);
        const float db = spectrumDb[(size_t) i] * (1.0f - u) + spectrumDb[(size_t) i + 1] * u;
        // Tilts by 4.5 dB per octave around 1 kHz: 2 kHz gains 4.5 dB, 500 Hz loses 4.5.
        const float tilt = 4.5f * std::log2 (f / 1000.0f);
        // After the tilt, -84 dB sits on the bottom edge, -42 at half height and 0 at the top.
        const float h = juce::jlimit (0.0f, 1.0f, (db + tilt + 84.0f) / 84.0f);
        spectrumPath.lineTo (x, m.bottom() - h * m.plotH);
    }
    spectrumPath.lineTo (m.right(), m.bottom());
    spectrumPath.closeSubPath();

    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (plot.getSmallestIntegerContainer());
    g.setGradientFill (juce::ColourGradient (col::violet.withAlpha (0.28f), 0.0f, m.top,
                                             col::violet.withAlpha (0.03f), 0.0f, m.bottom(), false));
    g.fillPath (spectrumPath);
    g.setColour (col::violet.withAlpha (0.35f));
    g.strokePath (spectrumPath, juce::PathStrokeType (1.0f));
}

void EqViewBase::paintGrid (juce::Graphics& g, float rangeDb) const
{
    const auto m = mapping (rangeDb);
    const auto plot = m.plotArea();

    g.setColour (col::bg0.withAlpha (0.65f));
    g.fillRoundedRectangle (plot, 8.0f);

    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 10.0f, juce::Font::plain));

    static constexpr float gridFreqs[] = { 30, 50, 100, 200, 500, 1000, 2000, 5000, 10000 };
    for (const float f : gridFreqs)
    {
        const float x = m.xOfFreq (f);
        g.setColour (col::line);
        // A 1 px line along an axis is this rectangle; filling it skips the stroker.
        g.fillRect (juce::Rectangle<float> (x - 0.5f, m.top, 1.0f, m.plotH));
        g.setColour (col::dim.withAlpha (0.7f));
        const auto label = f < 1000.0f ? juce::String (juce::roundToInt (f)) : juce::String (f / 1000.0f, 1) + "k";
        g.drawText (label, juce::Rectangle<float> (x - 20.0f, m.bottom() + 1.0f, 40.0f, 12.0f), juce::Justification::centred, true);
    }

    const float step = rangeDb / 3.0f;
    // A range of 18 gives lines at -18, -12 and so on up to 18. The small margin keeps the top
    // line when rounding overshoots. rangeDb must be above zero, or the step would never advance.
    for (float v = -rangeDb; v <= rangeDb + step * 1.0e-3f; v += step)
    {
        // Accumulated steps drift by rounding; snap values that are meant to be whole.
        const float shown = std::abs (v - std::round (v)) < 1.0e-3f ? std::round (v) : v;
        const float y = m.yOfDb (shown);
        g.setColour (std::abs (shown) < 0.01f ? juce::Colours::white.withAlpha (0.15f) : col::line);
        g.fillRect (juce::Rectangle<float> (m.left, y - 0.5f, m.plotW, 1.0f));
        g.setColour (col::dim.withAlpha (0.6f));
        const auto number = juce::String (std::abs (shown) < 0.01f ? 0.0f : shown);
        g.drawText (shown > 0.0f ? "+" + number : number, juce::Rectangle<float> (m.left + 3.0f, y - 11.0f, 34.0f, 11.0f),
                    juce::Justification::left, false);
    }
}
} // namespace morv::ui
