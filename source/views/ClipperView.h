#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MorvClipAudioProcessor;

namespace morv::ui
{
// Transfer graph, OUT fader and peak scope (placeholder until the view is built).
class ClipperView : public juce::Component
{
public:
    explicit ClipperView (MorvClipAudioProcessor& p);

    void resized() override;

    // Read by the editor to place the 3D spectrum view over the scope.
    juce::Rectangle<float> scopeArea;
    // Set by the editor while the 3D spectrum covers the scope.
    bool scopeHidden = false;

private:
    MorvClipAudioProcessor& processor;
};
} // namespace morv::ui
