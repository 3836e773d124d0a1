#pragma once

#include "EqViewBase.h"

#include "../dsp/MasterEQ.h"

#include <array>
#include <vector>

namespace morv::ui
{
// The eight-band parametric EQ as numbered nodes over its combined response,
// drawn with the same filter design as the audio path. Drag a node for frequency
// and gain (Shift: a fifth of the speed), scroll on it for Q, double-click it to
// switch it on or off, right-click it for its menu.
class ParametricEqView : public EqViewBase
{
public:
    static constexpr float rangeDb = 18.0f;

    struct BandParams
    {
        juce::RangedAudioParameter* on = nullptr;
        juce::RangedAudioParameter* type = nullptr;
        juce::RangedAudioParameter* freq = nullptr;
        juce::RangedAudioParameter* gain = nullptr;
        juce::RangedAudioParameter* q = nullptr;
    };

    explicit ParametricEqView (MorvClipAudioProcessor& p);
    ~ParametricEqView() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    // Nearest node closer than 16 px (the lower band on a tie), or -1.
    int hit (juce::Point<float> point) const;
    juce::Point<float> nodePos (const morv::MasterEQ::PeqBand& band) const noexcept;
    morv::MasterEQ::PeqBand readBand (int band) const noexcept;

    // The band's context menu: types 1..6 (current one ticked), 100 on/off, 101 reset.
    juce::PopupMenu buildMenu (int band) const;
    void showMenu (int band);
    // What a menu result does; 0 (dismissed) and unknown results do nothing.
    void applyMenuResult (int band, int result);

    // The drawn combined response: one point every 1.5 px across the plot, the sum
    // in dB of the audible bands, designed as the audio path designs them.
    // Recomputed only when a band, the sample rate or the size has changed since
    // the last call, so the 20 Hz spectrum repaints do not redo it.
    const std::vector<juce::Point<float>>& combinedResponsePoints() const;

    static juce::Colour bandColour (int band) noexcept;
    static const char* typeName (int type) noexcept;

    int getHoverBand() const noexcept { return hoverBand; }
    int getDragBand() const noexcept { return dragBand; }

private:
    struct BandDesign
    {
        morv::MasterEQ::PeqBand band;
        morv::BiquadCoeffs coeffs;
        bool audible = false;
    };
    std::array<BandDesign, morv::MasterEQ::numPeqBands> designBands() const noexcept;
    juce::String valueLine (int band) const;
    void paintCurvesAndNodes (juce::Graphics& g, const std::array<BandDesign, morv::MasterEQ::numPeqBands>& bands, bool eqOn);

    struct ResponseKey
    {
        std::array<morv::MasterEQ::PeqBand, morv::MasterEQ::numPeqBands> bands {};
        double sampleRate = 0.0;
        int width = -1, height = -1;
        bool operator== (const ResponseKey& o) const noexcept
        {
            return bands == o.bands && sampleRate == o.sampleRate && width == o.width && height == o.height;
        }
    };

    std::array<BandParams, morv::MasterEQ::numPeqBands> bandParams {};
    juce::RangedAudioParameter* masterOn = nullptr;
    int hoverBand = -1;
    int dragBand = -1;
    juce::Point<float> dragStart;
    float dragStartFreq = 1000.0f;
    float dragStartGain = 0.0f;
    mutable ResponseKey responseKey;
    mutable std::vector<juce::Point<float>> responseCache;
    mutable juce::Path responsePath; // follows responseCache

    // Everything drawn over the spectrum follows from these.
    struct OverlayKey
    {
        ResponseKey response;
        int hoverBand = -2, dragBand = -2;
        bool eqOn = false;
        juce::String hint, offText;
        bool operator== (const OverlayKey& o) const noexcept
        {
            return response == o.response && hoverBand == o.hoverBand && dragBand == o.dragBand && eqOn == o.eqOn
                   && hint == o.hint && offText == o.offText;
        }
    };
    OverlayCache<OverlayKey> overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParametricEqView)
};
} // namespace morv::ui
