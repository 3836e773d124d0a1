#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EqPlotMapping.h"

#include <array>
#include <vector>

class MorvClipAudioProcessor;

namespace morv::ui
{
// Common ground of the two EQ views: the live spectrum of the processed output
// (measured 20 times a second while the view is showing) and the plot background
// with its frequency and decibel grids.
class EqViewBase : public juce::Component,
                   public juce::Timer
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder; // 4096
    static constexpr int numBins = fftSize / 2;   // 2048

    explicit EqViewBase (MorvClipAudioProcessor& p);
    ~EqViewBase() override;

    void timerCallback() override;

    // One analysis step: reads the output ring, transforms it and moves the
    // smoothed spectrum towards the new levels. The timer calls it while showing.
    void updateSpectrum() noexcept;

    float getSpectrumDb (int bin) const noexcept { return spectrumDb[(size_t) juce::jlimit (0, numBins - 1, bin)]; }

    // The plot and its mappings for this view's size and a range in dB.
    EqPlotMapping mapping (float rangeDb) const noexcept;

protected:
    void paintBackground (juce::Graphics& g, float rangeDb);

    // An open path through the points in order (empty for no points).
    static juce::Path pathThrough (const std::vector<juce::Point<float>>& points);

    // Program-made parameter writes: one gesture each, or (set only) inside an open one.
    static float readParam (const juce::RangedAudioParameter* p) noexcept;
    static void writeParam (juce::RangedAudioParameter* p, float value);
    static void setParamInGesture (juce::RangedAudioParameter* p, float value);

    MorvClipAudioProcessor& processor;

private:
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, 2 * fftSize> fftData {};
    std::array<float, numBins> spectrumDb {};
    juce::Path spectrumPath; // rebuilt on each paint, kept to reuse its storage

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqViewBase)
};
} // namespace morv::ui
