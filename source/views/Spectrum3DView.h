#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MorvClipAudioProcessor;

namespace morv::ui
{
// Rotating 3D spectrum waterfall (placeholder until the view is built).
class Spectrum3DView : public juce::Component
{
public:
    explicit Spectrum3DView (MorvClipAudioProcessor& p);

private:
    MorvClipAudioProcessor& processor;
};
} // namespace morv::ui
