#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace morv::ui
{

// A plain editor listing every parameter with a control of its kind (slider,
// choice box or switch), shown until the product's own editor exists.
//
// It registers no listener with the processor or its parameters: it polls the
// values on a message-thread timer and writes changes as host gestures. The
// framework's generic editor adds a processor listener per parameter, and the
// framework walks that list without a lock when a host automates from its
// audio thread, so opening or closing that editor during playback could crash.
class ParameterListEditor : public juce::AudioProcessorEditor,
                            private juce::Timer
{
public:
    explicit ParameterListEditor (juce::AudioProcessor& processor);
    ~ParameterListEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumRows() const noexcept { return (int) rows.size(); }

    // Brings every control up to its parameter's value (the timer does this too).
    void refreshFromParameters();

    class Row;

private:
    void timerCallback() override;

    juce::Viewport viewport;
    juce::Component content;
    std::vector<std::unique_ptr<Row>> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterListEditor)
};

} // namespace morv::ui
