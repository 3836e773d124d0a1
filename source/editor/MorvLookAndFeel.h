#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace morv::ui
{
// The editor's look: buttons, combo boxes, popup menus, knobs and slider text
// boxes in the dark palette. Installed on the editor, so every child uses it.
class MorvLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MorvLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float pos,
                           float startAngle, float endAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Corner radius of a text button of the given height.
    static float buttonCornerRadius (float height) noexcept;
};
} // namespace morv::ui
