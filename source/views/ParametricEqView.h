#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MorvClipAudioProcessor;

namespace morv::ui
{
// Eight-band parametric EQ graph (placeholder until the view is built).
class ParametricEqView : public juce::Component
{
public:
    explicit ParametricEqView (MorvClipAudioProcessor& p);

private:
    MorvClipAudioProcessor& processor;
};
} // namespace morv::ui
