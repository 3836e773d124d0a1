#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace morv::ui
{
// The clipper's five-step grade as a row of five stars with the grade's name
// below. Hover previews, a click or drag sets it (one host gesture per change),
// the arrow keys step it when focused, and changes from elsewhere repaint it.
class StarRating : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::AudioProcessorValueTreeState::Listener,
                   public juce::AsyncUpdater
{
public:
    explicit StarRating (juce::AudioProcessorValueTreeState& state);
    ~StarRating() override;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    juce::String getTooltip() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The grade the parameter holds now (1..5).
    int currentGrade() const;
    // Sets the grade as one host gesture (begin, set, end), limited to 1..5.
    void setGrade (int grade);
    // Star under a local x position (1..5; outside the component the nearest end).
    int starAt (float x) const noexcept;
    // Colour of star 1..5.
    static juce::Colour starColour (int star) noexcept;

    int getHoverStar() const noexcept { return hoverStar; }

private:
    juce::AudioProcessorValueTreeState& treeState;
    juce::RangedAudioParameter* gradeParam = nullptr;
    int hoverStar = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StarRating)
};
} // namespace morv::ui
