#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MorvClipAudioProcessor;

namespace morv::ui
{
// Twenty-band graphic EQ bars (placeholder until the view is built).
class GraphicEqView : public juce::Component
{
public:
    explicit GraphicEqView (MorvClipAudioProcessor& p);

private:
    MorvClipAudioProcessor& processor;
};
} // namespace morv::ui
