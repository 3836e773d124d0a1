#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MorvClipAudioProcessor;

namespace morv::ui
{
// Meters, platform targets and RESET (placeholder until the view is built).
class LoudnessPanel : public juce::Component
{
public:
    explicit LoudnessPanel (MorvClipAudioProcessor& p);

    // The RESET button; the editor sets its tooltip after every language change.
    juce::TextButton resetButton { "RESET" };

private:
    MorvClipAudioProcessor& processor;
};
} // namespace morv::ui
