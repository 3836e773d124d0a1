#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "../editor/Drawing.h"
#include "../processor/PluginProcessor.h"

namespace morv::ui
{
// Output loudness against the selected platform: the integrated readout, the
// M, S and TP bars, the eleven platform rows (click to choose the AUTO MASTER
// target), RESET and the legend. Every reading comes from the meters' atomics.
class LoudnessPanel : public juce::Component,
                      private juce::Timer
{
public:
    explicit LoudnessPanel (MorvClipAudioProcessor& p);
    ~LoudnessPanel() override;

    // What one paint shows, taken from the meters and the "target" parameter.
    struct Shown
    {
        float integrated = -100.0f, momentary = -100.0f, shortTerm = -100.0f;
        float truePeak = -100.0f, truePeakMax = -100.0f, inputIntegrated = -100.0f;
        int selected = 0;
        juce::String integratedText; // large readout: "--.-" or "-9.0"
        juce::Colour integratedColour;
        juce::String inputText;      // "IN -12.0   (+3.0 LU)"
        juce::String momentaryText, shortTermText, truePeakText;
        juce::Colour truePeakColour;
        juce::StringArray gainTexts; // per platform: "--", "-5.0 dB", "+1.0 dB"
        std::vector<juce::Colour> gainColours;
        std::vector<bool> badges;    // per platform: true-peak badge
    };

    Shown shown() const;

    // Platform row rectangles of the last paint, in table order.
    const std::vector<juce::Rectangle<float>>& getRowRects() const noexcept { return rowRects; }
    int getHoverRow() const noexcept { return hoverRow; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void timerCallback() override;

    // The RESET button; the editor sets its tooltip after every language change.
    juce::TextButton resetButton { "RESET" };

private:
    // One pass of the layout: the static pass draws what depends only on the
    // size, the language and the selected and hovered rows (into
    // `staticLayer`), the live pass the rest.
    void paintContent (juce::Graphics&, bool staticPass);
    void meterBar (juce::Graphics&, juce::Rectangle<float> area, const juce::String& label, float value,
                   float lo, float hi, float target, juce::Colour colour, float hold, bool staticPass);
    int rowAt (juce::Point<float> p) const noexcept;
    int selectedRow() const;

    MorvClipAudioProcessor& processor;
    juce::RangedAudioParameter* targetParam = nullptr;
    std::vector<juce::Rectangle<float>> rowRects;
    int hoverRow = -1;
    // The panel and the static texts, bar backings and legend at the physical
    // pixel size (drawn with no scaling), and its opaque copy for the blit.
    struct StaticLayer
    {
        juce::Image image, opaque;
        juce::Rectangle<int> bounds;
        float scale = 0.0f;
        int language = -1;
        int selected = -1, hoverRow = -1;
    } staticLayer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPanel)
};
} // namespace morv::ui
