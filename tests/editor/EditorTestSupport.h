#pragma once

// Shared by the editor tests: mouse events for the real components, a recorder
// of what reaches a parameter, and the message loop.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace morv::test
{
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 500 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Gestures and value changes of one parameter, as the host would see them.
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    explicit ParameterRecorder (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~ParameterRecorder() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        ++changes;
        if (open == 0)
            ++changesOutsideGestures;
    }
    void parameterGestureChanged (int, bool starting) override
    {
        if (starting)
        {
            ++begins;
            ++open;
        }
        else
        {
            ++ends;
            --open;
        }
    }
    void reset() { begins = ends = changes = changesOutsideGestures = open = 0; }

    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0, changes = 0, changesOutsideGestures = 0, open = 0;
};

// A mouse event on component c at local position pos, as the framework builds it.
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {},
                                    juce::Point<float> downPos = {}, int clicks = 1, bool dragged = false,
                                    juce::Time time = juce::Time::getCurrentTime())
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent (source, pos, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, time,
                             downPos, time, clicks, dragged);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

// A press at from, moves in steps to to, and a release there.
inline void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys extra = {}, int steps = 8)
{
    const auto mods = leftButton.withFlags (extra.getRawFlags());
    c.mouseDown (mouseEvent (c, from, mods, from));
    for (int i = 1; i <= steps; ++i)
    {
        const auto p = from + (to - from) * ((float) i / (float) steps);
        c.mouseDrag (mouseEvent (c, p, mods, from, 1, true));
    }
    c.mouseUp (mouseEvent (c, to, extra, from, 1, true));
}
} // namespace morv::test
