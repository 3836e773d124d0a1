#pragma once

#include "EqViewBase.h"

#include "../dsp/MasterEQ.h"

#include <array>
#include <vector>

namespace morv::ui
{
// The 20-band graphic EQ as bars over the live spectrum with their summed
// response. Press on a bar at the wanted height; sweep to set several (Shift:
// only the bar the press began on); double-click a bar for 0 dB.
class GraphicEqView : public EqViewBase
{
public:
    static constexpr float rangeDb = 12.0f;
    static constexpr int numBars = morv::MasterEQ::numGeqBands;

    explicit GraphicEqView (MorvClipAudioProcessor& p);
    ~GraphicEqView() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Bar whose centre is nearest to x, when within one bar width; else -1.
    int barAt (float x) const noexcept;

    // The drawn summed response: one point every 1.5 px, clamped to +-14.4 dB.
    // Recomputed only when a gain, the sample rate or the size has changed.
    const std::vector<juce::Point<float>>& responsePoints() const;

    int getHoverBar() const noexcept { return hoverBar; }

private:
    void paintTo (const juce::MouseEvent& e);
    float barWidth() const noexcept;
    void paintBarsAndResponse (juce::Graphics& g, bool eqOn);

    std::array<juce::RangedAudioParameter*, numBars> gainParams {};
    juce::RangedAudioParameter* masterOn = nullptr;
    int hoverBar = -1;
    int startBar = -1;
    int lastBar = -1;

    struct ResponseKey
    {
        std::array<float, numBars> gains {};
        double sampleRate = 0.0;
        int width = -1, height = -1;
        bool operator== (const ResponseKey& o) const noexcept
        {
            return gains == o.gains && sampleRate == o.sampleRate && width == o.width && height == o.height;
        }
    };
    mutable ResponseKey responseKey;
    mutable std::vector<juce::Point<float>> responseCache;
    mutable juce::Path responsePath; // follows responseCache

    // Everything drawn over the spectrum follows from these.
    struct OverlayKey
    {
        std::array<float, numBars> gains {};
        int hoverBar = -2, startBar = -2;
        bool eqOn = false;
        double sampleRate = 0.0;
        juce::String offText;
        bool operator== (const OverlayKey&) const = default;
    };
    OverlayCache<OverlayKey> overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEqView)
};
} // namespace morv::ui
